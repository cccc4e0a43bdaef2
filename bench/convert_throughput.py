#!/usr/bin/env python3
"""Throughput of dunal-convert on a listing of a million records.

  bench/convert_throughput.py [--convert build/dunal-convert] [--dunal build/dunal]
                              [--records 1000000] [--runs 3] [--formats paf,sam,...]

Makes the alignment listing (-d 1) of the cat/pig pair (both strands, 177 records) and
repeats it to --records records (about 1.2 GB for a million), then times each format
on one processor (taskset -c 0) and unbound, alternating the two, median of --runs. As
a floor, it times `wc -l` over the same listing (reading every byte once), and for
bam, `samtools view -b` of the SAM alone. Peak memory (/usr/bin/time) is shown for the
full listing and for a tenth of it: it must not grow with the listing.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FORMATS = ["paf", "sam", "bam", "maf", "bed12", "blast6", "blast7", "gff3"]


def timed(cmd, one_cpu):
    if one_cpu:
        cmd = ["taskset", "-c", "0"] + cmd
    if os.path.exists("/usr/bin/time"):
        cmd = ["/usr/bin/time", "-f", "%M"] + cmd
    start = time.perf_counter()
    proc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed: {proc.stderr[-500:]}")
    rss = re.findall(r"^(\d+)$", proc.stderr, re.M)
    return wall, int(rss[-1]) if rss else 0


def median_runs(cmd, runs):
    one, all_ = [], []
    rss = 0
    for _ in range(runs):
        w, r = timed(cmd, True)
        one.append(w)
        rss = max(rss, r)
        w, r = timed(cmd, False)
        all_.append(w)
        rss = max(rss, r)
    return statistics.median(one), statistics.median(all_), rss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--convert", default=os.path.join(ROOT, "build", "dunal-convert"))
    ap.add_argument("--dunal", default=os.path.join(ROOT, "build", "dunal"))
    ap.add_argument("--records", type=int, default=1000000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--formats", default=",".join(FORMATS))
    args = ap.parse_args()
    formats = args.formats.split(",")
    if "bam" in formats and shutil.which("samtools") is None:
        formats.remove("bam")

    query = os.path.join(ROOT, "tests", "data", "pseudocat.fa")
    text = os.path.join(ROOT, "tests", "data", "pseudopig.fa")
    with tempfile.TemporaryDirectory() as work:
        one = subprocess.run([args.dunal, "-d", "1", query, text], capture_output=True, text=True, check=True).stdout
        per = one.count("\n*(") + one.startswith("*(")
        copies = max(1, args.records // per)
        listing = os.path.join(work, "listing.d1")
        tenth = os.path.join(work, "tenth.d1")
        with open(listing, "w") as f:
            for _ in range(copies):
                f.write(one)
        with open(tenth, "w") as f:
            for _ in range(max(1, copies // 10)):
                f.write(one)
        n = copies * per
        size = os.path.getsize(listing) / 1e6
        print(f"listing: {n} records, {size:.0f} MB (the cat/pig listing {copies} times)")
        print(f"runs: {args.runs}, median wall time; 1 cpu = taskset -c 0\n")
        base1, base_all, _ = median_runs(["wc", "-l", listing], args.runs)
        print(f"{'what':<28}{'1 cpu s':>9}{'all s':>9}{'records/s':>12}{'MB/s':>8}{'x wc -l':>9}{'peak MB':>9}{'1/10 MB':>9}")
        print(f"{'wc -l (reading floor)':<28}{base1:>9.2f}{base_all:>9.2f}{n / base1:>12.0f}{size / base1:>8.0f}{1:>9.2f}")
        sam = os.path.join(work, "out.sam")
        for fmt in formats:
            cmd = [args.convert, "-f", fmt, "-q", query, "-t", text, "-o", os.path.join(work, "out." + fmt), listing]
            t1, ta, rss = median_runs(cmd, args.runs)
            small = timed([args.convert, "-f", fmt, "-q", query, "-t", text, "-o", os.path.join(work, "small"), tenth],
                          False)[1]
            print(f"{'dunal-convert -f ' + fmt:<28}{t1:>9.2f}{ta:>9.2f}{n / t1:>12.0f}{size / t1:>8.0f}"
                  f"{t1 / base1:>9.2f}{rss / 1024:>9.0f}{small / 1024:>9.0f}")
            if fmt == "bam" and os.path.exists(sam):
                s1, sa, _ = median_runs(["samtools", "view", "-b", "-o", os.path.join(work, "plain.bam"), sam], args.runs)
                print(f"{'  of which samtools view -b':<28}{s1:>9.2f}{sa:>9.2f}")


if __name__ == "__main__":
    main()
