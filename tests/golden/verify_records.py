#!/usr/bin/env python3
"""Independent check of a search of many records, with no code of dunal.

  verify_records.py QUERY.fa TEXT.fa LISTING_D1 LISTING_D2 STDERR SORT_CODE

LISTING_D1 and LISTING_D2 are the -d 1 and -d 2 listings of the same search, STDERR its
standard error (the run header gives the adjusted matrix, gap costs, lambda and K). For
every alignment it checks:
- the record names (blanks read as '_') and their lengths against the FASTA files, and
  that the -d 1 and -d 2 records name the same pair;
- the letters: the query row without gaps is the query record's letters between the
  printed positions (their reverse complement on the reverse strand), the text row the
  text record's;
- what verify_alignment_text.py checks (mismatches, transitions, phases with the record's
  own length, gaps, identity, entropy, the tabular columns);
- the score against the columns, summed with the header's matrix (row: text letter,
  column: query letter) and gaps of open + (length - 1) x extend: equal for an alignment
  without gaps, at least the score otherwise (see below); the bit score
  (S lambda - ln K) / ln 2 and the E-value m n K exp(-lambda S) of the printed score S,
  m and n the letters of the two files;
- the order the sort code gives (tens digit 0, 4 and 7 with criteria 0 and 6): keys and
  blocks of records as the sorting rules put them, reverse before forward on equal keys
  of one record.
"""
import math
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import verify_alignment_text as vat  # noqa: E402

COMPLEMENT = str.maketrans("ACGTacgt", "TGCAtgca")


def read_fasta(path):
    records, name = [], None
    for line in open(path):
        line = line.rstrip("\n")
        if line.startswith(">"):
            name = line[1:].replace(" ", "_")
            records.append([name, []])
        elif line:
            records[-1][1].append(line)
    return [(n, "".join(p)) for n, p in records]


def header(stderr):
    text = open(stderr, encoding="latin-1").read()
    rows = re.search(r"original substitution costs.*\n((?:\t.*\n){4})", text).group(1).splitlines()
    matrix = [[int(x) for x in r.strip().split(",")] for r in rows]
    gap_open, gap_extend = map(int, re.search(r"gap costs \(open,extend\) = (-?\d+),(-?\d+)", text).groups())
    lam = float(re.search(r"lambda = (\S+)", text).group(1))
    k = float(re.search(r"K      = (\S+)", text).group(1))
    return matrix, gap_open, gap_extend, lam, k


def d1_names(path):
    text = open(path, encoding="latin-1").read()
    return re.findall(r'^\* "(.*)" \((\d+) bp\) / "(.*)" \((\d+) bp\)$', text, re.M)


def score_of(q, t, matrix, gap_open, gap_extend):
    base = {"A": 0, "C": 1, "G": 2, "T": 3}
    s, run = 0, 0
    for a, b in zip(q, t):
        if a == "-" or b == "-":
            run += 1
            continue
        if run:
            s += gap_open + (run - 1) * gap_extend
            run = 0
        s += matrix[base[b.upper()]][base[a.upper()]]
    return s


def consecutive_runs(keys, field):
    """The keys cut into runs of consecutive keys with the same value at index field."""
    runs = []
    for k in keys:
        if runs and runs[-1][0][field] == k[field]:
            runs[-1].append(k)
        else:
            runs.append([k])
    return runs


