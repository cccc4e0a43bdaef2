#!/usr/bin/env python3
"""Checks of the benchmark harness (run: python3 bench/test_run_bench.py).

The output converters are checked on hand-made rows whose forward-strand intervals
were worked out by hand; the run machinery is checked with small stand-in programs
that fail, hang or print a fixed tabular listing, so no aligner is needed."""

import io
import os
import stat
import sys
import tempfile
import textwrap
import unittest
from contextlib import redirect_stderr, redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench as rb  # noqa: E402
import simulate as sim  # noqa: E402

I = rb.Interval


def write(folder, name, text, executable=False):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(textwrap.dedent(text))
    if executable:
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


class Converters(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def test_blast_tab_rows_of_both_strands(self):
        path = write(self.d, "b.tsv", """\
            # Fields: Query id, Subject id, % identity, alignment length, mismatches, gap openings, q. start, q. end, s. start, s. end, e-value, bit score
            q1\tt1\t90.00\t100\t10\t0\t11\t110\t201\t300\t1e-20\t150
            q1\tt2\t80.00\t50\t10\t0\t5\t54\t900\t851\t1e-5\t60

            q2\tt1\t80.00\t50\t10\t0\t60\t11\t851\t900\t1e-5\t60
            """)
        self.assertEqual(rb.parse_blast_tab(path), [
            I("q1", 11, 110, "t1", 201, 300, "+"),
            I("q1", 5, 54, "t2", 851, 900, "-"),
            I("q2", 11, 60, "t1", 851, 900, "-"),
        ])

    def test_lastz_reverse_query_coordinates_are_mapped_to_the_forward_strand(self):
        # Query of 3000 letters; its reverse strand positions 2001-2500 are the
        # forward positions 501-1000.
        path = write(self.d, "z.tsv", f"#{rb.LASTZ_FIELDS.replace(',', chr(9))}\n"
                     "tB\t+\t4400\t101\t500\tqq\t+\t3000\t2001\t2400\n"
                     "tA\t+\t5500\t3001\t3500\tqq\t-\t3000\t2001\t2500\n")
        self.assertEqual(rb.parse_lastz_general(path), [
            I("qq", 2001, 2400, "tB", 101, 500, "+"),
            I("qq", 501, 1000, "tA", 3001, 3500, "-"),
        ])

    def test_paf_is_zero_based_half_open(self):
        path = write(self.d, "m.paf", "qq\t3000\t500\t1000\t-\ttA\t5500\t3000\t3500\t480\t500\t60\n")
        self.assertEqual(rb.parse_paf(path), [I("qq", 501, 1000, "tA", 3001, 3500, "-")])

    def test_unreadable_rows_are_reported(self):
        for parser, row in ((rb.parse_blast_tab, "q\tt\t1\t2\t3\t4\tfive\t6\t7\t8\n"),
                            (rb.parse_lastz_general, "t\t+\t10\t1\n"),
                            (rb.parse_paf, "q\t10\n")):
            with self.subTest(parser=parser.__name__):
                path = write(self.d, "bad.txt", row)
                with self.assertRaises(rb.OutputError):
                    parser(path)


class Counting(unittest.TestCase):
    def test_union_of_intervals_per_record(self):
        spans = [("a", 1, 10), ("a", 5, 20), ("a", 21, 25), ("a", 30, 30), ("b", 1, 10), ("a", 2, 3)]
        self.assertEqual(rb.union_length(spans), 25 + 1 + 10)
        self.assertEqual(rb.union_length([]), 0)

    def test_recall_needs_half_of_the_pair_on_both_sequences_and_its_strand(self):
        truth = [sim.Planted("q1", 101, 200, "t1", 1001, 1100, "+", "55-65", 60.0),
                 sim.Planted("q1", 301, 400, "t2", 501, 600, "-", "55-65", 60.0),
                 sim.Planted("q2", 1, 100, "t1", 1, 100, "+", "85-95", 90.0)]
        alignments = [
            I("q1", 151, 260, "t1", 1051, 1160, "+"),   # exactly half of pair 1 on both: found
            I("q1", 301, 400, "t2", 551, 649, "-"),     # 50 of 100 text letters: found
            I("q2", 1, 100, "t1", 52, 100, "+"),        # 49 of 100 text letters: not found
            I("q2", 1, 100, "t1", 1, 100, "-"),         # wrong strand: off the pairs
            I("q1", 101, 200, "t2", 1001, 1100, "+"),   # wrong text record: off the pairs
            I("q1", 500, 600, "t1", 1, 100, "+"),       # nowhere near: off the pairs
        ]
        recall, off = rb.score_truth(alignments, truth)
        self.assertEqual(recall, {"55-65": (2, 2), "85-95": (0, 1)})
        self.assertEqual(off, 3)


DUNAL_ROWS = """\
# Fields: Query id, Subject id, %% identity, alignment length, mismatches, gap openings, q. start, q. end, s. start, s. end, e-value, bit score
q1\tt1\t100.00\t50\t0\t0\t1\t50\t101\t150\t1e-20\t99.1
q1\tt1\t100.00\t50\t0\t0\t41\t90\t300\t251\t1e-20\t99.1
"""


class Runs(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name
        self.q = write(self.d, "q.fa", ">q1\nACGT\n")
        self.t = write(self.d, "t.fa", ">t1\nACGT\n")

    def tearDown(self):
        self.tmp.cleanup()

    def run_fake(self, script, timeout=30):
        fake = write(self.d, "fake_dunal", "#!/bin/sh\n" + script, executable=True)
        return rb.run_once("dunal", self.q, self.t, os.path.join(self.d, "work"), fake, timeout)

    def test_a_working_binary_is_timed_and_its_listing_read(self):
        listing = write(self.d, "listing.tsv", DUNAL_ROWS.replace("%%", "%"))
        result, out, parser = self.run_fake(f'[ "$1 $2" = "-d 2" ] || exit 3\ncat {listing}\n'
                                            'echo "summary on stderr" >&2\n')
        self.assertEqual((result.status, result.detail), ("ok", ""))
        self.assertGreater(result.wall, 0)
        self.assertGreater(result.peak_kb, 0)
        alignments = parser(out)
        self.assertEqual(alignments[1], I("q1", 41, 90, "t1", 251, 300, "-"))
        self.assertEqual(rb.union_length((a.query, a.q_start, a.q_end) for a in alignments), 90)

    def test_a_silent_success_is_bad_output(self):
        result, out, parser = self.run_fake("exit 0\n")
        self.assertEqual(result.status, "ok")
        with self.assertRaisesRegex(rb.OutputError, "no '# Fields:' header line"):
            parser(out)

    def test_a_failing_binary_is_recorded_with_its_status_and_message(self):
        result, _, _ = self.run_fake('echo "* Error : no such file" >&2\nexit 1\n')
        self.assertEqual(result.status, "failed")
        self.assertEqual(result.detail, "fake_dunal: exit 1: * Error : no such file")

    def test_a_crash_is_recorded(self):
        result, _, _ = self.run_fake("kill -SEGV $$\n")
        self.assertEqual(result.status, "failed")
        self.assertEqual(result.detail, "fake_dunal: killed by signal 11")

    def test_a_hanging_binary_is_stopped(self):
        result, _, _ = self.run_fake("sleep 30\n", timeout=0.5)
        self.assertEqual(result.status, "timeout")
        self.assertLess(result.wall, 10)

    def test_the_report_records_a_failing_dunal_and_goes_on(self):
        fake = write(self.d, "fake_dunal", '#!/bin/sh\necho "* Error : not yet" >&2\nexit 1\n',
                     executable=True)
        report = os.path.join(self.d, "results.md")
        with redirect_stdout(io.StringIO()), redirect_stderr(io.StringIO()):
            rc = rb.main(["--tools", "dunal", "--sets", "simulated", "--runs", "2", "--no-install",
                          "--dunal", fake, "--output", report])
        self.assertEqual(rc, 0)
        with open(report) as f:
            text = f.read()
        self.assertIn("| dunal | failed | 0/2 |", text)
        self.assertIn("- dunal: fake_dunal: exit 1: * Error : not yet", text)
        self.assertIn("#### Recall on the planted pairs", text)
        self.assertTrue(os.path.exists(os.path.join(self.d, "results.json")))

    def test_a_missing_dunal_is_reported_as_missing(self):
        report = os.path.join(self.d, "results.md")
        with redirect_stdout(io.StringIO()), redirect_stderr(io.StringIO()):
            rb.main(["--tools", "dunal", "--sets", "simulated", "--runs", "1", "--no-install",
                     "--dunal", os.path.join(self.d, "nowhere"), "--output", report])
        with open(report) as f:
            self.assertIn("| dunal | missing | 0/1 |", f.read())


if __name__ == "__main__":
    unittest.main()
