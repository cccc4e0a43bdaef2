#!/usr/bin/env python3
"""Benchmark of dunal against peer aligners on real pairs and a simulated set.

Every tool runs on one thread where it has the choice, several times per data set,
under /usr/bin/time -v. For each tool and data set the harness reports the wall
time (median over the runs, taken by the harness's own monotonic clock around the
timed process), user time and peak resident memory (from /usr/bin/time -v), the
number of alignments, the distinct query bases aligned (union of the query
intervals), the distinct text bases aligned, and the ratio of the tool's wall time
to dunal's in the same benchmark run. On the simulated set it reports the recall
per identity band: a planted pair counts as found when one alignment on its strand,
between its two records, covers at least half of it on both sequences; and the
number of alignments that overlap no planted pair on their strand.

All outputs are converted to one interval form before counting:
(query record, q start, q end, text record, t start, t end, strand), 1-based,
inclusive, forward-strand positions on both sequences.

A tool that is missing, exits with a failure, runs out of time or writes an output
that cannot be read is recorded with that status; the benchmark carries on.

Usage: python3 bench/run_bench.py [--quick] [--runs N] [--tools a,b] [--sets a,b]
"""

from __future__ import annotations

import argparse
import gzip
import json
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import simulate  # noqa: E402

TIME = "/usr/bin/time"

# Real pairs of the shared data folder: (set name, query file, text file).
REAL_SETS = [
    ("dwv-vdv1", "dwv.fa", "vdv1.fa", "small"),
    ("pseudocat-pseudopig", "pseudocat.fa", "pseudopig.fa", "small"),
    ("hpylori", "hpylori_G27.fa.gz", "hpylori_SJM180.fa.gz", "large"),
    ("ecoli", "ecoli_MG1655.fa.gz", "ecoli_DH1.fa.gz", "large"),
]
SIM_SET = "simulated"

DEFAULT_TOOLS = ["dunal", "dunal-2cpu", "blastn", "megablast", "lastz", "lastal"]
OPTIONAL_TOOLS = ["minimap2"]

# Debian package that provides each command a peer needs.
PACKAGES = {
    "blastn": "ncbi-blast+", "makeblastdb": "ncbi-blast+",
    "lastz": "lastz",
    "lastal": "last-align", "lastdb": "last-align",
    "minimap2": "minimap2",
    TIME: "time", "taskset": "util-linux",
}
COMMANDS = {
    "dunal": [], "dunal-2cpu": ["taskset"], "blastn": ["makeblastdb", "blastn"], "megablast": ["makeblastdb", "blastn"],
    "lastz": ["lastz"], "lastal": ["lastdb", "lastal"], "minimap2": ["minimap2"],
}


# ----------------------------------------------------------------------------
# Alignments in the common interval form
# ----------------------------------------------------------------------------

@dataclass(frozen=True)
class Interval:
    query: str
    q_start: int
    q_end: int
    text: str
    t_start: int
    t_end: int
    strand: str


class OutputError(Exception):
    pass


def parse_blast_tab(path: str) -> list[Interval]:
    """BLAST-like tabular rows (query, subject, ..., q start, q end, s start, s end, ...).

    The strand is '-' when exactly one of the two coordinate pairs descends; both
    pairs are then put in ascending order."""
    out = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            c = line.rstrip("\n").split("\t")
            try:
                qs, qe, ss, se = (int(x) for x in c[6:10])
            except (ValueError, IndexError):
                raise OutputError(f"{os.path.basename(path)} line {number}: not a tabular row")
            strand = "-" if (qs > qe) != (ss > se) else "+"
            out.append(Interval(c[0], min(qs, qe), max(qs, qe), c[1], min(ss, se), max(ss, se), strand))
    return out


def parse_dunal_tab(path: str) -> list[Interval]:
    """dunal -d 2: the BLAST-like rows after a '# Fields:' header line, which every
    listing starts with (even an empty one), so a run that wrote nothing is caught."""
    with open(path) as f:
        first = f.readline()
    if not first.startswith("# Fields:"):
        raise OutputError(f"{os.path.basename(path)}: no '# Fields:' header line"
                          + (" (empty listing)" if not first else ""))
    return parse_blast_tab(path)


