#!/usr/bin/env python3
"""Writes the many-record fixtures of the golden runs into tests/data (run once; the files
are kept, and this script shows how they were made).

From the first 36 kb of the two H. pylori strains of tests/data (colinear there):
  g27_contigs.fa   36 pieces of G27's first 30 kb, 150 to 1500 letters, in genome order
                   with small gaps between them; every fourth piece reverse-complemented
                   (contigs of a draft assembly, on either strand)
  sjm_contigs.fa   SJM180's first 36 kb cut into 30 pieces of 400 to 2000 letters, in
                   genome order, every third one reverse-complemented, and a 40-letter one
  g27_30k.fa       G27's first 30 kb as one record
  sjm_36k.fa       SJM180's first 36 kb as one record
The cuts come from a fixed random seed, so the files are made again exactly.
"""
import gzip
import os
import random

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
COMPLEMENT = str.maketrans("ACGT", "TGCA")


def load(name):
    with gzip.open(os.path.join(DATA, name), "rt") as f:
        return "".join(line.strip() for line in f if not line.startswith(">"))


def revcomp(s):
    return s.translate(COMPLEMENT)[::-1]


def write(name, records):
    with open(os.path.join(DATA, name), "w") as f:
        for title, letters in records:
            f.write(f">{title}\n")
            for i in range(0, len(letters), 70):
                f.write(letters[i:i + 70] + "\n")


def main():
    rng = random.Random(20261226)
    g27 = load("hpylori_G27.fa.gz")[:30000]
    sjm = load("hpylori_SJM180.fa.gz")[:36000]

    contigs, at = [], 0
    while len(contigs) < 40 and at < len(g27) - 150:
        n = min(rng.randint(150, 1500), len(g27) - at)
        piece = g27[at:at + n]
        k = len(contigs) + 1
        strand = "-" if k % 4 == 0 else "+"
        contigs.append((f"g27_c{k:02d} {at + 1}-{at + n} {strand}", revcomp(piece) if strand == "-" else piece))
        at += n + rng.randint(0, 200)
    write("g27_contigs.fa", contigs)

    pieces, at = [], 0
    while at < len(sjm):
        n = min(rng.randint(400, 2000), len(sjm) - at)
        piece = sjm[at:at + n]
        k = len(pieces) + 1
        strand = "-" if k % 3 == 0 else "+"
        pieces.append((f"sjm_c{k:02d} {at + 1}-{at + n} {strand}", revcomp(piece) if strand == "-" else piece))
        at += n
    pieces.insert(len(pieces) // 2, ("sjm_short", sjm[5000:5040]))
    write("sjm_contigs.fa", pieces)

    write("g27_30k.fa", [("g27_30k", g27)])
    write("sjm_36k.fa", [("sjm_36k", sjm)])


if __name__ == "__main__":
    main()
