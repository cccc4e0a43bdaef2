#!/usr/bin/env python3
"""Inputs of the speed benchmarks, made once and kept in a cache folder outside the
repository (default: $DUNAL_BENCH_CACHE, else ~/.cache/dunal-bench).

    saureus      two Staphylococcus aureus strains (COL and N315, 2.8 Mb each, GC 33 %),
                 an AT-rich bacterial pair, taken unchanged from Debian's
                 ragout-examples package (apt-get download, dpkg -x)
    large-N      a simulated pair of N Mb a side: a random background whose GC is drawn
                 in 40-50 % for every 100 kb block; the text is the query cut into
                 segments of 1-50 kb, 90 % of them copied at an identity drawn in
                 80-95 % and the rest replaced by new background, put in a shuffled
                 order, each copy on a random strand
    contigs      E. coli DH1 cut into 3000 contigs of 500-5000 letters (in order, on
                 the forward strand: joined, they are DH1 itself)
    reads-N      N reads of 150 letters drawn from E. coli DH1 on both strands, with
                 1 % errors (substitutions, and one in ten an indel of 1-2 letters)

Every set is also written as its "joined" form, the same letters in one record, and
all of it depends on the seed alone (Python standard library; the large pairs are
made with random.randbytes, translation tables and errors placed by geometric skips,
so 40 Mb a side take seconds, not minutes).

Usage: python3 bench/inputs.py [--cache DIR] [--seed N] SET ...   (prints the paths)
"""

from __future__ import annotations

import argparse
import gzip
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SEED = 20261225
COMPLEMENT = bytes.maketrans(b"ACGTacgtNn", b"TGCAtgcaNn")
TRANSITION = {65: 71, 71: 65, 67: 84, 84: 67, 97: 103, 103: 97, 99: 116, 116: 99}
TRANSVERSIONS = {65: b"CT", 71: b"CT", 67: b"AG", 84: b"AG",
                 97: b"ct", 103: b"ct", 99: b"ag", 116: b"ag"}

SAUREUS_PACKAGE = "ragout-examples"
SAUREUS_FILES = {  # name in the cache: path inside the package
    "saureus_COL.fa.gz": "usr/share/doc/ragout/examples/S.Aureus/references/COL.fasta.gz",
    "saureus_N315.fa.gz": "usr/share/doc/ragout/examples/S.Aureus/references/N315.fasta.gz",
}