LASTZ_FIELDS = "name1,strand1,size1,start1,end1,name2,strand2,size2,start2,end2"


def parse_lastz_general(path: str) -> list[Interval]:
    """lastz --format=general with LASTZ_FIELDS; sequence 1 is the text (target),
    sequence 2 the query. start/end are 1-based inclusive, and on the '-' strand of
    the query they count on its reverse complement, so they are mapped back."""
    out = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            c = line.rstrip("\n").split("\t")
            try:
                name1, strand1, _, s1, e1, name2, strand2, size2, s2, e2 = c[:10]
                s1, e1, size2, s2, e2 = int(s1), int(e1), int(size2), int(s2), int(e2)
            except ValueError:
                raise OutputError(f"{os.path.basename(path)} line {number}: not a general row")
            if strand2 == "-":
                s2, e2 = size2 - e2 + 1, size2 - s2 + 1
            strand = "-" if strand1 != strand2 else "+"
            out.append(Interval(name2, s2, e2, name1, s1, e1, strand))
    return out


def parse_paf(path: str) -> list[Interval]:
    """PAF: 0-based half-open forward coordinates on both sequences."""
    out = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            if not line.strip():
                continue
            c = line.split("\t")
            try:
                out.append(Interval(c[0], int(c[2]) + 1, int(c[3]), c[5], int(c[7]) + 1, int(c[8]),
                                    c[4]))
            except (ValueError, IndexError):
                raise OutputError(f"{os.path.basename(path)} line {number}: not a PAF row")
    return out


def union_length(intervals) -> int:
    """Distinct positions covered by (record, start, end) intervals, inclusive."""
    total = 0
    by_record: dict[str, list[tuple[int, int]]] = {}
    for record, s, e in intervals:
        by_record.setdefault(record, []).append((s, e))
    for spans in by_record.values():
        spans.sort()
        cur_s, cur_e = spans[0]
        for s, e in spans[1:]:
            if s > cur_e + 1:
                total += cur_e - cur_s + 1
                cur_s, cur_e = s, e
            else:
                cur_e = max(cur_e, e)
        total += cur_e - cur_s + 1
    return total


def overlap(a1: int, a2: int, b1: int, b2: int) -> int:
    return max(0, min(a2, b2) - max(a1, b1) + 1)


def score_truth(alignments: list[Interval], truth) -> tuple[dict[str, tuple[int, int]], int]:
    """Recall per identity band and the number of alignments touching no planted pair."""
    groups: dict[tuple[str, str, str], list[Interval]] = {}
    for a in alignments:
        groups.setdefault((a.query, a.text, a.strand), []).append(a)
    recall: dict[str, list[int]] = {}
    for p in truth:
        found_total = recall.setdefault(p.band, [0, 0])
        found_total[1] += 1
        q_half = (p.q_end - p.q_start + 1) / 2
        t_half = (p.t_end - p.t_start + 1) / 2
        for a in groups.get((p.query_record, p.text_record, p.strand), ()):
            if (overlap(a.q_start, a.q_end, p.q_start, p.q_end) >= q_half
                    and overlap(a.t_start, a.t_end, p.t_start, p.t_end) >= t_half):
                found_total[0] += 1
                break
    planted: dict[tuple[str, str, str], list] = {}
    for p in truth:
        planted.setdefault((p.query_record, p.text_record, p.strand), []).append(p)
    off = 0
    for a in alignments:
        if not any(overlap(a.q_start, a.q_end, p.q_start, p.q_end) > 0
                   and overlap(a.t_start, a.t_end, p.t_start, p.t_end) > 0
                   for p in planted.get((a.query, a.text, a.strand), ())):
            off += 1
    return {band: (f, t) for band, (f, t) in recall.items()}, off


# ----------------------------------------------------------------------------
# Tools
# ----------------------------------------------------------------------------

@dataclass
class Step:
    argv: list[str]
    stdout: str | None = None   # file receiving standard output
    index: bool = False          # preparation of the text (database, index)


