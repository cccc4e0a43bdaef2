#!/bin/bash
# usage: bench/same_output.sh OLD_DUNAL NEW_DUNAL [--quick]
#
# Speed work must not change what dunal reports. This runs both binaries on the same
# searches and requires standard output to be byte-identical and standard error to be
# identical once the timing lines and progress dots are taken out (sorted, since the two
# strands' warnings may interleave in either order). --quick: the small pairs only.
# The genome pairs come from ../shared/data when it is there (decompressed to a
# temporary folder). Exit status 1 when any search differs.
set -u
[ $# -ge 2 ] || { echo "usage: $0 OLD_DUNAL NEW_DUNAL [--quick]" >&2; exit 2; }
OLD=$(realpath "$1"); NEW=$(realpath "$2"); QUICK=${3:-}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
E=$ROOT/examples; D=$ROOT/tests/data; SHARED=$ROOT/../shared/data
WORK=$(mktemp -d); trap 'rm -rf "$WORK"' EXIT

cases=(
  "-d 1 $E/dwv.fa $E/vdv1.fa"
  "-d 5 $D/pseudocat.fa $D/pseudopig.fa"
  "-d 2 -c 1 $D/pseudocat.fa $D/pseudopig.fa"
  "-d 1 $D/lambda_virus.fa"
  "-d 0 -O 50 $D/pseudocat.fa $D/pseudopig.fa"
  "-d 3 -r 0 -s 4 $D/pseudocat.fa $D/pseudopig.fa"
  "-d 0 -r 1 -S 1 -p ##-#@##-##@# $D/pseudocat.fa $D/pseudopig.fa"
)
if [ "$QUICK" != --quick ] && [ -f "$SHARED/hpylori_G27.fa.gz" ]; then
  zcat "$SHARED/hpylori_G27.fa.gz" > "$WORK/g27.fa"
  zcat "$SHARED/hpylori_SJM180.fa.gz" > "$WORK/sjm.fa"
  # The second strain cut into 82 contigs of 200 to 70,000 letters (several text chunks),
  # and 300 one-kb reads of the first (several query chunks, short diagonal tables).
  python3 - "$WORK" <<'EOF'
import random, sys
w = sys.argv[1]
def letters(path):
    return ''.join(l.strip() for l in open(path) if not l.startswith('>'))
sjm, g27 = letters(w + '/sjm.fa'), letters(w + '/g27.fa')
r = random.Random(5); i = k = 0
with open(w + '/contigs.fa', 'w') as o:
    while i < len(sjm):
        n = r.choice([200, 3000, 9000, 20000, 40000, 70000])
        o.write('>c%d\n%s\n' % (k, sjm[i:i + n])); i += n; k += 1
with open(w + '/reads.fa', 'w') as o:
    for k in range(300):
        s = r.randrange(0, len(g27) - 1000)
        o.write('>r%d\n%s\n' % (k, g27[s:s + 1000]))
EOF
  cases+=(
    "-d 2 $WORK/g27.fa $WORK/sjm.fa"
    "-d 1 $WORK/g27.fa"
    "-d 2 $WORK/g27.fa $WORK/contigs.fa"
    "-d 2 $WORK/reads.fa $WORK/sjm.fa"
    "-d 2 -c 1 $WORK/reads.fa $WORK/sjm.fa"
    # orders over many query and text chunks: every chunk key, and blocks that meet
    "-d 2 -s 16 $WORK/g27.fa $WORK/contigs.fa"
    "-d 2 -s 42 $WORK/reads.fa $WORK/contigs.fa"
    "-d 2 -s 58 $WORK/reads.fa $WORK/contigs.fa"
    "-d 2 -s 63 -r 0 $WORK/g27.fa $WORK/contigs.fa"
    "-d 2 -s 81 $WORK/reads.fa $WORK/contigs.fa"
  )
  if [ -f "$SHARED/ecoli_MG1655.fa.gz" ]; then
    zcat "$SHARED/ecoli_MG1655.fa.gz" > "$WORK/mg.fa"
    zcat "$SHARED/ecoli_DH1.fa.gz" > "$WORK/dh.fa"
    cases+=("-d 2 $WORK/mg.fa $WORK/dh.fa")
  fi
fi

status=0
for c in "${cases[@]}"; do
  # shellcheck disable=SC2086  # the case is a list of words
  "$OLD" $c > "$WORK/old.out" 2> "$WORK/old.err"; r1=$?
  # shellcheck disable=SC2086
  "$NEW" $c > "$WORK/new.out" 2> "$WORK/new.err"; r2=$?
  for x in old new; do
    sed 's/^\.*//' "$WORK/$x.err" | grep -v 'cpu-time\|real-time\|^$' | sort > "$WORK/$x.e"
  done
  if [ $r1 = $r2 ] && cmp -s "$WORK/old.out" "$WORK/new.out" && cmp -s "$WORK/old.e" "$WORK/new.e"; then
    echo "same:    $c ($(wc -l < "$WORK/old.out") lines)"
  else
    echo "DIFFERS: $c (status $r1 / $r2)"
    diff "$WORK/old.out" "$WORK/new.out" | head -5
    diff "$WORK/old.e" "$WORK/new.e" | head -5
    status=1
  fi
done
exit $status
