#!/usr/bin/env python3
"""Makes the four small genomes of the workflow test (tests/workflow/genomes/).

  make_genomes.py SOURCE.fa OUTDIR

SOURCE is phage lambda (tests/data/lambda_virus.fa). Its first 16 kb is the ancestor;
the genomes are copies of it evolved with seeded random substitutions (two transitions
for every transversion) and short indels, so their similarities and strands are known:

  alpha.fa       the ancestor itself, one record, with 1.5 kb (9.0-10.5 kb) soft-masked
                 (lower case), as a repeat-masked assembly has it
  beta.fasta     3 % divergence, one record, 2 kb (5.0-7.0 kb) inverted
  gamma.fna.gz   8 % divergence, three contigs (the second reverse-complemented),
                 gzip-compressed
  delta.fa       two records: 9 kb of lambda unrelated to the ancestor (30-39 kb), and
                 2.5 kb of the ancestor (1-3.5 kb) at 5 % divergence

The same SOURCE gives the same files (fixed seeds, gzip without a time stamp).
"""
import gzip
import random
import sys
from pathlib import Path

TRANSITION = {"A": "G", "G": "A", "C": "T", "T": "C"}
TRANSVERSIONS = {"A": "CT", "G": "CT", "C": "AG", "T": "AG"}
COMPLEMENT = str.maketrans("ACGTacgt", "TGCAtgca")


def read_source(path):
    return "".join(l.strip() for l in open(path) if not l.startswith(">")).upper()


def evolve(seq, rate, rng, indel_share=0.1):
    """Substitutions at `rate` per letter (2:1 transitions), and short indels (1-6 letters)
    at `rate` * `indel_share` per letter."""
    out = []
    i = 0
    while i < len(seq):
        c = seq[i]
        r = rng.random()
        if r < rate * indel_share / 2:            # deletion
            i += rng.randint(1, 6)
            continue
        if r < rate * indel_share:                # insertion before this letter
            out.append("".join(rng.choice("ACGT") for _ in range(rng.randint(1, 6))))
        if rng.random() < rate:
            c = TRANSITION[c] if rng.random() < 2 / 3 else rng.choice(TRANSVERSIONS[c])
        out.append(c)
        i += 1
    return "".join(out)


def revcomp(s):
    return s.translate(COMPLEMENT)[::-1]


def fasta(records, width=70):
    lines = []
    for name, seq in records:
        lines.append(">" + name)
        lines.extend(seq[i:i + width] for i in range(0, len(seq), width))
    return "\n".join(lines) + "\n"


def main():
    source, outdir = read_source(sys.argv[1]), Path(sys.argv[2])
    outdir.mkdir(parents=True, exist_ok=True)
    ancestor = source[:16000]

    masked = ancestor[:9000] + ancestor[9000:10500].lower() + ancestor[10500:]
    (outdir / "alpha.fa").write_text(fasta([("alpha", masked)]))

    beta = evolve(ancestor, 0.03, random.Random(11))
    beta = beta[:5000] + revcomp(beta[5000:7000]) + beta[7000:]
    (outdir / "beta.fasta").write_text(fasta([("beta chromosome", beta)]))

    gamma = evolve(ancestor, 0.08, random.Random(12))
    contigs = [("gamma_1", gamma[:5200]), ("gamma_2", revcomp(gamma[5200:10800])),
               ("gamma_3", gamma[10800:])]
    with open(outdir / "gamma.fna.gz", "wb") as f:
        f.write(gzip.compress(fasta(contigs).encode(), compresslevel=9, mtime=0))

    delta = [("delta_unrelated", source[30000:39000]),
             ("delta_island", evolve(ancestor[1000:3500], 0.05, random.Random(13)))]
    (outdir / "delta.fa").write_text(fasta(delta))


if __name__ == "__main__":
    main()
