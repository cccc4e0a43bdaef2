#!/usr/bin/env python3
"""Checks of the speed benchmarks' harness (run: python3 bench/test_speed.py).

A stand-in dunal (a shell script that prints a fixed listing and summary) is run
through the per-core and records benchmarks, so no aligner and no real genome is
needed; the commands of the peers are checked as they would be run."""

import gzip
import io
import json
import os
import random
import stat
import sys
import tempfile
import textwrap
import unittest
from contextlib import redirect_stderr, redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import inputs  # noqa: E402
import speed  # noqa: E402

V = speed.Variant

SUMMARY = """\
  # keys removed     =   f:        0   r:        0   total:        3 
  -
  # single hit       =   f:     6096   r:      970   total:     7066 
  # chains built     =   f:       76   r:       38   total:      114 
  # align. tested    =   f:       76   r:       38   total:      114 
  # align. detected  =   f:        9   r:        5   total:       14 
  # grouping tests   =   f:       41   r:       15   total:       56 
  ----
  # keys removed     =   f:        0   r:        0   total:        0 
  # single hit       =   f:        0   r:        0   total:        0 
  # chains built     =   f:        0   r:        0   total:        0 
"""


class Variants(unittest.TestCase):
    def test_parse(self):
        for text, expected in (("dunal@1", V("dunal", 1)), ("blastn@10", V("blastn", 10)),
                               ("lastal", V("lastal", None)), ("minimap2-asm20@all", V("minimap2-asm20", None))):
            with self.subTest(text=text):
                self.assertEqual(V.parse(text), expected)
        for bad in ("bowtie@1", "dunal@0", "dunal@two", "dunal@-1"):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                V.parse(bad)

    def test_commands_are_pinned_and_given_their_threads(self):
        cases = (
            (V("dunal", 1), [["taskset", "-c", "0", "D", "-d", "2", "q", "t"]]),
            (V("dunal", None), [["D", "-d", "2", "q", "t"]]),
            (V("blastn", 4), [["taskset", "-c", "0-3", "makeblastdb", "-in", "t", "-dbtype", "nucl", "-out", "w/db"],
                              ["taskset", "-c", "0-3", "blastn", "-task", "blastn", "-query", "q", "-db", "w/db",
                               "-outfmt", "6", "-num_threads", "4", "-out", "w/out.txt"]]),
            (V("megablast", 1), [["taskset", "-c", "0", "makeblastdb", "-in", "t", "-dbtype", "nucl", "-out", "w/db"],
                                 ["taskset", "-c", "0", "blastn", "-query", "q", "-db", "w/db", "-outfmt", "6",
                                  "-num_threads", "1", "-out", "w/out.txt"]]),
            (V("lastal", 2), [["taskset", "-c", "0-1", "lastdb", "-P", "2", "w/db", "t"],
                              ["taskset", "-c", "0-1", "lastal", "-P", "2", "-f", "BlastTab", "w/db", "q"]]),
            (V("minimap2-asm5", 1), [["taskset", "-c", "0", "minimap2", "-t", "1", "-x", "asm5", "-c", "t", "q"]]),
        )
        for v, argvs in cases:
            with self.subTest(variant=v.label):
                steps, out = speed.plan(v, "q", "t", "w", "D")
                self.assertEqual([s.argv for s in steps], argvs)
                self.assertEqual(out, "w/out.txt")
                self.assertEqual([s.index for s in steps], [len(argvs) == 2, False][:len(argvs)])

    def test_counters_add_up_over_the_summary_blocks(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "stderr0.txt")
            with open(path, "w") as f:
                f.write(SUMMARY + SUMMARY.replace("7066", "100"))
            self.assertEqual(speed.dunal_counters(path), {
                "keys removed": 6, "single hit": 7166, "chains built": 228,
                "align tested": 228, "align detected": 28})
            self.assertEqual(speed.dunal_counters(os.path.join(d, "none.txt")), {})

    def test_thread_starts_are_counted_under_perf_stat(self):
        steps, _ = speed.plan(V("dunal", 2), "q", "t", "w", "D", count_tasks=True)
        self.assertEqual(steps[0].argv, ["taskset", "-c", "0-1", "perf", "stat", "-x", ",", "-e", "task:task_newtask",
                                         "-o", "w/tasks.csv", "--", "D", "-d", "2", "q", "t"])
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "tasks.csv")
            with open(path, "w") as f:
                f.write("# started on Fri Dec 25 15:32:12 2026\n\n16,,task:task_newtask,27345705,100.00,,\n")
            self.assertEqual(speed.tasks_started(path), 16)
            with open(path, "w") as f:
                f.write("<not supported>,,task:task_newtask,0,100.00,,\n")
            self.assertIsNone(speed.tasks_started(path))

    def test_memory_fit(self):
        a, b = speed.fit_line([10, 20, 40], [150, 250, 450])
        self.assertAlmostEqual(a, 50)
        self.assertAlmostEqual(b, 10)