def tool_plan(tool: str, query: str, text: str, work: str, dunal: str):
    """The steps of one run, the output file and its parser."""
    out = os.path.join(work, "out.txt")
    db = os.path.join(work, "db")
    if tool == "dunal":
        return [Step([dunal, "-d", "2", query, text], stdout=out)], out, parse_dunal_tab
    if tool == "dunal-2cpu":  # dunal held to two processors, as on a small machine
        return [Step(["taskset", "-c", "0,1", dunal, "-d", "2", query, text], stdout=out)], out, parse_dunal_tab
    if tool in ("blastn", "megablast"):
        task = ["-task", "blastn"] if tool == "blastn" else []
        return [Step(["makeblastdb", "-in", text, "-dbtype", "nucl", "-out", db], index=True,
                     stdout=os.path.join(work, "makeblastdb.log")),
                Step(["blastn", *task, "-query", query, "-db", db, "-outfmt", "6",
                      "-num_threads", "1", "-out", out])], out, parse_blast_tab
    if tool == "lastz":
        return [Step(["lastz", f"{text}[multiple]", query, f"--format=general:{LASTZ_FIELDS}"],
                     stdout=out)], out, parse_lastz_general
    if tool == "lastal":
        return [Step(["lastdb", "-P", "1", db, text], index=True),
                Step(["lastal", "-P", "1", "-f", "BlastTab", db, query], stdout=out)], out, parse_blast_tab
    if tool == "minimap2":
        return [Step(["minimap2", "-t", "1", "-c", text, query], stdout=out)], out, parse_paf
    raise ValueError(f"unknown tool {tool}")


@dataclass
class RunResult:
    status: str = "ok"
    detail: str = ""
    wall: float = 0.0
    index_wall: float = 0.0
    user: float = 0.0
    system: float = 0.0
    peak_kb: int = 0


def parse_time_v(path: str) -> dict[str, float]:
    values = {}
    try:
        with open(path) as f:
            for line in f:
                key, _, value = line.strip().rpartition(": ")
                values[key] = value
    except OSError:
        return {}
    out = {}
    for key, name in (("User time (seconds)", "user"), ("System time (seconds)", "system"),
                      ("Maximum resident set size (kbytes)", "peak_kb")):
        try:
            out[name] = float(values[key])
        except (KeyError, ValueError):
            pass
    return out


def tail(path: str, lines: int = 3) -> str:
    try:
        with open(path, errors="replace") as f:
            text = [ln.rstrip() for ln in f if ln.strip()]
    except OSError:
        return ""
    # /usr/bin/time's own report follows the tool's messages; leave it out.
    text = [ln for ln in text if not ln.startswith("\t") and not ln.startswith("Command ")]
    return " | ".join(text[-lines:])[:300]


def run_once(tool: str, query: str, text: str, work: str, dunal: str, timeout: float):
    """One timed run; returns (RunResult, output path, parser)."""
    os.makedirs(work, exist_ok=True)
    steps, out, parser = tool_plan(tool, query, text, work, dunal)
    return run_steps(steps, work, timeout), out, parser


