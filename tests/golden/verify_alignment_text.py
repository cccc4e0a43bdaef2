#!/usr/bin/env python3
"""Independent check of a -d 1 listing against the -d 2 listing of the same run.

  verify_alignment_text.py LISTING_D1 LISTING_D2 QUERY_CHUNK_LENGTH

For every alignment it rebuilds the columns from the printed alignment text and
recomputes, with no code of dunal: the query and text extents (from the position line
and the labels), mismatches, transitions, transversions, mismatches per query phase,
gap columns and openings (one per run of gap columns, whichever side), alignment length,
identity, and the trinucleotide entropy of the query, text and conserved letters. It
compares them with the summary lines of -d 1 and with the -d 2 record. This was used to
check the golden listings of the demo pair by hand; it is kept as a tool.
"""
import math
import re
import sys

BASE = {"A": 0, "C": 1, "G": 2, "T": 3, "U": 3, "R": 0, "Y": 1}


def fold(c):
    c = c.upper()
    return "T" if c == "U" else c


def is_transition(a, b):
    codes = "ACGTRYNUKWSMVHDB"
    x, y = codes.index(fold(a)), codes.index(fold(b))
    return (x ^ y) == 2


def entropy(counts):
    n = sum(counts.values())
    if n == 0:
        return 0.0
    return -sum(c / n * math.log2(c / n) for c in counts.values() if c)


def parse_d1(path):
    text = open(path, encoding="latin-1").read().split("\n")
    records, i = [], 0
    while i < len(text):
        m = re.match(r"^\*\((\d+)-(\d+)\)\((\d+)-(\d+)\) Ev: (\S+) s: (\d+)/(\d+) ([fr])$", text[i])
        if not m:
            i += 1
            continue
        rec = {"q1": int(m[1]), "q2": int(m[2]), "t1": int(m[3]), "t2": int(m[4]),
               "qlen": int(m[6]), "tlen": int(m[7]), "strand": m[8]}
        stats = re.match(r"^\* mutations per triplet (\d+), (\d+), (\d+) \((\S+)\) \| ts : (\d+) tv : (\d+) \| "
                         r"entropy : (\S+)$", text[i + 3])
        rec["phase"] = [int(stats[1]), int(stats[2]), int(stats[3])]
        rec["ts"], rec["tv"], rec["entropy"] = int(stats[5]), int(stats[6]), float(stats[7])
        i += 5
        q, mid, t = "", "", ""
        while i + 4 < len(text) and not text[i].startswith("*"):
            if text[i + 1] == "" and text[i] == "":
                break
            q += text[i + 1]
            mid += text[i + 2]
            t += text[i + 3]
            i += 6
        rec["q"], rec["mid"], rec["t"] = q, mid, t
        records.append(rec)
    return records


def check(rec, tab, chunk_length):
    problems = []
    q, mid, t = rec["q"], rec["mid"], rec["t"]
    if not (len(q) == len(mid) == len(t)):
        return ["block lines of different lengths"]
    qletters = sum(c != "-" for c in q)
    tletters = sum(c != "-" for c in t)
    if qletters != rec["qlen"] or tletters != rec["tlen"]:
        problems.append(f"letters {qletters}/{tletters} against lengths {rec['qlen']}/{rec['tlen']}")
    mism = ts = 0
    phase = [0, 0, 0]
    gap_columns = openings = 0
    prev_gap = False
    # 0-based query position in the strand's letters (reverse strand: the reverse complement)
    x = rec["q1"] - 1 if rec["strand"] == "f" else chunk_length - rec["q1"]
    qtri, ttri, ctri = {}, {}, {}
    qw, tw, cw = [], [], []
    for a, s, b in zip(q, mid, t):
        if a == "-" or b == "-":
            gap_columns += 1
            openings += 0 if prev_gap else 1
            prev_gap = True
            cw = []
            if a != "-":
                x += 1
            continue
        prev_gap = False
        expected = "|" if fold(a) == fold(b) else (":" if is_transition(a, b) else ".")
        if s != expected:
            problems.append(f"match symbol {s!r} for {a}/{b}")
        if fold(a) != fold(b):
            mism += 1
            ts += is_transition(a, b)
            phase[x % 3] += 1
            cw = []
        else:
            cw.append(BASE.get(fold(a), 0))
            if len(cw) >= 3:
                code = 16 * cw[-3] + 4 * cw[-2] + cw[-1]
                ctri[code] = ctri.get(code, 0) + 1
        qw.append(BASE.get(fold(a), 0))
        tw.append(BASE.get(fold(b), 0))
        for w, d in ((qw, qtri), (tw, ttri)):
            if len(w) >= 3:
                code = 16 * w[-3] + 4 * w[-2] + w[-1]
                d[code] = d.get(code, 0) + 1
        x += 1
    if [mism - ts, ts] != [rec["tv"], rec["ts"]]:
        problems.append(f"ts/tv {ts}/{mism - ts} against {rec['ts']}/{rec['tv']}")
    if phase != rec["phase"]:
        problems.append(f"phases {phase} against {rec['phase']}")
    h = min(entropy(qtri), entropy(ttri), entropy(ctri))
    # the sign too: minus a sum of zeros (a single trinucleotide) is printed "-0"
    if abs(h - rec["entropy"]) > 1e-4 or math.copysign(1, h) != math.copysign(1, rec["entropy"]):
        problems.append(f"entropy {h:.6f} against {rec['entropy']}")
    length = (qletters + tletters + gap_columns) // 2
    identity = 100 - 100 * 2 * (mism + gap_columns) / (qletters + tletters + gap_columns)
    f = tab.split("\t")
    if int(f[3]) != length or int(f[4]) != mism or int(f[5]) != openings or f[2] != f"{identity:3.2f}":
        problems.append(f"tabular record {f[2:6]} against {identity:3.2f} {length} {mism} {openings}")
    lo, hi = sorted((rec["q1"], rec["q2"]))
    if (int(f[6]), int(f[7])) != (lo, hi):
        problems.append("tabular query positions")
    return problems


def main():
    d1, d2, chunk_length = sys.argv[1], sys.argv[2], int(sys.argv[3])
    recs = parse_d1(d1)
    tabs = [l for l in open(d2, encoding="latin-1").read().splitlines() if l and not l.startswith("#")]
    if len(recs) != len(tabs):
        sys.exit(f"{len(recs)} alignments in {d1}, {len(tabs)} in {d2}")
    bad = 0
    for n, (rec, tab) in enumerate(zip(recs, tabs), 1):
        for p in check(rec, tab, chunk_length):
            print(f"alignment {n}: {p}")
            bad += 1
    print(f"{len(recs)} alignments checked, {bad} problems")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
