#!/usr/bin/env python3
"""Summary figures of genome pairs from their PSL listings, the collection's tables and its
heat-map.

  summary.py records GENOME_FILE OUT.tsv
      the genome's records (name, letters) as dunal reads them
  summary.py pair --psl A__B.psl --a NAME --a-records A.tsv --b NAME --b-records B.tsv --out ROW.tsv
      one summary row (with the header line) for the pair
  summary.py collect --genomes NAME... --rows ROW.tsv... --summary summary.tsv
                     --matrix matrix.tsv --svg matrix.svg
      the collection's summary table, matrix of aligned fractions and its heat-map

The figures of a row, from the PSL columns of dunal's listing (A is the query, B the text):

  alignments          the number of PSL records
  aligned_fraction_a  letters of A inside at least one aligned block (blockSizes with
                      qStarts; on the - strand a block's forward start is
                      qSize - qStart - size), over the letters of A: the union, so a letter
                      covered by several alignments counts once; letters opposite a gap
                      are not aligned and do not count
  aligned_fraction_b  the same for B, from blockSizes and tStarts
  identity            sum of matches over sum of (matches + misMatches) over all records:
                      the share of identical pairs among the aligned letter pairs, each
                      alignment weighted by its aligned columns, gaps left out. dunal's
                      matches already include the matching lower-case (soft-masked) letters
                      (repMatches counts lower-case query letters of the span, matched or
                      not, and is not added); N against N counts as identical, N against
                      another letter as a mismatch. NA when there is no alignment
  longest             the largest alignment length in columns:
                      matches + misMatches + qBaseInsert + tBaseInsert
  reverse_bases       letters of A inside the aligned blocks of - strand records (union)

A genome against itself (A__A, dunal's one-file comparison, which never aligns a region
with itself): both sides lie on A, so both fractions are the letters of A inside the
aligned blocks of either side, over the letters of A (the share of A in repeats), and
reverse_bases takes the blocks of both sides of the - strand records.

Fractions and the identity are written with 6 decimals. Standard library only.
"""
import argparse
import sys
from collections import defaultdict
from pathlib import Path
from xml.sax.saxutils import escape

sys.path.insert(0, str(Path(__file__).resolve().parent))
import genomes  # noqa: E402

HEADER = ["genome_a", "genome_b", "alignments", "aligned_fraction_a", "aligned_fraction_b",
          "identity", "longest", "reverse_bases"]


def read_records(path):
    out = []
    for line in open(path):
        name, length = line.rstrip("\n").split("\t")
        out.append((name, int(length)))
    return out


def union_length(intervals):
    total, end = 0, None
    start = None
    for s, e in sorted(intervals):
        if end is None or s > end:
            if end is not None:
                total += end - start
            start, end = s, e
        else:
            end = max(end, e)
    if end is not None:
        total += end - start
    return total


def covered(blocks):
    """blocks: {record name: [(start, end)]} -> letters in the union over all records."""
    return sum(union_length(v) for v in blocks.values())


def psl_records(path):
    for line in open(path):
        if not line.strip() or line.startswith("track") or line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        if len(f) != 21:
            raise ValueError(f"{path}: a PSL record of {len(f)} columns")
        yield f


def pair_row(psl, a, a_records, b, b_records):
    self_pair = a == b
    a_len = sum(n for _, n in a_records)
    b_len = sum(n for _, n in b_records)
    a_blocks, b_blocks, rev_blocks = defaultdict(list), defaultdict(list), defaultdict(list)
    count = matches = mismatches = longest = 0
    for f in psl_records(psl):
        count += 1
        m, mm = int(f[0]), int(f[1])
        matches += m
        mismatches += mm
        longest = max(longest, m + mm + int(f[5]) + int(f[7]))
        strand, q_name, q_size, t_name = f[8], f[9], int(f[10]), f[13]
        sizes = [int(x) for x in f[18].rstrip(",").split(",")]
        q_starts = [int(x) for x in f[19].rstrip(",").split(",")]
        t_starts = [int(x) for x in f[20].rstrip(",").split(",")]
        for size, qs, ts in zip(sizes, q_starts, t_starts):
            q = (qs, qs + size) if strand == "+" else (q_size - qs - size, q_size - qs)
            t = (ts, ts + size)
            a_blocks[q_name].append(q)
            (a_blocks if self_pair else b_blocks)[t_name].append(t)
            if strand == "-":
                rev_blocks[q_name].append(q)
                if self_pair:
                    rev_blocks[t_name].append(t)
    frac_a = covered(a_blocks) / a_len
    frac_b = frac_a if self_pair else covered(b_blocks) / b_len
    identity = f"{matches / (matches + mismatches):.6f}" if matches + mismatches else "NA"
    return [a, b, str(count), f"{frac_a:.6f}", f"{frac_b:.6f}", identity, str(longest),
            str(covered(rev_blocks))]


def write_atomically(path, text):
    p = Path(path)
    tmp = p.with_name(f".{p.name}.partial")
    tmp.write_text(text)
    tmp.replace(p)