def run_steps(steps: list[Step], work: str, timeout: float) -> RunResult:
    """Runs the steps in turn under /usr/bin/time -v, each in a process group of its
    own; wall, user, system and index times add up over the steps, the peak is the
    largest. The standard error of step k is kept in work/stderr{k}.txt."""
    os.makedirs(work, exist_ok=True)
    result = RunResult()
    for k, step in enumerate(steps):
        tfile = os.path.join(work, f"time{k}.txt")
        efile = os.path.join(work, f"stderr{k}.txt")
        stdout = open(step.stdout, "w") if step.stdout else subprocess.DEVNULL
        with open(efile, "w") as err:
            start = time.monotonic()
            try:
                proc = subprocess.Popen([TIME, "-v", "-o", tfile, *step.argv], stdout=stdout,
                                        stderr=err, cwd=work, start_new_session=True)
            except OSError as e:
                result.status, result.detail = "failed", f"cannot start: {e}"
                break
            finally:
                if step.stdout:
                    stdout.close()
            try:
                rc = proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)   # the group this run started
                proc.wait()
                rc = None
            except BaseException:
                # Interrupted or terminated: the timed tool must not outlive the harness.
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
                raise
            elapsed = time.monotonic() - start
        result.wall += elapsed
        if step.index:
            result.index_wall += elapsed
        tv = parse_time_v(tfile)
        result.user += tv.get("user", 0.0)
        result.system += tv.get("system", 0.0)
        result.peak_kb = max(result.peak_kb, int(tv.get("peak_kb", 0)))
        # The program itself, not the taskset that holds it to its processors.
        held = step.argv[0] == "taskset" and len(step.argv) > 3
        name = os.path.basename(step.argv[3] if held else step.argv[0])
        if rc is None:
            result.status, result.detail = "timeout", f"{name} stopped after {timeout:g} s"
            break
        if rc != 0:
            why = f"exit {rc}"
            try:
                with open(tfile) as f:
                    m = re.match(r"Command terminated by signal (\d+)", f.readline())
                if m:
                    why = f"killed by signal {m.group(1)}"
            except OSError:
                pass
            result.status = "failed"
            result.detail = f"{name}: {why}" + (f": {tail(efile)}" if tail(efile) else "")
            break
    return result


@dataclass
class ToolSummary:
    tool: str
    runs: list[RunResult] = field(default_factory=list)
    status: str = "ok"
    detail: str = ""
    alignments: int | None = None
    query_bases: int | None = None
    text_bases: int | None = None
    recall: dict | None = None
    off_target: int | None = None

    def ok_runs(self):
        return [r for r in self.runs if r.status == "ok"]

    def median(self, attr):
        values = [getattr(r, attr) for r in self.ok_runs()]
        return statistics.median(values) if values else None


# ----------------------------------------------------------------------------
# Set-up
# ----------------------------------------------------------------------------

def find_dunal(explicit: str | None) -> str | None:
    candidates = [explicit] if explicit else [os.path.join(REPO, "build", "dunal"), shutil.which("dunal")]
    for c in candidates:
        if c and os.path.isfile(c) and os.access(c, os.X_OK):
            return os.path.abspath(c)
    return None


def ensure_peers(tools, allow_install: bool, log) -> None:
    """Installs the Debian packages of missing peer commands, when running as root."""
    wanted = [TIME] + [c for t in tools for c in COMMANDS.get(t, [])]
    missing = sorted({PACKAGES[c] for c in wanted
                      if (not os.access(c, os.X_OK) if c.startswith("/") else shutil.which(c) is None)})
    if not missing:
        return
    if not allow_install:
        log(f"missing packages, not installed (--no-install): {' '.join(missing)}")
        return
    if os.geteuid() != 0:
        log(f"missing packages, not root so not installed: {' '.join(missing)}")
        return
    log(f"installing from Debian: {' '.join(missing)}")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    cmd = ["apt-get", "install", "-y", *missing]
    if subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL).returncode != 0:
        subprocess.run(["apt-get", "update"], env=env, stdout=subprocess.DEVNULL)
        if subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL).returncode != 0:
            log("apt-get install failed; the tools still missing are reported as missing")


def missing_commands(tool: str, dunal: str | None) -> list[str]:
    if tool == "dunal":
        return [] if dunal else ["dunal"]
    if tool == "dunal-2cpu":
        return ([] if dunal else ["dunal"]) + ([] if shutil.which("taskset") else ["taskset"])
    return [c for c in COMMANDS[tool] if shutil.which(c) is None]