class EndToEnd(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name
        self.data = os.path.join(self.d, "data")
        os.makedirs(self.data)
        rng = random.Random(8)
        for name in ("hpylori_G27", "hpylori_SJM180", "ecoli_MG1655", "ecoli_DH1"):
            with gzip.open(os.path.join(self.data, name + ".fa.gz"), "wb") as f:
                f.write(b">" + name.encode() + b"\n" + inputs.background(rng, 3000, 0.4) + b"\n")
        listing = os.path.join(self.d, "listing.tsv")
        with open(listing, "w") as f:
            f.write("# Fields: Query id, Subject id, % identity, alignment length, mismatches, gap openings, "
                    "q. start, q. end, s. start, s. end, e-value, bit score\n"
                    "q1\tt1\t100.00\t50\t0\t0\t1\t50\t101\t150\t1e-20\t99.1\n")
        summary = os.path.join(self.d, "summary.txt")
        with open(summary, "w") as f:
            f.write(SUMMARY)
        # Fails on a query with more than one record, as a stand-in for a tool that
        # cannot take the case: the harness must report it and go on.
        self.fake = os.path.join(self.d, "fake_dunal")
        with open(self.fake, "w") as f:
            f.write(textwrap.dedent(f"""\
                #!/bin/sh
                [ "$1 $2" = "-d 2" ] || exit 3
                if [ "$(grep -c '>' "$3")" -gt 1 ]; then echo "* Error : many" >&2; exit 1; fi
                cat {listing}
                cat {summary} >&2
                """))
        os.chmod(self.fake, os.stat(self.fake).st_mode | stat.S_IXUSR)

    def tearDown(self):
        self.tmp.cleanup()

    def run_speed(self, *args):
        out = os.path.join(self.d, "report.md")
        with redirect_stdout(io.StringIO()), redirect_stderr(io.StringIO()):
            rc = speed.main([*args, "--dunal", self.fake, "--data", self.data, "--cache",
                             os.path.join(self.d, "cache"), "--no-install", "--output", out, "--runs", "2"])
        self.assertEqual(rc, 0)
        with open(out) as f:
            report = f.read()
        with open(os.path.join(self.d, "report.json")) as f:
            raw = json.load(f)
        return report, raw

    def test_per_core_reports_every_variant_with_counters(self):
        report, raw = self.run_speed("per-core", "--pairs", "hpylori", "--variants", "dunal@1,dunal@all")
        self.assertIn("### hpylori (hpylori_G27.fa x hpylori_SJM180.fa, 3,000 x 3,000 letters)", report)
        self.assertRegex(report, r"\| dunal@1 \| 2/2 \| [0-9.]+ \| [0-9.]+ \| [0-9.]+ \| [0-9]+ \| 1 \|")
        self.assertIn("| dunal@all | 2/2 |", report)
        self.assertIn("7,066 seed hits, 114 chains built, 114 alignments tested, 14 kept (12.28 % of the chains)",
                      report)
        self.assertEqual([(r["variant"], r["run"]) for r in raw],
                         [("dunal@1", 1), ("dunal@all", 1), ("dunal@1", 2), ("dunal@all", 2)])

    def test_records_compare_with_the_joined_form_and_record_a_failure(self):
        report, raw = self.run_speed("records", "--cases", "reads1000-query", "--variants", "dunal@1")
        row = next(line for line in report.splitlines() if line.startswith("| reads1000-query | dunal@1 |"))
        cells = [c.strip() for c in row.strip("|").split("|")]
        self.assertEqual(cells[2], "-")            # the many-records run failed
        self.assertNotEqual(cells[3], "-")         # the one-record run did not
        self.assertIn("dunal@1: fake_dunal: exit 1: * Error : many", report)
        # A failed variant is not run again.
        self.assertEqual(sorted((r["set"], r["status"]) for r in raw),
                         [("reads1000-query-many", "failed"), ("reads1000-query-one", "ok"),
                          ("reads1000-query-one", "ok")])


if __name__ == "__main__":
    unittest.main()
