#!/usr/bin/env python3
"""Checks of the planted-homology simulator (run: python3 bench/test_simulate.py)."""

import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simulate as sim  # noqa: E402


def read_fasta(path):
    records, name, parts = [], None, []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(">"):
                if name is not None:
                    records.append((name, "".join(parts)))
                name, parts = line[1:], []
            else:
                parts.append(line)
    if name is not None:
        records.append((name, "".join(parts)))
    return records


class Simulation(unittest.TestCase):
    def setUp(self):
        self.args = dict(seed=7, query_lengths=[30000, 20000], text_lengths=[25000, 25000, 10000],
                         query_gc=0.4, text_gc=0.6, segments=40)

    def test_same_seed_same_set_other_seed_other_set(self):
        a = sim.simulate(**self.args)
        b = sim.simulate(**self.args)
        self.assertEqual(a, b)
        c = sim.simulate(**dict(self.args, seed=8))
        self.assertNotEqual(a[1], c[1])

    def test_truth_positions_hold_the_exact_copies_at_full_identity(self):
        # At 100 % identity the copy is the source itself, so the truth intervals
        # must cut out equal letters (or reverse complements on the '-' strand).
        query, text, planted = sim.simulate(**self.args, bands=((100, 100),))
        q = dict(query)
        t = dict(text)
        self.assertEqual(len(planted), 40)
        self.assertEqual({p.strand for p in planted}, {"+", "-"})
        for p in planted:
            source = q[p.query_record][p.q_start - 1:p.q_end]
            copy = t[p.text_record][p.t_start - 1:p.t_end]
            if p.strand == "-":
                copy = sim.reverse_complement(copy)
            self.assertEqual(copy, source, p)
            self.assertEqual(p.band, "100-100")
            self.assertEqual(p.identity, 100.0)

    def test_layout_lengths_gc_and_bands(self):
        query, text, planted = sim.simulate(**self.args)
        self.assertEqual([len(s) for _, s in query], [30000, 20000])
        for name, seq in text:
            inserted = sum(p.t_end - p.t_start + 1 for p in planted if p.text_record == name)
            background = {"t1": 25000, "t2": 25000, "t3": 10000}[name]
            self.assertEqual(len(seq), background + inserted)
        gc = lambda s: (s.count("G") + s.count("C")) / len(s)
        self.assertAlmostEqual(gc("".join(s for _, s in query)), 0.4, delta=0.01)
        # The text background (the letters outside the inserted copies) has its own GC.
        t1 = text[0][1]
        background = "".join(t1[s - 1:e] for s, e in self._gaps(planted, "t1", len(t1)))
        self.assertAlmostEqual(gc(background), 0.6, delta=0.02)
        by_record = {}
        for p in planted:
            self.assertTrue(50 <= p.q_end - p.q_start + 1 <= 2000)
            by_record.setdefault(p.query_record, []).append((p.q_start, p.q_end))
            low, high = map(int, p.band.split("-"))
            self.assertIn((low, high), sim.DEFAULT_BANDS)
            # The realised identity scatters around the drawn one, within a few points.
            self.assertTrue(low - 12 <= p.identity <= high + 8, p)
        for spans in by_record.values():
            spans.sort()
            for (_, e1), (s2, _) in zip(spans, spans[1:]):
                self.assertLess(e1, s2, "query sources overlap")
        # Text intervals of one record never overlap either.
        for name, _ in text:
            spans = sorted((p.t_start, p.t_end) for p in planted if p.text_record == name)
            for (_, e1), (s2, _) in zip(spans, spans[1:]):
                self.assertLess(e1, s2)

    @staticmethod
    def _gaps(planted, record, length):
        cursor = 1
        for s, e in sorted((p.t_start, p.t_end) for p in planted if p.text_record == record):
            yield cursor, s - 1
            cursor = e + 1
        yield cursor, length

    def test_impossible_layout_is_refused(self):
        with self.assertRaises(ValueError):
            sim.simulate(1, [100], [100], 0.5, 0.5, segments=3, min_len=50, max_len=60)


class Evolution(unittest.TestCase):
    def test_substitutions_have_the_rate_and_the_transition_bias(self):
        rng = random.Random(3)
        source = sim.random_background(rng, 200000, 0.5)
        ev = sim.evolve(rng, source, 80.0, indel_share=0.0)
        self.assertEqual(len(ev.seq), len(source))
        ts = tv = 0
        for a, b in zip(source, ev.seq):
            if a != b:
                if sim.TRANSITION[a] == b:
                    ts += 1
                else:
                    tv += 1
        self.assertAlmostEqual((ts + tv) / len(source), 0.20, delta=0.005)
        self.assertAlmostEqual(ts / tv, 2.0, delta=0.1)
        self.assertAlmostEqual(ev.identity, 80.0, delta=0.5)

    def test_indels_are_short_and_keep_the_identity_near_its_target(self):
        rng = random.Random(4)
        source = sim.random_background(rng, 100000, 0.5)
        ev = sim.evolve(rng, source, 70.0, indel_share=0.3, indel_mean=2.0)
        self.assertNotEqual(len(ev.seq), len(source))
        self.assertAlmostEqual(ev.identity, 70.0, delta=1.0)
        lengths = [sim.geometric(rng, 2.0) for _ in range(20000)]
        self.assertEqual(min(lengths), 1)
        self.assertAlmostEqual(sum(lengths) / len(lengths), 2.0, delta=0.05)
        self.assertAlmostEqual(lengths.count(1) / len(lengths), 0.5, delta=0.02)

    def test_full_identity_copies_exactly(self):
        rng = random.Random(5)
        source = sim.random_background(rng, 5000, 0.3)
        self.assertEqual(sim.evolve(rng, source, 100.0).seq, source)


class CommandLine(unittest.TestCase):
    def test_writes_fasta_and_truth_that_read_back(self):
        with tempfile.TemporaryDirectory() as d:
            rc = sim.main(["--out", d, "--seed", "11", "--query-lengths", "8000",
                           "--text-lengths", "6000,6000", "--segments", "5"])
            self.assertEqual(rc, 0)
            query = read_fasta(os.path.join(d, "query.fa"))
            text = read_fasta(os.path.join(d, "text.fa"))
            self.assertEqual([n for n, _ in query], ["q1"])
            self.assertEqual([n for n, _ in text], ["t1", "t2"])
            self.assertEqual(len(query[0][1]), 8000)
            with open(os.path.join(d, "truth.tsv")) as f:
                self.assertEqual(f.readline().rstrip("\n"), sim.TRUTH_HEADER)
            truth = sim.read_truth(os.path.join(d, "truth.tsv"))
            self.assertEqual(len(truth), 5)
            _, _, planted = sim.simulate(11, [8000], [6000, 6000], 0.42, 0.42, 5)
            self.assertEqual([p.row() for p in truth], [p.row() for p in planted])


if __name__ == "__main__":
    unittest.main()