def heat_colour(x):
    """White at 0 to deep blue at 1."""
    lo, hi = (247, 251, 255), (8, 48, 107)
    return "#%02x%02x%02x" % tuple(round(l + (h - l) * x) for l, h in zip(lo, hi))


def heatmap_svg(names, value):
    n = len(names)
    cell = 36 if n <= 12 else max(8, 432 // n)
    label = 8 + 7 * max(len(s) for s in names)
    left, top = label + 10, label + 40
    title = "aligned fraction of the row genome with the column genome"
    width = max(left + n * cell + 110, 20 + 7 * len(title))
    height = top + n * cell + 20
    font = max(7, min(12, cell // 3))
    out = [f'<?xml version="1.0" encoding="UTF-8"?>',
           f'<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="{font}">',
           '<title>Aligned fraction of each row genome with each column genome</title>',
           '<rect width="100%" height="100%" fill="#ffffff"/>',
           f'<text x="10" y="20" font-size="13">{title}</text>']
    for i, name in enumerate(names):
        y = top + i * cell + cell / 2
        x = left + i * cell + cell / 2
        out.append(f'<text x="{left - 6}" y="{y + font / 3:.1f}" text-anchor="end">{escape(name)}</text>')
        out.append(f'<text transform="translate({x + font / 3:.1f},{top - 6}) rotate(-90)">{escape(name)}</text>')
    for i, row in enumerate(names):
        for j, col in enumerate(names):
            v = value.get((row, col))
            x, y = left + j * cell, top + i * cell
            fill = "#d9d9d9" if v is None else heat_colour(v)
            text = "NA" if v is None else f"{v:.2f}"
            out.append(f'<rect x="{x}" y="{y}" width="{cell}" height="{cell}" fill="{fill}" '
                       f'stroke="#ffffff"><title>{escape(row)} / {escape(col)}: {text}</title></rect>')
            if cell >= 28:
                ink = "#ffffff" if v is not None and v > 0.55 else "#000000"
                out.append(f'<text x="{x + cell / 2}" y="{y + cell / 2 + font / 3:.1f}" '
                           f'text-anchor="middle" fill="{ink}">{text}</text>')
    # Colour scale: 0 at the bottom, 1 at the top.
    sx, sy, sh = left + n * cell + 30, top, max(100, min(n * cell, 300))
    steps = 20
    for k in range(steps):
        v = 1 - (k + 0.5) / steps
        out.append(f'<rect x="{sx}" y="{sy + k * sh / steps:.1f}" width="16" height="{sh / steps + 0.5:.1f}" '
                   f'fill="{heat_colour(v)}"/>')
    out.append(f'<rect x="{sx}" y="{sy}" width="16" height="{sh}" fill="none" stroke="#000000"/>')
    out.append(f'<text x="{sx + 22}" y="{sy + 4}">1</text>')
    out.append(f'<text x="{sx + 22}" y="{sy + sh + 4}">0</text>')
    out.append('</svg>')
    return "\n".join(out) + "\n"


def collect(names, rows, summary, matrix, svg):
    lines = ["\t".join(HEADER)]
    value = {}
    for path in rows:
        with open(path) as f:
            head = f.readline().rstrip("\n").split("\t")
            if head != HEADER:
                raise ValueError(f"{path}: not a summary row file")
            for line in f:
                row = line.rstrip("\n").split("\t")
                lines.append("\t".join(row))
                a, b = row[0], row[1]
                value[(a, b)] = float(row[3])
                value[(b, a)] = float(row[4])
    write_atomically(summary, "\n".join(lines) + "\n")
    table = ["\t".join(["genome"] + names)]
    for r in names:
        table.append("\t".join([r] + [("NA" if (r, c) not in value else f"{value[(r, c)]:.6f}")
                                      for c in names]))
    write_atomically(matrix, "\n".join(table) + "\n")
    write_atomically(svg, heatmap_svg(names, value))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = ap.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("records")
    r.add_argument("genome")
    r.add_argument("out")
    p = sub.add_parser("pair")
    for k in ("psl", "a", "a-records", "b", "b-records", "out"):
        p.add_argument("--" + k, required=True)
    c = sub.add_parser("collect")
    c.add_argument("--genomes", nargs="+", required=True)
    c.add_argument("--rows", nargs="*", default=[])
    for k in ("summary", "matrix", "svg"):
        c.add_argument("--" + k, required=True)
    a = ap.parse_args()
    if a.cmd == "records":
        records = genomes.fasta_records(a.genome)
        if not records:
            sys.exit(f"summary: {a.genome}: no sequence letters")
        write_atomically(a.out, "".join(f"{n}\t{l}\n" for n, l in records))
    elif a.cmd == "pair":
        row = pair_row(a.psl, a.a, read_records(a.a_records), a.b, read_records(a.b_records))
        write_atomically(a.out, "\t".join(HEADER) + "\n" + "\t".join(row) + "\n")
    else:
        collect(a.genomes, a.rows, a.summary, a.matrix, a.svg)


if __name__ == "__main__":
    main()