def version_of(tool: str, dunal: str | None) -> str:
    argv = {"dunal": [dunal, "-v"] if dunal else None, "dunal-2cpu": [dunal, "-v"] if dunal else None,
            "blastn": ["blastn", "-version"],
            "megablast": ["blastn", "-version"], "lastz": ["lastz", "--version"],
            "lastal": ["lastal", "--version"], "minimap2": ["minimap2", "--version"]}[tool]
    if not argv or shutil.which(argv[0]) is None and not os.path.isfile(argv[0]):
        return "not found"
    try:
        p = subprocess.run(argv, capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"
    text = (p.stdout or p.stderr).strip().splitlines()
    return text[0].strip() if text else f"exit {p.returncode}"


def find_data(explicit: str | None) -> str:
    for c in ([explicit] if explicit else
              [os.path.join(REPO, "..", "shared", "data"), "/work/shared/data"]):
        if c and os.path.isdir(c):
            return os.path.abspath(c)
    raise SystemExit("run_bench.py: no data folder (give --data)")


def plain_copy(path: str, tmp: str) -> str:
    """Path of an uncompressed FASTA for `path` (a .gz is decompressed into tmp)."""
    if not path.endswith(".gz"):
        return path
    out = os.path.join(tmp, os.path.basename(path)[:-3])
    if not os.path.exists(out):
        with gzip.open(path, "rb") as src, open(out, "wb") as dst:
            shutil.copyfileobj(src, dst)
    return out


# ----------------------------------------------------------------------------
# Report
# ----------------------------------------------------------------------------

def fmt_s(x):
    return "-" if x is None else (f"{x:.3f}" if x < 10 else f"{x:.1f}")


def fmt_int(x):
    return "-" if x is None else f"{x:,}"


def set_table(name: str, summaries: list[ToolSummary], runs: int) -> list[str]:
    lines = [f"### {name}", "",
             "| tool | status | runs ok | wall s (median) | of which index s | user s | peak MB "
             "| alignments | query bp aligned | text bp aligned | wall / dunal wall |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    dunal = next((s for s in summaries if s.tool == "dunal"), None)
    dunal_wall = dunal.median("wall") if dunal and dunal.status == "ok" else None
    notes = []
    for s in summaries:
        wall = s.median("wall")
        if s.tool == "dunal":
            ratio = "1" if dunal_wall else "-"
        elif wall is not None and dunal_wall:
            ratio = f"{wall / dunal_wall:.2f}"
        else:
            ratio = "n/a (dunal did not run)" if dunal is not None else "-"
        peak = max((r.peak_kb for r in s.ok_runs()), default=None)
        lines.append(
            f"| {s.tool} | {s.status} | {len(s.ok_runs())}/{runs} | {fmt_s(wall)} | "
            f"{fmt_s(s.median('index_wall')) if s.median('index_wall') else '-'} | "
            f"{fmt_s(s.median('user'))} | {'-' if peak is None else f'{peak / 1024:.1f}'} | "
            f"{fmt_int(s.alignments)} | {fmt_int(s.query_bases)} | {fmt_int(s.text_bases)} | {ratio} |")
        if s.detail:
            notes.append(f"- {s.tool}: {s.detail}")
    lines.append("")
    if notes:
        lines += notes + [""]
    return lines


def recall_table(summaries: list[ToolSummary], truth) -> list[str]:
    bands = sorted({p.band for p in truth}, key=lambda b: float(b.split("-")[0]))
    totals = {b: sum(1 for p in truth if p.band == b) for b in bands}
    head = " | ".join(f"{b} % ({totals[b]})" for b in bands)
    lines = ["#### Recall on the planted pairs", "",
             f"| tool | {head} | all ({len(truth)}) | alignments off planted pairs |",
             "|---|" + "---|" * (len(bands) + 2)]
    for s in summaries:
        if s.recall is None:
            lines.append(f"| {s.tool} | " + " | ".join("-" for _ in bands) + " | - | - |")
            continue
        cells = []
        found_all = 0
        for b in bands:
            f, t = s.recall.get(b, (0, totals[b]))
            found_all += f
            cells.append(f"{f} ({100 * f / t:.0f} %)" if t else "-")
        lines.append(f"| {s.tool} | " + " | ".join(cells) +
                     f" | {found_all} ({100 * found_all / len(truth):.0f} %) | {fmt_int(s.off_target)} |")
    lines += ["", "A planted pair is found when one alignment on its strand, between its two "
              "records, covers at least half of it on both sequences. An alignment is off the "
              "planted pairs when it overlaps none of them on both sequences on its strand.", ""]
    return lines


# ----------------------------------------------------------------------------
# Main
# ----------------------------------------------------------------------------

def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description="Benchmark dunal against peer aligners.")
    ap.add_argument("--quick", action="store_true", help="1 run, small pairs and the simulated set only")
    ap.add_argument("--runs", type=int, default=None, help="runs per tool and set (default 3, quick 1)")
    ap.add_argument("--tools", default=",".join(DEFAULT_TOOLS),
                    help=f"comma-separated, from {','.join(DEFAULT_TOOLS + OPTIONAL_TOOLS)}")
    ap.add_argument("--sets", default=None,
                    help="comma-separated, from " + ",".join([s[0] for s in REAL_SETS] + [SIM_SET]))
    ap.add_argument("--dunal", default=None, help="dunal binary (default: build/dunal, then PATH)")
    ap.add_argument("--data", default=None, help="folder of the real pairs (default: ../shared/data)")
    ap.add_argument("--output", default=os.path.join(HERE, "results.md"), help="Markdown report")
    ap.add_argument("--timeout", type=float, default=7200, help="seconds per tool run")
    ap.add_argument("--sim-seed", type=int, default=20261222)
    ap.add_argument("--no-install", action="store_true", help="never call apt-get")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    args = ap.parse_args(argv)

    runs = args.runs if args.runs is not None else (1 if args.quick else 3)
    if runs < 1:
        ap.error("--runs must be at least 1")
    tools = [t for t in args.tools.split(",") if t]
    for t in tools:
        if t not in DEFAULT_TOOLS + OPTIONAL_TOOLS:
            ap.error(f"unknown tool {t}")
    all_sets = [s[0] for s in REAL_SETS] + [SIM_SET]
    if args.sets:
        sets = [s for s in args.sets.split(",") if s]
        for s in sets:
            if s not in all_sets:
                ap.error(f"unknown set {s}")
    else:
        sets = [s[0] for s in REAL_SETS if not args.quick or s[3] == "small"] + [SIM_SET]

    def log(msg):
        print(f"[bench] {msg}", file=sys.stderr, flush=True)

    def terminated(signum, _frame):
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, terminated)

    ensure_peers([t for t in tools if t != "dunal"], not args.no_install, log)
    if not os.access(TIME, os.X_OK):
        log(f"{TIME} is missing (Debian package time); cannot measure")
        return 1
    dunal = find_dunal(args.dunal)
    if any(t.startswith("dunal") for t in tools) and not dunal:
        where = args.dunal or "build/dunal or PATH"
        log(f"no dunal binary found ({where}); dunal is reported as missing")

    tmp = tempfile.mkdtemp(prefix="dunal-bench-")
    try:
        return bench(args, tools, sets, runs, dunal, tmp, log)
    finally:
        if args.keep:
            log(f"work folder kept: {tmp}")
        else:
            shutil.rmtree(tmp, ignore_errors=True)