def cache_folder(explicit: str | None = None) -> str:
    folder = explicit or os.environ.get("DUNAL_BENCH_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "dunal-bench")
    os.makedirs(folder, exist_ok=True)
    return os.path.abspath(folder)


# ----------------------------------------------------------------------------
# Sequences as bytes
# ----------------------------------------------------------------------------

def reverse_complement(seq: bytes) -> bytes:
    return seq.translate(COMPLEMENT)[::-1]


def gc_table(gc: float) -> bytes:
    """Translation of a random byte to a letter: round(256 gc) byte values give G or C
    (half each), the others A or T, so P(G + C) is gc to within 1/512."""
    strong = max(0, min(256, round(256 * gc)))
    weak = 256 - strong
    table = (b"G" * (strong // 2) + b"C" * (strong - strong // 2)
             + b"A" * (weak // 2) + b"T" * (weak - weak // 2))
    return table


def background(rng: random.Random, length: int, gc: float) -> bytes:
    return rng.randbytes(length).translate(gc_table(gc))


def block_background(rng: random.Random, length: int, gc_low: float, gc_high: float,
                     block: int = 100_000) -> bytes:
    """Random letters whose GC is drawn uniformly in [gc_low, gc_high] per block."""
    parts = []
    for start in range(0, length, block):
        parts.append(background(rng, min(block, length - start), rng.uniform(gc_low, gc_high)))
    return b"".join(parts)


def geometric_skip(rng: random.Random, p: float) -> int:
    """Letters before the next event when each letter starts one with probability p."""
    if p <= 0:
        return 1 << 62
    if p >= 1:
        return 0
    return int(math.log(1.0 - rng.random()) / math.log(1.0 - p))


def mutate(rng: random.Random, source: bytes, identity: float, indel_share: float = 0.1,
           indel_mean: float = 2.0) -> bytes:
    """A copy of `source` with about (100 - identity) % differing columns.

    Events start at a letter with probability e = d / (1 + s (m - 1)), d = 1 -
    identity / 100, s = `indel_share`, m = `indel_mean`, so that the differing columns
    make about d of them; a share s
    of them are indels (insertion of random letters before the letter or
    deletion from it, equal chances, geometric length of mean m), the others
    substitutions, transitions twice as often as transversions. The gaps between events
    are drawn geometrically, so the cost is per event, not per letter."""
    d = max(0.0, min(1.0, 1.0 - identity / 100.0))
    d /= 1.0 + indel_share * (indel_mean - 1.0)   # an indel differs in indel_mean columns
    out = []
    i = 0
    n = len(source)
    p_stop = 1.0 / indel_mean
    while True:
        j = i + geometric_skip(rng, d)
        if j >= n:
            out.append(source[i:])
            break
        out.append(source[i:j])
        if rng.random() < indel_share:
            length = 1 + geometric_skip(rng, p_stop)
            if rng.random() < 0.5:
                i = j + length                       # deletion
            else:
                out.append(background(rng, length, 0.5))  # insertion
                i = j
            continue
        letter = source[j]
        if letter in TRANSITION:
            if rng.random() < 2.0 / 3.0:
                out.append(bytes((TRANSITION[letter],)))
            else:
                out.append(bytes((rng.choice(TRANSVERSIONS[letter]),)))
        else:
            out.append(bytes((letter,)))
        i = j + 1
    return b"".join(out)


# ----------------------------------------------------------------------------
# FASTA
# ----------------------------------------------------------------------------

def write_fasta(path: str, records, width: int = 80) -> None:
    """Writes (name, bytes) records; goes through a temporary file so an interrupted
    run leaves no half-written input in the cache."""
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        for name, seq in records:
            f.write(b">" + name.encode() + b"\n")
            f.write(b"\n".join(seq[i:i + width] for i in range(0, len(seq), width)))
            f.write(b"\n")
    os.replace(tmp, path)


def read_fasta(path: str) -> list[tuple[str, bytes]]:
    opener = gzip.open if path.endswith(".gz") else open
    records = []
    name, parts = None, []
    with opener(path, "rb") as f:
        for line in f:
            if line.startswith(b">"):
                if name is not None:
                    records.append((name, b"".join(parts)))
                name, parts = line[1:].strip().decode(errors="replace"), []
            else:
                parts.append(line.strip())
    if name is not None:
        records.append((name, b"".join(parts)))
    return records


def letters(path: str) -> int:
    return sum(len(s) for _, s in read_fasta(path))


# ----------------------------------------------------------------------------
# The sets
# ----------------------------------------------------------------------------

def large_pair(rng: random.Random, size: int, segment_range=(1_000, 50_000),
               identity_range=(80.0, 95.0), copied: float = 0.9, gc_range=(0.40, 0.50)):
    """(query, text, truth rows) of a simulated pair of about `size` letters a side."""
    query = block_background(rng, size, *gc_range)
    low, high = segment_range
    cuts = []
    pos = 0
    while pos < size:
        length = min(size - pos, rng.randint(low, high))
        cuts.append((pos, pos + length))
        pos += length
    order = list(range(len(cuts)))
    rng.shuffle(order)
    pieces, truth = [], []
    t_len = 0
    for k in order:
        start, end = cuts[k]
        if rng.random() < copied:
            identity = rng.uniform(*identity_range)
            copy = mutate(rng, query[start:end], identity)
            strand = "+" if rng.random() < 0.5 else "-"
            if strand == "-":
                copy = reverse_complement(copy)
            truth.append((start + 1, end, t_len + 1, t_len + len(copy), strand, identity))
        else:
            copy = block_background(rng, end - start, *gc_range)
        pieces.append(copy)
        t_len += len(copy)
    return query, b"".join(pieces), truth


def tile_lengths(rng: random.Random, total: int, count: int, low: int, high: int) -> list[int]:
    """`count` lengths in [low, high] adding up to `total` (exponential shares of what
    is left over the minimum, capped at the maximum, the overflow dealt again)."""
    if not count * low <= total <= count * high:
        raise ValueError(f"{total} letters cannot make {count} pieces of {low}-{high}")
    lengths = [low] * count
    left = total - count * low
    while left > 0:
        open_ = [i for i in range(count) if lengths[i] < high]
        weights = [rng.expovariate(1.0) for _ in open_]
        scale = left / sum(weights)
        for i, w in zip(open_, weights):
            add = min(high - lengths[i], int(w * scale), left)
            lengths[i] += add
            left -= add
        if left and all(int(w * scale) == 0 for w in weights):   # a few letters left over
            for i in open_:
                if not left:
                    break
                if lengths[i] < high:
                    lengths[i] += 1
                    left -= 1
    return lengths


def contigs(rng: random.Random, genome: bytes, count: int = 3000, low: int = 500,
            high: int = 5000) -> list[tuple[str, bytes]]:
    out = []
    pos = 0
    for k, length in enumerate(tile_lengths(rng, len(genome), count, low, high)):
        out.append((f"contig{k + 1}", genome[pos:pos + length]))
        pos += length
    return out


def reads(rng: random.Random, genome: bytes, count: int, length: int = 150,
          error: float = 1.0) -> list[tuple[str, bytes]]:
    """Reads of exactly `length` letters at random places and strands, with `error` %
    differences (mutate at identity 100 - error, from a source long enough that the
    deletions still leave `length` letters)."""
    out = []
    span = length + 20
    for k in range(count):
        start = rng.randrange(len(genome) - span)
        strand = "+" if rng.random() < 0.5 else "-"
        read = mutate(rng, genome[start:start + span], 100.0 - error)[:length]
        if strand == "-":
            read = reverse_complement(read)
        out.append((f"read{k + 1}_{start + 1}{strand}", read))
    return out


def fetch_package_files(package: str, files: dict[str, str], folder: str) -> None:
    """Copies files out of a Debian package (apt-get download, dpkg -x)."""
    with tempfile.TemporaryDirectory(dir=folder) as tmp:
        subprocess.run(["apt-get", "download", package], cwd=tmp, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deb = next(f for f in os.listdir(tmp) if f.endswith(".deb"))
        subprocess.run(["dpkg", "-x", deb, "x"], cwd=tmp, check=True)
        for name, inside in files.items():
            shutil.copyfile(os.path.join(tmp, "x", inside), os.path.join(folder, name))


def data_folder(explicit: str | None = None) -> str:
    for c in ([explicit] if explicit else
              [os.path.join(HERE, "..", "..", "shared", "data"), "/work/shared/data"]):
        if c and os.path.isdir(c):
            return os.path.abspath(c)
    raise SystemExit("inputs.py: no shared data folder (give --data)")


def set_names() -> list[str]:
    return ["saureus", "contigs", "reads-1000", "reads-100000"] + [
        f"large-{n}" for n in (5, 10, 20, 40, 100)]


def make(name: str, cache: str, seed: int = DEFAULT_SEED, data: str | None = None) -> dict:
    """Makes set `name` in the cache when it is not there yet and returns its files:
    {'query': ..., 'text': ...} for pairs, {'records': ..., 'joined': ...} for the
    many-records sets."""
    if name == "saureus":
        paths = {k: os.path.join(cache, k) for k in SAUREUS_FILES}
        if not all(os.path.exists(p) for p in paths.values()):
            fetch_package_files(SAUREUS_PACKAGE, SAUREUS_FILES, cache)
        return {"query": paths["saureus_COL.fa.gz"], "text": paths["saureus_N315.fa.gz"]}
    folder = os.path.join(cache, f"{name}-seed{seed}")
    if name.startswith("large-"):
        mb = int(name.split("-")[1])
        out = {"query": os.path.join(folder, "query.fa"), "text": os.path.join(folder, "text.fa")}
        if not all(os.path.exists(p) for p in out.values()):
            os.makedirs(folder, exist_ok=True)
            rng = random.Random(f"{seed}:{name}")
            query, text, truth = large_pair(rng, mb * 1_000_000)
            write_fasta(out["query"], [("q1", query)])
            write_fasta(out["text"], [("t1", text)])
            with open(os.path.join(folder, "truth.tsv"), "w") as f:
                f.write("#q_start\tq_end\tt_start\tt_end\tstrand\tidentity\n")
                for row in truth:
                    f.write("\t".join(str(x) if not isinstance(x, float) else f"{x:.2f}"
                                      for x in row) + "\n")
        return out
    if name == "contigs" or name.startswith("reads-"):
        out = {"records": os.path.join(folder, "records.fa"), "joined": os.path.join(folder, "joined.fa")}
        if not all(os.path.exists(p) for p in out.values()):
            os.makedirs(folder, exist_ok=True)
            rng = random.Random(f"{seed}:{name}")
            genome = read_fasta(os.path.join(data_folder(data), "ecoli_DH1.fa.gz"))[0][1]
            records = (contigs(rng, genome) if name == "contigs"
                       else reads(rng, genome, int(name.split("-")[1])))
            write_fasta(out["records"], records)
            write_fasta(out["joined"], [(f"{name}_joined", b"".join(s for _, s in records))])
        return out
    raise ValueError(f"unknown input set {name}")


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description="Makes the inputs of the speed benchmarks.")
    ap.add_argument("sets", nargs="+", help="from " + ", ".join(set_names()))
    ap.add_argument("--cache", default=None)
    ap.add_argument("--seed", type=int, default=DEFAULT_SEED)
    ap.add_argument("--data", default=None, help="shared data folder (E. coli DH1)")
    args = ap.parse_args(argv)
    cache = cache_folder(args.cache)
    for name in args.sets:
        try:
            files = make(name, cache, args.seed, args.data)
        except ValueError as e:
            print(f"inputs.py: {e}", file=sys.stderr)
            return 1
        print(name, " ".join(f"{k}={v}" for k, v in files.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
