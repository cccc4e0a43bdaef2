#!/usr/bin/env python3
"""Checks of the speed benchmarks' input generator (run: python3 bench/test_inputs.py).

The expected figures follow from the construction: a full-identity copy must be its
source, contigs must tile the genome, every read must be found at the place and on the
strand its name gives, and differences must come at the rate asked for."""

import gzip
import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import inputs  # noqa: E402


def differences(a: bytes, b: bytes) -> int:
    return sum(x != y for x, y in zip(a, b)) + abs(len(a) - len(b))


class Letters(unittest.TestCase):
    def test_gc_of_the_background_follows_the_table(self):
        rng = random.Random(1)
        for gc in (0.33, 0.40, 0.45, 0.50):
            with self.subTest(gc=gc):
                seq = inputs.background(rng, 400_000, gc)
                self.assertEqual(set(seq), set(b"ACGT"))
                self.assertAlmostEqual((seq.count(b"G") + seq.count(b"C")) / len(seq), gc, delta=0.004)

    def test_substitutions_come_at_the_rate_with_twice_as_many_transitions(self):
        rng = random.Random(2)
        source = inputs.background(rng, 300_000, 0.5)
        copy = inputs.mutate(rng, source, 85.0, indel_share=0.0)
        self.assertEqual(len(copy), len(source))
        ts = tv = 0
        for a, b in zip(source, copy):
            if a != b:
                if inputs.TRANSITION[a] == b:
                    ts += 1
                else:
                    tv += 1
        self.assertAlmostEqual((ts + tv) / len(source), 0.15, delta=0.004)
        self.assertAlmostEqual(ts / tv, 2.0, delta=0.1)

    def test_indels_change_the_length_and_keep_full_identity_exact(self):
        rng = random.Random(3)
        source = inputs.background(rng, 200_000, 0.45)
        self.assertEqual(inputs.mutate(rng, source, 100.0), source)
        copy = inputs.mutate(rng, source, 80.0, indel_share=0.5, indel_mean=2.0)
        self.assertNotEqual(len(copy), len(source))
        # Equal chances of insertion and deletion: the length barely moves.
        self.assertLess(abs(len(copy) - len(source)), len(source) * 0.01)


class Sets(unittest.TestCase):
    def test_large_pair_copies_sit_where_the_truth_says(self):
        rng = random.Random(4)
        query, text, truth = inputs.large_pair(rng, 300_000, segment_range=(1_000, 20_000),
                                               identity_range=(100.0, 100.0), copied=0.8)
        self.assertEqual(len(query), 300_000)
        self.assertEqual(len(text), 300_000)     # full identity: copies keep their length
        covered = 0
        for qs, qe, ts, te, strand, _ in truth:
            copy = text[ts - 1:te]
            if strand == "-":
                copy = inputs.reverse_complement(copy)
            self.assertEqual(copy, query[qs - 1:qe])
            covered += qe - qs + 1
        self.assertEqual({row[4] for row in truth}, {"+", "-"})
        self.assertTrue(0.6 < covered / len(query) < 0.95, covered)
        # Rearranged: the copies are not in query order.
        self.assertNotEqual([r[0] for r in truth], sorted(r[0] for r in truth))

    def test_contigs_tile_the_genome_within_their_bounds(self):
        rng = random.Random(5)
        genome = inputs.background(rng, 200_000, 0.5)
        for count, low, high in ((100, 500, 5000), (40, 500, 5000), (399, 500, 5000)):
            with self.subTest(count=count):
                pieces = inputs.contigs(rng, genome, count, low, high)
                self.assertEqual(len(pieces), count)
                self.assertEqual(b"".join(s for _, s in pieces), genome)
                self.assertTrue(all(low <= len(s) <= high for _, s in pieces))
        with self.assertRaises(ValueError):
            inputs.contigs(rng, genome, 30, 500, 5000)

    def test_reads_come_from_their_place_and_strand_with_about_one_percent_errors(self):
        rng = random.Random(6)
        genome = inputs.background(rng, 50_000, 0.5)
        reads = inputs.reads(rng, genome, 400)
        total = 0
        strands = set()
        for name, seq in reads:
            self.assertEqual(len(seq), 150)
            place = name.rsplit("_", 1)[1]
            start, strand = int(place[:-1]), place[-1]
            strands.add(strand)
            if strand == "-":
                seq = inputs.reverse_complement(seq)
            total += edit_distance_to_prefix(seq, genome[start - 1:start - 1 + 170])
        self.assertEqual(strands, {"+", "-"})
        # 1 % of 150 letters; an indel of mean length 2 differs in about 2 columns.
        self.assertAlmostEqual(total / len(reads), 1.5, delta=0.4)


def edit_distance_to_prefix(read: bytes, source: bytes, band: int = 8) -> int:
    """Fewest edits turning `read` into some prefix of `source` (banded)."""
    inf = 1 << 30
    prev = {j: j for j in range(0, band + 1)}
    for i in range(1, len(read) + 1):
        cur = {}
        for j in range(max(0, i - band), min(len(source), i + band) + 1):
            best = prev.get(j, inf) + 1
            if j:
                best = min(best, cur.get(j - 1, inf) + 1,
                           prev.get(j - 1, inf) + (read[i - 1] != source[j - 1]))
            cur[j] = best
        prev = cur
    return min(prev.values())


class Cache(unittest.TestCase):
    def test_sets_are_made_once_and_depend_on_the_seed_alone(self):
        with tempfile.TemporaryDirectory() as d:
            data = os.path.join(d, "data")
            os.makedirs(data)
            genome = inputs.background(random.Random(7), 40_000, 0.5)
            with gzip.open(os.path.join(data, "ecoli_DH1.fa.gz"), "wb") as f:
                f.write(b">dh1\n" + genome + b"\n")
            a = inputs.make("reads-1000", os.path.join(d, "a"), 11, data)
            b = inputs.make("reads-1000", os.path.join(d, "b"), 11, data)
            with open(a["records"], "rb") as fa, open(b["records"], "rb") as fb:
                self.assertEqual(fa.read(), fb.read())
            records = inputs.read_fasta(a["records"])
            joined = inputs.read_fasta(a["joined"])
            self.assertEqual(len(records), 1000)
            self.assertEqual(len(joined), 1)
            self.assertEqual(joined[0][1], b"".join(s for _, s in records))
            stamp = os.stat(a["records"]).st_mtime_ns
            self.assertEqual(inputs.make("reads-1000", os.path.join(d, "a"), 11, data), a)
            self.assertEqual(os.stat(a["records"]).st_mtime_ns, stamp)
            c = inputs.make("reads-1000", os.path.join(d, "c"), 12, data)
            self.assertNotEqual(inputs.read_fasta(c["records"]), records)
            with self.assertRaises(ValueError):
                inputs.make("nothing", d, 11, data)


if __name__ == "__main__":
    unittest.main()
