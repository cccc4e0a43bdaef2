#!/usr/bin/env python3
"""Feeds dunal's listings to the tools users run on them.

  check_clients.py DUNAL QUERY TEXT

Runs one search per format on a real pair (both strands) and checks that
  - BED (-d 4) is accepted by `bedtools sort` and `bedtools merge`, every record kept;
  - the BLAST-like tabular form (-d 2) is read by Biopython's blast-tab reader with the
    same hits as the light tabular form (-d 3);
  - every PSL record (-d 5) keeps the PSL invariants and Biopython's PSL reader reads the
    same hits.
Needs bedtools and Biopython (Debian: bedtools, python3-biopython); when DUNAL_REQUIRE_CLIENTS
is not set, a missing tool skips its check (exit 77 when nothing could be checked).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import warnings

warnings.simplefilter("ignore")

REQUIRE = os.environ.get("DUNAL_REQUIRE_CLIENTS") == "1"


def run(dunal, fmt, query, text):
    proc = subprocess.run([dunal, "-d", str(fmt), query, text], capture_output=True, text=True, timeout=600)
    if proc.returncode != 0:
        sys.exit(f"dunal -d {fmt} failed with status {proc.returncode}: {proc.stderr[-2000:]}")
    return proc.stdout


def records(listing):
    return [l for l in listing.splitlines() if l and not l.startswith("#") and not l.startswith("track")]


def check_bed(dunal, query, text, failures):
    if shutil.which("bedtools") is None:
        return "bedtools missing"
    bed = run(dunal, 4, query, text)
    rows = records(bed)
    with tempfile.NamedTemporaryFile("w", suffix=".bed", delete=False) as f:
        f.write("\n".join(rows) + "\n")
        path = f.name
    try:
        out = subprocess.run(["bedtools", "sort", "-i", path], capture_output=True, text=True)
        if out.returncode != 0 or out.stderr.strip():
            failures.append(f"bedtools sort: {out.stderr.strip()}")
        elif len(out.stdout.splitlines()) != len(rows):
            failures.append(f"bedtools sort kept {len(out.stdout.splitlines())} of {len(rows)} records")
        sorted_path = path + ".sorted"
        with open(sorted_path, "w") as g:
            g.write(out.stdout)
        merged = subprocess.run(["bedtools", "merge", "-i", sorted_path, "-c", "1", "-o", "count"],
                                capture_output=True, text=True)
        if merged.returncode != 0 or merged.stderr.strip():
            failures.append(f"bedtools merge: {merged.stderr.strip()}")
        else:
            counted = sum(int(l.split("\t")[-1]) for l in merged.stdout.splitlines())
            if counted != len(rows):
                failures.append(f"bedtools merge accounts for {counted} of {len(rows)} records")
        os.unlink(sorted_path)
    finally:
        os.unlink(path)
    return None


def light_hits(dunal, query, text):
    hits = []
    for l in records(run(dunal, 3, query, text)):
        f = l.split("\t")
        q1, q2, t1, t2 = (int(x) for x in f[:4])
        hits.append((q1, q2, t1, t2, f[6]))
    return hits


def check_blast_tab(dunal, query, text, failures):
    try:
        from Bio import SearchIO
    except ImportError:
        return "Biopython missing"
    # The listing's "# Fields:" line is a one-line header, not a commented BLAST report:
    # readers of the plain tabular form take the records alone.
    tab = records(run(dunal, 2, query, text))
    with tempfile.NamedTemporaryFile("w", suffix=".tab", delete=False) as f:
        f.write("\n".join(tab) + "\n")
        path = f.name
    try:
        got = []
        for qres in SearchIO.parse(path, "blast-tab"):
            for hit in qres:
                for hsp in hit:
                    # Biopython gives 0-based starts and exclusive ends on both sequences.
                    strand = "r" if hsp.hit_strand < 0 else "f"
                    got.append((hsp.query_start + 1, hsp.query_end, hsp.hit_start + 1, hsp.hit_end, strand))
    finally:
        os.unlink(path)
    want = light_hits(dunal, query, text)
    if sorted(got) != sorted(want):
        failures.append(f"blast-tab reader: {len(got)} hits, the light tabular listing {len(want)}; "
                        f"first differences {sorted(set(got) ^ set(want))[:3]}")
    return None


def check_psl(dunal, query, text, failures):
    psl = run(dunal, 5, query, text)
    rows = records(psl)
    for n, row in enumerate(rows, 1):
        f = row.split("\t")
        if len(f) != 21:
            failures.append(f"PSL record {n}: {len(f)} columns")
            continue
        matches, mism, rep, ncount, qni, qbi, tni, tbi = (int(x) for x in f[:8])
        qsize, qstart, qend = int(f[10]), int(f[11]), int(f[12])
        tsize, tstart, tend = int(f[14]), int(f[15]), int(f[16])
        count = int(f[17])
        sizes = [int(x) for x in f[18].rstrip(",").split(",")]
        qstarts = [int(x) for x in f[19].rstrip(",").split(",")]
        tstarts = [int(x) for x in f[20].rstrip(",").split(",")]
        problems = []
        if not (len(sizes) == len(qstarts) == len(tstarts) == count):
            problems.append("block list lengths")
        if any(s <= 0 for s in sizes):
            problems.append("empty block")
        if sum(sizes) != matches + mism:
            problems.append("sum of blockSizes != matches + misMatches")
        if qend - qstart != sum(sizes) + qbi:
            problems.append("qEnd - qStart != blocks + qBaseInsert")
        if tend - tstart != sum(sizes) + tbi:
            problems.append("tEnd - tStart != blocks + tBaseInsert")
        if count > qni + tni + 1:
            problems.append("more blocks than gap openings allow")
        for i in range(1, count):
            if qstarts[i] < qstarts[i - 1] + sizes[i - 1] or tstarts[i] < tstarts[i - 1] + sizes[i - 1]:
                problems.append("blocks not increasing")
                break
        if count and (qstarts[-1] + sizes[-1] > qsize or tstarts[-1] + sizes[-1] > tsize or
                      min(qstarts) < 0 or min(tstarts) < 0):
            problems.append("block outside the sequences")
        # The first block starts the alignment and the last one ends it, in the strand's coordinates.
        q_lo = qstart if f[8] == "+" else qsize - qend
        if count and (qstarts[0] != q_lo or tstarts[0] != tstart or tstarts[-1] + sizes[-1] != tend):
            problems.append("blocks do not span the alignment")
        if problems:
            failures.append(f"PSL record {n}: " + ", ".join(problems))
    try:
        from Bio import SearchIO
    except ImportError:
        return "Biopython missing"
    with tempfile.NamedTemporaryFile("w", suffix=".psl", delete=False) as fh:
        fh.write("\n".join(rows) + "\n")
        path = fh.name
    try:
        got = []
        for qres in SearchIO.parse(path, "blat-psl"):
            for hit in qres:
                for hsp in hit:
                    got.append((hsp.query_start, hsp.query_end, hsp.hit_start, hsp.hit_end))
    finally:
        os.unlink(path)
    want = [(int(r.split("\t")[11]), int(r.split("\t")[12]), int(r.split("\t")[15]), int(r.split("\t")[16]))
            for r in rows]
    if sorted(got) != sorted(want):
        failures.append(f"PSL reader: {len(got)} hits, the listing {len(want)}")
    return None


def main():
    dunal, query, text = sys.argv[1:4]
    failures, skipped = [], []
    for check in (check_bed, check_blast_tab, check_psl):
        why = check(dunal, query, text, failures)
        if why:
            skipped.append(f"{check.__name__}: {why}")
    for s in skipped:
        print("skipped", s)
    for f in failures:
        print("FAIL", f)
    if failures:
        sys.exit(1)
    if skipped and REQUIRE:
        sys.exit(1)
    if len(skipped) == 3:
        sys.exit(77)
    print("clients accept the listings")


if __name__ == "__main__":
    main()