def bench(args, tools, sets, runs, dunal, tmp, log) -> int:
    data = None
    pairs = {}
    truth = None
    for name in sets:
        if name == SIM_SET:
            sim_dir = os.path.join(tmp, "sim")
            with open(os.devnull, "w") as quiet:
                old, sys.stdout = sys.stdout, quiet
                try:
                    simulate.main(["--out", sim_dir, "--seed", str(args.sim_seed)])
                finally:
                    sys.stdout = old
            pairs[name] = (os.path.join(sim_dir, "query.fa"), os.path.join(sim_dir, "text.fa"))
            truth = simulate.read_truth(os.path.join(sim_dir, "truth.tsv"))
        else:
            data = data or find_data(args.data)
            _, q, t, _ = next(s for s in REAL_SETS if s[0] == name)
            pairs[name] = (plain_copy(os.path.join(data, q), tmp), plain_copy(os.path.join(data, t), tmp))

    summaries: dict[str, list[ToolSummary]] = {n: [ToolSummary(t) for t in tools] for n in sets}
    for name in sets:
        for s in summaries[name]:
            miss = missing_commands(s.tool, dunal)
            if miss == ["dunal"]:
                s.status, s.detail = "missing", f"no executable at {args.dunal or 'build/dunal or on PATH'}"
            elif miss:
                s.status, s.detail = "missing", "command not found: " + ", ".join(miss)

    # Repetitions interleave the tools, so that a drift of the machine load spreads over all.
    for name in sets:
        query, text = pairs[name]
        for rep in range(runs):
            for s in summaries[name]:
                if s.status == "missing":
                    continue
                work = os.path.join(tmp, "runs", name, s.tool, str(rep))
                log(f"{name}: {s.tool} run {rep + 1}/{runs}")
                result, out, parser = run_once(s.tool, query, text, work, dunal, args.timeout)
                s.runs.append(result)
                if result.status != "ok":
                    s.status, s.detail = result.status, result.detail
                    log(f"{name}: {s.tool} {result.status}: {result.detail}")
                    continue
                try:
                    alignments = parser(out)
                except (OSError, OutputError) as e:
                    result.status = "bad output"
                    s.status, s.detail = result.status, str(e)
                    log(f"{name}: {s.tool} bad output: {e}")
                    continue
                s.alignments = len(alignments)
                s.query_bases = union_length((a.query, a.q_start, a.q_end) for a in alignments)
                s.text_bases = union_length((a.text, a.t_start, a.t_end) for a in alignments)
                if name == SIM_SET:
                    s.recall, s.off_target = score_truth(alignments, truth)
        for s in summaries[name]:
            if s.status not in ("ok", "missing") and s.ok_runs():
                s.status = f"{len(s.ok_runs())} ok, last {s.status}"

    lines = ["# Benchmark results", "",
             f"Date: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; host: {platform.node()}, "
             f"{os.cpu_count()} processors; {runs} run(s) per tool and set; mode: "
             f"{'quick' if args.quick else 'full'}.", "",
             "Wall time is the median over the runs (harness clock around the timed process, "
             "index or database steps included); user time is the median from /usr/bin/time -v; "
             "peak memory the largest resident set of any step. Peers run on one thread; dunal "
             "searches the two strands in two threads of its own and shares chain processing with "
             "up to 8 threads per strand (as many as the processors allow); dunal-2cpu is the same "
             "binary held to two processors with taskset, as on a small machine.", "",
             "| tool | command | version |", "|---|---|---|"]
    demo = {"dunal": "dunal -d 2 Q T", "dunal-2cpu": "taskset -c 0,1 dunal -d 2 Q T", "blastn": "makeblastdb; blastn -task blastn -outfmt 6 -num_threads 1",
            "megablast": "makeblastdb; blastn -outfmt 6 -num_threads 1 (megablast)",
            "lastz": f"lastz T[multiple] Q --format=general:...",
            "lastal": "lastdb -P 1; lastal -P 1 -f BlastTab", "minimap2": "minimap2 -t 1 -c T Q"}
    for t in tools:
        lines.append(f"| {t} | `{demo[t]}` | {version_of(t, dunal)} |")
    lines.append("")
    for name in sets:
        q, t = pairs[name]
        lines += set_table(f"{name} ({os.path.basename(q)} vs {os.path.basename(t)})",
                           summaries[name], runs)
        if name == SIM_SET:
            lines += [f"Simulated with bench/simulate.py, seed {args.sim_seed}, default layout.", ""]
            lines += recall_table(summaries[name], truth)
    report = "\n".join(lines) + "\n"
    print(report)
    with open(args.output, "w") as f:
        f.write(report)
    raw = {n: [{"tool": s.tool, "status": s.status, "detail": s.detail, "alignments": s.alignments,
                "query_bases": s.query_bases, "text_bases": s.text_bases, "recall": s.recall,
                "off_target": s.off_target, "runs": [r.__dict__ for r in s.runs]}
               for s in summaries[n]] for n in sets}
    with open(os.path.splitext(args.output)[0] + ".json", "w") as f:
        json.dump(raw, f, indent=1)
    log(f"report written to {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
