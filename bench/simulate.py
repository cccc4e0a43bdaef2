#!/usr/bin/env python3
"""Planted-homology simulator for benchmarking local DNA aligners.

Two random backgrounds are drawn (a query file and a text file, each with one or
more records of given lengths and GC content). Segments of the query are copied,
evolved at a chosen identity (substitutions with transitions twice as frequent as
transversions, short indels of geometric length), optionally reverse-complemented,
and inserted into the text at random positions. The program writes

    query.fa   the query records
    text.fa    the text records, with the evolved copies inserted
    truth.tsv  one line per planted pair:
               query record, q start, q end, text record, t start, t end,
               strand, identity band, realised identity

Positions are 1-based and inclusive, on the forward strand of both files. The
strand is '+' when the text holds the copy itself and '-' when it holds its
reverse complement. The realised identity is the percentage of matching columns
in the true alignment of the copy with its source (indel columns count as
differences). Everything depends on the seed only (Python standard library).
"""

from __future__ import annotations

import argparse
import os
import random
import sys
from dataclasses import dataclass

COMPLEMENT = str.maketrans("ACGTacgtNn", "TGCAtgcaNn")
TRANSITION = {"A": "G", "G": "A", "C": "T", "T": "C"}
TRANSVERSIONS = {"A": "CT", "G": "CT", "C": "AG", "T": "AG"}

DEFAULT_BANDS = ((55, 65), (65, 75), (75, 85), (85, 95))


def reverse_complement(seq: str) -> str:
    return seq.translate(COMPLEMENT)[::-1]


def random_background(rng: random.Random, length: int, gc: float) -> str:
    """Independent letters with P(G) = P(C) = gc / 2 and P(A) = P(T) = (1 - gc) / 2."""
    if not 0.0 <= gc <= 1.0:
        raise ValueError(f"GC fraction out of range: {gc}")
    weights = [(1.0 - gc) / 2, gc / 2, gc / 2, (1.0 - gc) / 2]
    return "".join(rng.choices("ACGT", weights=weights, k=length))


def geometric(rng: random.Random, mean: float) -> int:
    """Length >= 1 with P(L = k) = p (1 - p)^(k - 1) and mean 1 / p."""
    p = 1.0 / mean
    k = 1
    while rng.random() >= p:
        k += 1
    return k


@dataclass
class Evolved:
    seq: str
    columns: int
    matches: int

    @property
    def identity(self) -> float:
        return 100.0 * self.matches / self.columns if self.columns else 100.0


def evolve(rng: random.Random, source: str, identity: float, indel_share: float = 0.1,
           indel_mean: float = 2.0, gc: float = 0.5) -> Evolved:
    """Copy `source` with differences making about (100 - identity) % of the columns.

    A share `indel_share` of the expected differing columns comes from indels,
    the rest from substitutions. At each source letter an indel starts with
    probability r = indel_share * d / indel_mean (d the difference fraction); it is a
    deletion of the next letters or an insertion of random letters before the
    current one, with equal chances and a geometric length of mean `indel_mean`.
    Every letter that is not deleted is substituted with probability
    d (1 + x) - x, x = r * indel_mean the indel columns per letter, so that the
    differing columns, (x + p_sub) / (1 + x) of all, make the fraction d. A
    substitution is a transition with probability 2/3, otherwise one of the two
    transversions.
    """
    d = max(0.0, min(1.0, 1.0 - identity / 100.0))
    p_indel = indel_share * d / indel_mean
    x = p_indel * indel_mean
    p_sub = max(0.0, min(1.0, d * (1.0 + x) - x))
    out: list[str] = []
    columns = matches = 0
    i = 0
    n = len(source)
    while i < n:
        if rng.random() < p_indel:
            length = geometric(rng, indel_mean)
            if rng.random() < 0.5:
                length = min(length, n - i)
                i += length            # deletion: source letters with no copy
            else:
                out.append(random_background(rng, length, gc))  # insertion
            columns += length
            if i >= n:
                break
        letter = source[i]
        if rng.random() < p_sub:
            if rng.random() < 2.0 / 3.0:
                out.append(TRANSITION.get(letter, letter))
            else:
                out.append(rng.choice(TRANSVERSIONS.get(letter, letter)))
        else:
            out.append(letter)
            matches += 1
        columns += 1
        i += 1
    return Evolved("".join(out), columns, matches)


def band_of(identity: float, bands) -> str:
    for low, high in bands:
        if low <= identity < high or (identity == high and (low, high) == tuple(bands[-1])):
            return f"{low}-{high}"
    raise ValueError(f"identity {identity} outside every band")


@dataclass
class Planted:
    query_record: str
    q_start: int
    q_end: int
    text_record: str
    t_start: int
    t_end: int
    strand: str
    band: str
    identity: float

    def row(self) -> str:
        return (f"{self.query_record}\t{self.q_start}\t{self.q_end}\t{self.text_record}\t"
                f"{self.t_start}\t{self.t_end}\t{self.strand}\t{self.band}\t{self.identity:.2f}")


TRUTH_HEADER = ("#query_record\tq_start\tq_end\ttext_record\tt_start\tt_end\t"
                "strand\tidentity_band\tidentity")