def main():
    qpath, tpath, d1, d2, stderr, code = sys.argv[1:7]
    code = int(code)
    query, text = read_fasta(qpath), read_fasta(tpath)
    qindex = {n: i for i, (n, _) in enumerate(query)}
    tindex = {n: i for i, (n, _) in enumerate(text)}
    m, n = sum(len(s) for _, s in query), sum(len(s) for _, s in text)
    matrix, gap_open, gap_extend, lam, K = header(stderr)
    recs = vat.parse_d1(d1)
    names = d1_names(d1)
    scores = [(int(a), float(b)) for a, b in
              re.findall(r"^\* score = (-?\d+) : bitscore = (\S+)$", open(d1).read(), re.M)]
    evalues = [float(e) for e in re.findall(r"^\*\(.*\) Ev: (\S+) s:", open(d1).read(), re.M)]
    tabs = [l for l in open(d2, encoding="latin-1").read().splitlines() if l and not l.startswith("#")]
    problems = []
    if not (len(recs) == len(names) == len(scores) == len(evalues) == len(tabs)):
        sys.exit(f"counts differ: {len(recs)} {len(names)} {len(scores)} {len(evalues)} {len(tabs)}")
    keys = []
    for i, (rec, (qn, ql, tn, tl), (score, bits), ev, tab) in enumerate(zip(recs, names, scores, evalues, tabs), 1):
        p = []
        if qn not in qindex or tn not in tindex:
            problems.append(f"alignment {i}: unknown record {qn} / {tn}")
            continue
        qs, ts = query[qindex[qn]][1], text[tindex[tn]][1]
        if (int(ql), int(tl)) != (len(qs), len(ts)):
            p.append("record lengths")
        f = tab.split("\t")
        if (f[0], f[1]) != (qn, tn):
            p.append("-d 2 names another pair")
        lo, hi = sorted((rec["q1"], rec["q2"]))
        want_q = qs[lo - 1:hi]
        if rec["strand"] == "r":
            want_q = want_q.translate(COMPLEMENT)[::-1]
        if rec["q"].replace("-", "") != want_q:
            p.append("query letters")
        if rec["t"].replace("-", "") != ts[rec["t1"] - 1:rec["t2"]]:
            p.append("text letters")
        p += vat.check(rec, tab, len(qs))
        # The score is the chain's (its Tuples, the paths that link them, the two end
        # extensions, and the merges of grouping, which charge the stretch between two
        # fragments at the largest cost); the printed columns are the best path rebuilt
        # through the same region, so they score at least as much, and exactly as much
        # when the alignment has no gap (a single run of letter pairs).
        s = score_of(rec["q"], rec["t"], matrix, gap_open, gap_extend)
        gapped = "-" in rec["q"] or "-" in rec["t"]
        if s < score or (not gapped and s != score):
            p.append(f"score {score}, columns give {s}")
        b = (score * lam - math.log(K)) / math.log(2)
        if abs(b - bits) > 0.006 + 1e-6 * abs(b):
            p.append(f"bit score {bits}, expected {b:.2f}")
        e = m * n * K * math.exp(-lam * score)
        # lambda and K are printed with six digits: a relative error of up to 1e-6 x S
        if not (ev == 0 and e < 1e-300) and abs(ev - e) > (1e-3 + 1e-6 * abs(score)) * e:
            p.append(f"E-value {ev}, expected {e:.6g}")
        problems += [f"alignment {i}: {x}" for x in p]
        columns = len(rec["q"])
        gap_columns = sum(a == "-" or b == "-" for a, b in zip(rec["q"], rec["t"]))
        mism = rec["ts"] + rec["tv"]
        crit = code % 10
        if crit == 0:
            key = score
        elif crit == 6:
            key = 1000 - (1000 * (mism + gap_columns)) // columns
        else:
            sys.exit(f"criterion {crit} is not checked here")
        keys.append((key, qindex[qn], tindex[tn], rec["strand"]))

    mode = code // 10
    if mode == 0:
        # One list by key; equal keys: the earlier record first, and inside a record the
        # reverse strand before the forward one.
        for (k1, q1, _, s1), (k2, q2, _, s2) in zip(keys, keys[1:]):
            if k2 > k1 or (k2 == k1 and (q2 < q1 or (q2 == q1 and s1 == "f" and s2 == "r"))):
                problems.append(f"order: key {k1} (record {q1}, {s1}) before {k2} (record {q2}, {s2})")
    elif mode in (4, 7):
        # Mode 7: query records in file order; inside one, text-record blocks by the key of
        # their first alignment; inside a block, by key. Mode 4: inside a query record,
        # text records in file order, then by key; the query-record blocks by the key of
        # their first alignment (equal keys: file order).
        blocks = consecutive_runs(keys, 1)
        firsts = [b[0] for b in blocks]
        if len({b[0][1] for b in blocks}) != len(blocks):
            problems.append("order: a query record in two blocks")
        for a, b in zip(firsts, firsts[1:]):
            if mode == 7 and b[1] < a[1]:
                problems.append(f"order: query record {b[1]} after {a[1]}")
            if mode == 4 and (b[0] > a[0] or (b[0] == a[0] and b[1] < a[1])):
                problems.append(f"order: query block {b} after {a}")
        for blk in blocks:
            runs = consecutive_runs(blk, 2)
            if len({r[0][2] for r in runs}) != len(runs):
                problems.append(f"order: a text record in two blocks of query record {blk[0][1]}")
            for a, b in zip(runs, runs[1:]):
                if mode == 7 and b[0][0] > a[0][0]:
                    problems.append(f"order: text block {b[0]} after {a[0]}")
                if mode == 4 and b[0][2] < a[0][2]:
                    problems.append(f"order: text record {b[0][2]} after {a[0][2]}")
            for r in runs:
                for a, b in zip(r, r[1:]):
                    if b[0] > a[0] or (b[0] == a[0] and a[3] == "f" and b[3] == "r"):
                        problems.append(f"order: {a} before {b}")
    else:
        sys.exit(f"sort mode {mode} is not checked here")

    for p in problems:
        print(p)
    records = len({(k[1]) for k in keys}), len({k[2] for k in keys})
    print(f"{len(keys)} alignments of {records[0]} query and {records[1]} text records checked, "
          f"{len(problems)} problems")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
