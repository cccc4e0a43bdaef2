#!/bin/bash
# Runs of large pairs side by side on the processors given, for a shared machine where
# speed.py's processors 0..N-1 are someone else's:
#   bench/side_by_side.sh CPUS OUTDIR LABEL COMMAND...
# runs COMMAND held to CPUS (taskset -c list), its standard output into OUTDIR/LABEL.out
# and error into OUTDIR/LABEL.err, and appends to OUTDIR/times.tsv: label, wall s, CPU s
# (user + system), processors busy, peak resident MB, the load average before and after.
set -u
cpus=$1 outdir=$2 label=$3
shift 3
mkdir -p "$outdir"
before=$(cut -d' ' -f1-3 /proc/loadavg)
/usr/bin/time -f "%e %U %S %M" -o "$outdir/$label.time" taskset -c "$cpus" "$@" \
    >"$outdir/$label.out" 2>"$outdir/$label.err"
status=$?
after=$(cut -d' ' -f1-3 /proc/loadavg)
read -r wall user sys peak <"$outdir/$label.time"
awk -v l="$label" -v w="$wall" -v u="$user" -v s="$sys" -v p="$peak" -v b="$before" -v a="$after" -v st="$status" \
    'BEGIN { c = u + s; printf "%s\t%.1f\t%.1f\t%.2f\t%.0f\tload %s -> %s\texit %d\n", l, w, c, c / w, p / 1024, b, a, st }' |
    tee -a "$outdir/times.tsv"