def simulate(seed: int, query_lengths, text_lengths, query_gc: float, text_gc: float,
             segments: int, min_len: int = 50, max_len: int = 2000, bands=DEFAULT_BANDS,
             indel_share: float = 0.1, indel_mean: float = 2.0):
    """Returns (query records, text records, planted pairs); records are (name, seq)."""
    if min_len < 1 or max_len < min_len:
        raise ValueError("segment lengths must satisfy 1 <= min <= max")
    rng = random.Random(seed)
    query = [(f"q{i + 1}", random_background(rng, n, query_gc)) for i, n in enumerate(query_lengths)]
    text_bg = [random_background(rng, n, text_gc) for n in text_lengths]

    # Source segments do not overlap in the query, so each query base has one origin.
    taken: list[list[tuple[int, int]]] = [[] for _ in query]
    sources = []
    attempts = 0
    while len(sources) < segments:
        attempts += 1
        if attempts > 1000 * max(segments, 1):
            raise ValueError("query too short for the requested segments")
        length = rng.randint(min_len, max_len)
        r = rng.randrange(len(query))
        if len(query[r][1]) < length:
            continue
        start = rng.randrange(len(query[r][1]) - length + 1)   # 0-based
        end = start + length
        if any(start < e and s < end for s, e in taken[r]):
            continue
        taken[r].append((start, end))
        low, high = bands[rng.randrange(len(bands))]
        identity = rng.uniform(low, high)
        strand = "+" if rng.random() < 0.5 else "-"
        t = rng.randrange(len(text_bg))
        pos = rng.randint(0, len(text_bg[t]))   # insertion point in the background
        sources.append((r, start, end, identity, strand, t, pos))

    planted: list[Planted] = []
    text = []
    for t, background in enumerate(text_bg):
        name = f"t{t + 1}"
        inserts = sorted((s for s in sources if s[5] == t), key=lambda s: s[6])
        pieces: list[str] = []
        cursor = 0       # position in the background
        length = 0       # length of the text built so far
        for r, start, end, identity, strand, _, pos in inserts:
            pieces.append(background[cursor:pos])
            length += pos - cursor
            cursor = pos
            ev = evolve(rng, query[r][1][start:end], identity, indel_share, indel_mean, text_gc)
            copy = ev.seq if strand == "+" else reverse_complement(ev.seq)
            if not copy:
                continue
            pieces.append(copy)
            planted.append(Planted(query[r][0], start + 1, end, name, length + 1,
                                   length + len(copy), strand,
                                   band_of(identity, bands), ev.identity))
            length += len(copy)
        pieces.append(background[cursor:])
        text.append((name, "".join(pieces)))
    planted.sort(key=lambda p: (p.query_record, p.q_start))
    return query, text, planted


def write_fasta(path: str, records, width: int = 60) -> None:
    with open(path, "w") as f:
        for name, seq in records:
            f.write(f">{name}\n")
            for i in range(0, len(seq), width):
                f.write(seq[i:i + width] + "\n")


def write_truth(path: str, planted) -> None:
    with open(path, "w") as f:
        f.write(TRUTH_HEADER + "\n")
        for p in planted:
            f.write(p.row() + "\n")


def read_truth(path: str) -> list[Planted]:
    out = []
    with open(path) as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            c = line.rstrip("\n").split("\t")
            out.append(Planted(c[0], int(c[1]), int(c[2]), c[3], int(c[4]), int(c[5]),
                               c[6], c[7], float(c[8]) if len(c) > 8 else float("nan")))
    return out


def _int_list(text: str) -> list[int]:
    return [int(x) for x in text.split(",") if x]


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", default="sim", help="output folder (default: sim)")
    ap.add_argument("--seed", type=int, default=20261222)
    ap.add_argument("--query-lengths", type=_int_list, default=[200000, 150000],
                    help="comma-separated record lengths of the query background")
    ap.add_argument("--text-lengths", type=_int_list, default=[250000, 200000, 150000],
                    help="comma-separated record lengths of the text background")
    ap.add_argument("--query-gc", type=float, default=0.42)
    ap.add_argument("--text-gc", type=float, default=0.42)
    ap.add_argument("--segments", type=int, default=160)
    ap.add_argument("--min-length", type=int, default=50)
    ap.add_argument("--max-length", type=int, default=2000)
    ap.add_argument("--indel-share", type=float, default=0.1,
                    help="share of the differing columns that come from indels")
    ap.add_argument("--indel-mean", type=float, default=2.0, help="mean indel length")
    args = ap.parse_args(argv)
    try:
        query, text, planted = simulate(args.seed, args.query_lengths, args.text_lengths,
                                        args.query_gc, args.text_gc, args.segments,
                                        args.min_length, args.max_length,
                                        indel_share=args.indel_share, indel_mean=args.indel_mean)
    except ValueError as e:
        print(f"simulate.py: {e}", file=sys.stderr)
        return 1
    os.makedirs(args.out, exist_ok=True)
    write_fasta(os.path.join(args.out, "query.fa"), query)
    write_fasta(os.path.join(args.out, "text.fa"), text)
    write_truth(os.path.join(args.out, "truth.tsv"), planted)
    print(f"{len(planted)} planted pairs in {args.out}/ (seed {args.seed})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
