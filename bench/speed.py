#!/usr/bin/env python3
"""Speed benchmarks of dunal against its peers, processor by processor.

    python3 bench/speed.py per-core   bacterial pairs (H. pylori, E. coli, S. aureus):
                                      dunal on 1, 2, 4 and 10 processors beside blastn
                                      -task blastn, megablast, lastal and minimap2
    python3 bench/speed.py growth     simulated pairs of 5, 10, 20 and 40 Mb a side
                                      (--sizes 5,10,20,40,100): CPU per doubling,
                                      processors busy, peak memory and bytes per letter
    python3 bench/speed.py records    many records against the same letters in one
                                      record, on either side (contigs and reads)

Every run is one "variant" TOOL@CPUS: the command is held to processors 0..CPUS-1 with
taskset (CPUS = "all": not held) and a peer is given CPUS threads (blastn -num_threads,
lastdb/lastal -P, minimap2 -t). The variants of a set run in turn within each
repetition, so a change of the machine's load spreads over all of them; figures are
medians over the repetitions: wall (the harness's clock, index steps included), CPU
(user + system, /usr/bin/time -v), processors busy (CPU / wall) and peak resident
memory. dunal's counters (seed hits, chains built, alignments tested and kept)
are read from its summary. The load average (uptime) is recorded before and after each
set. Inputs come from bench/inputs.py's cache. The report (Markdown) is printed and
written to --output, the raw figures to a .json file beside it.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import platform
import re
import shutil
import statistics
import sys
import tempfile
import time
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import inputs  # noqa: E402
import run_bench as rb  # noqa: E402

PEERS = ("blastn", "megablast", "lastal", "minimap2", "minimap2-asm5", "minimap2-asm20")
TOOLS = ("dunal",) + PEERS

# The bacterial pairs: name -> (query, text), in the shared data folder or the cache.
PAIRS = {
    "hpylori": ("data:hpylori_G27.fa.gz", "data:hpylori_SJM180.fa.gz"),
    "ecoli": ("data:ecoli_MG1655.fa.gz", "data:ecoli_DH1.fa.gz"),
    "saureus": ("saureus:query", "saureus:text"),
}

# Many-records cases: name -> (query, text); "X:records" is replaced by "X:joined" in
# the one-record form of the case.
RECORD_CASES = {
    "contigs-text": ("data:ecoli_MG1655.fa.gz", "contigs:records"),
    "reads100k-text": ("data:ecoli_MG1655.fa.gz", "reads-100000:records"),
    "reads1000-query": ("reads-1000:records", "data:ecoli_MG1655.fa.gz"),
    "contigs-query": ("contigs:records", "data:ecoli_MG1655.fa.gz"),
    "reads100k-query": ("reads-100000:records", "data:ecoli_MG1655.fa.gz"),
}
DEFAULT_RECORD_CASES = ["contigs-text", "reads100k-text", "reads1000-query", "contigs-query"]


@dataclass(frozen=True)
class Variant:
    tool: str
    cpus: int | None    # None: every processor the harness may use

    @staticmethod
    def parse(text: str) -> "Variant":
        tool, _, cpus = text.partition("@")
        if tool not in TOOLS:
            raise ValueError(f"unknown tool {tool!r} (from {', '.join(TOOLS)})")
        if cpus in ("", "all"):
            return Variant(tool, None)
        if not cpus.isdigit() or int(cpus) < 1:
            raise ValueError(f"bad processor count in {text!r}")
        return Variant(tool, int(cpus))

    @property
    def label(self) -> str:
        return f"{self.tool}@{'all' if self.cpus is None else self.cpus}"

    def threads(self) -> int:
        return self.cpus if self.cpus is not None else (os.cpu_count() or 1)


def plan(v: Variant, query: str, text: str, work: str, dunal: str,
         count_tasks: bool = False) -> tuple[list[rb.Step], str]:
    """The steps of one run of variant v, and the file its listing goes to. With
    count_tasks, dunal runs under perf stat, which counts the threads it starts."""
    out = os.path.join(work, "out.txt")
    db = os.path.join(work, "db")
    pin = [] if v.cpus is None else ["taskset", "-c", f"0-{v.cpus - 1}" if v.cpus > 1 else "0"]
    n = str(v.threads())
    if v.tool == "dunal":
        stat = ["perf", "stat", "-x", ",", "-e", "task:task_newtask", "-o",
                os.path.join(work, "tasks.csv"), "--"] if count_tasks else []
        return [rb.Step(pin + stat + [dunal, "-d", "2", query, text], stdout=out)], out
    if v.tool in ("blastn", "megablast"):
        task = ["-task", "blastn"] if v.tool == "blastn" else []
        return [rb.Step(pin + ["makeblastdb", "-in", text, "-dbtype", "nucl", "-out", db], index=True,
                        stdout=os.path.join(work, "makeblastdb.log")),
                rb.Step(pin + ["blastn", *task, "-query", query, "-db", db, "-outfmt", "6",
                               "-num_threads", n, "-out", out])], out
    if v.tool == "lastal":
        return [rb.Step(pin + ["lastdb", "-P", n, db, text], index=True),
                rb.Step(pin + ["lastal", "-P", n, "-f", "BlastTab", db, query], stdout=out)], out
    if v.tool.startswith("minimap2"):
        preset = ["-x", v.tool.split("-", 1)[1]] if "-" in v.tool else []
        return [rb.Step(pin + ["minimap2", "-t", n, *preset, "-c", text, query], stdout=out)], out
    raise ValueError(v.tool)


def commands_of(v: Variant) -> list[str]:
    tool = {"dunal": [], "blastn": ["makeblastdb", "blastn"], "megablast": ["makeblastdb", "blastn"],
            "lastal": ["lastdb", "lastal"]}.get(v.tool, ["minimap2"])
    return tool + ([] if v.cpus is None else ["taskset"])


def parser_of(tool: str):
    return rb.parse_dunal_tab if tool == "dunal" else rb.parse_paf if tool.startswith(
        "minimap2") else rb.parse_blast_tab


COUNTER = re.compile(r"#\s*(keys removed|single hit|chains built|align\. tested|align\. detected)"
                     r"\s*=.*total:\s*(\d+)")


def tasks_started(path: str) -> int | None:
    """The task:task_newtask count of a perf stat -x , file (threads started)."""
    try:
        with open(path) as f:
            for line in f:
                c = line.strip().split(",")
                if len(c) > 2 and c[2].startswith("task:task_newtask") and c[0].isdigit():
                    return int(c[0])
    except OSError:
        pass
    return None


def dunal_counters(stderr_path: str) -> dict[str, int]:
    """The totals of dunal's summary counters (both strands)."""
    out = {}
    try:
        with open(stderr_path, errors="replace") as f:
            for line in f:
                m = COUNTER.search(line)
                if m:   # the summary may come in several blocks: they add up
                    key = m.group(1).replace(".", "")
                    out[key] = out.get(key, 0) + int(m.group(2))
    except OSError:
        pass
    return out


@dataclass
class Measure:
    variant: Variant
    runs: list[rb.RunResult] = field(default_factory=list)
    status: str = "ok"
    detail: str = ""
    alignments: int | None = None
    counters: dict = field(default_factory=dict)

    def ok(self):
        return [r for r in self.runs if r.status == "ok"]

    def median(self, f):
        values = [f(r) for r in self.ok()]
        return statistics.median(values) if values else None

    @property
    def wall(self):
        return self.median(lambda r: r.wall)

    @property
    def cpu(self):
        return self.median(lambda r: r.user + r.system)

    @property
    def busy(self):
        return self.median(lambda r: (r.user + r.system) / r.wall if r.wall else 0.0)

    @property
    def peak_mb(self):
        return max((r.peak_kb for r in self.ok()), default=0) / 1024 or None


def load() -> str:
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


RAW: list[dict] = []   # every run of this invocation, for the .json file
RAW_PATH: list[str] = []  # where RAW goes; written after every run, so a stopped
                          # benchmark keeps the runs it made


def measure(jobs: list[tuple[str, Variant, str, str]], runs: int, tmp: str, dunal: str,
            timeout: float, log, count_tasks: bool = False) -> dict[tuple[str, Variant], Measure]:
    """Runs every job (key, variant, query, text) `runs` times, the jobs in turn within
    a repetition. A job that fails or times out is not run again."""
    results = {(k, v): Measure(v) for k, v, _, _ in jobs}
    for rep in range(runs):
        for key, v, query, text in jobs:
            m = results[(key, v)]
            if m.status not in ("ok",):
                continue
            work = os.path.join(tmp, key, v.label, str(rep))
            log(f"{key}: {v.label} run {rep + 1}/{runs} (load {load()})")
            steps, out = plan(v, query, text, work, dunal, count_tasks and v.tool == "dunal")
            r = rb.run_steps(steps, work, timeout)
            m.runs.append(r)
            RAW.append({"set": key, "variant": v.label, "run": rep + 1, "load": load(), **r.__dict__})
            if r.status != "ok":
                m.status, m.detail = r.status, r.detail
                log(f"{key}: {v.label} {r.status}: {r.detail}")
                continue
            try:
                m.alignments = len(parser_of(v.tool)(out))
            except (OSError, rb.OutputError) as e:
                r.status = m.status = "bad output"
                m.detail = str(e)
                continue
            if v.tool == "dunal":
                m.counters = dunal_counters(os.path.join(work, f"stderr{len(steps) - 1}.txt"))
                RAW[-1]["counters"] = m.counters
                if count_tasks:
                    m.counters["threads started"] = tasks_started(os.path.join(work, "tasks.csv"))
            if RAW_PATH:
                with open(RAW_PATH[0], "w") as f:
                    json.dump(RAW, f, indent=1)
            if os.path.exists(out):
                os.remove(out)   # large listings are counted, not kept
    return results


# ----------------------------------------------------------------------------
# Tables
# ----------------------------------------------------------------------------

def f_s(x):
    return "-" if x is None else f"{x:.2f}" if x < 10 else f"{x:.1f}" if x < 1000 else f"{x:.0f}"


def f_r(a, b):
    return f"{a / b:.2f}" if a is not None and b else "-"


def variant_rows(ms: list[Measure], base: Measure | None, base2: Measure | None = None) -> list[str]:
    h2 = f" | wall / {base2.variant.label}" if base2 else ""
    lines = [f"| variant | runs ok | wall s | CPU s | processors busy | peak MB | alignments "
             f"| wall / {base.variant.label if base else '-'} | CPU / {base.variant.label if base else '-'}{h2} |",
             "|---|---|---|---|---|---|---|---|---|" + ("---|" if base2 else "")]
    notes = []
    for m in ms:
        cells = [m.variant.label, f"{len(m.ok())}/{len(m.runs)}" + ("" if m.status == "ok" else f" ({m.status})"),
                 f_s(m.wall), f_s(m.cpu), f"{m.busy:.1f}" if m.busy is not None else "-",
                 f"{m.peak_mb:.0f}" if m.peak_mb else "-", f"{m.alignments:,}" if m.alignments is not None else "-",
                 f_r(m.wall, base.wall if base else None), f_r(m.cpu, base.cpu if base else None)]
        if base2:
            cells.append(f_r(m.wall, base2.wall))
        lines.append("| " + " | ".join(cells) + " |")
        if m.detail:
            notes.append(f"- {m.variant.label}: {m.detail}")
    return lines + [""] + (notes + [""] if notes else [])


def counter_line(m: Measure) -> str:
    c = m.counters
    if not c:
        return ""
    chains = c.get("chains built", 0)
    kept = c.get("align detected", 0)
    share = f" ({100 * kept / chains:.2f} % of the chains)" if chains else ""
    return (f"dunal's counters: {c.get('single hit', 0):,} seed hits, {chains:,} chains built, "
            f"{c.get('align tested', 0):,} alignments tested, {kept:,} kept{share}, "
            f"{c.get('keys removed', 0):,} keys removed.")


def header(kind: str, runs: int, dunal: str) -> list[str]:
    return [f"## {kind}", "",
            f"Date: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; host {platform.node()}, "
            f"{os.cpu_count()} processors ({platform.processor() or platform.machine()}); "
            f"{runs} run(s) per variant, alternating; dunal: {dunal} ({rb.version_of('dunal', dunal)}).", ""]


# ----------------------------------------------------------------------------
# The three benchmarks
# ----------------------------------------------------------------------------

def resolve(source: str, cache: str, data: str, tmp: str, seed: int) -> str:
    """'data:FILE' (the shared data folder) or 'SET:ROLE' (bench/inputs.py's cache), as
    a plain FASTA path (compressed files are inflated into the cache)."""
    where, _, what = source.partition(":")
    if where == "data":
        path = os.path.join(data, what)
    else:
        path = inputs.make(where, cache, seed, data)[what]
    return rb.plain_copy(path, cache)


def per_core(args, dunal, tmp, log) -> list[str]:
    variants = [Variant.parse(v) for v in args.variants.split(",")]
    lines = header("Per processor: bacterial pairs", args.runs, dunal)
    lines += ["Every tool is held to the processors named after its @ (taskset -c 0..N-1), "
              "peers given as many threads. Ratios to blastn -task blastn on one thread "
              "(blastn@1) and, for the wall time, to megablast on one thread.", ""]
    for pair in args.pairs.split(","):
        q, t = (resolve(s, args.cache, args.data, tmp, args.seed) for s in PAIRS[pair])
        before = load()
        res = measure([(pair, v, q, t) for v in variants], args.runs, tmp, dunal, args.timeout, log)
        ms = [res[(pair, v)] for v in variants]
        base = next((m for m in ms if m.variant == Variant("blastn", 1)), None)
        mega = next((m for m in ms if m.variant.tool == "megablast"), None)
        lines += [f"### {pair} ({os.path.basename(q)} x {os.path.basename(t)}, "
                  f"{inputs.letters(q):,} x {inputs.letters(t):,} letters); load {before} -> {load()}", ""]
        lines += variant_rows(ms, base, mega)
        one = next((m for m in ms if m.variant == Variant("dunal", 1)), None)
        for m in ms:
            if m.variant.tool == "dunal" and m.counters:
                lines += [counter_line(m), ""]
                break
        if one and base and one.wall and base.wall:
            lines += [f"dunal on one processor / blastn -task blastn on one thread: wall "
                      f"{one.wall / base.wall:.2f}, CPU {f_r(one.cpu, base.cpu)} (target 1.0, goal 0.5).", ""]
    return lines


def fit_line(xs, ys):
    """Least-squares a + b x."""
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    sxx = sum((x - mx) ** 2 for x in xs)
    b = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx if sxx else 0.0
    return my - b * mx, b


def growth(args, dunal, tmp, log) -> list[str]:
    variants = [Variant.parse(v) for v in args.variants.split(",")]
    sizes = [int(s) for s in args.sizes.split(",")]
    lines = header("Growth: simulated pairs", args.runs, dunal)
    lines += ["Pairs from bench/inputs.py (large-N: N Mb a side, GC 40-50 % per 100 kb, the "
              "text 90 % copies of 1-50 kb query segments at 80-95 % identity, shuffled, "
              "both strands).", ""]
    series = []
    for size in sizes:
        name = f"large-{size}"
        files = inputs.make(name, args.cache, args.seed, args.data)
        q, t = files["query"], files["text"]
        runs = args.runs if size <= args.full_runs_up_to else 1
        before = load()
        res = measure([(name, v, q, t) for v in variants], runs, tmp, dunal, args.timeout, log)
        ms = [res[(name, v)] for v in variants]
        ql, tl = inputs.letters(q), inputs.letters(t)
        lines += [f"### {size} Mb a side ({ql:,} x {tl:,} letters); {runs} run(s); load {before} -> {load()}", ""]
        base = next((m for m in ms if m.variant.tool == "blastn"), None)
        lines += variant_rows(ms, base)
        d = next((m for m in ms if m.variant.tool == "dunal"), None)
        if d and d.counters:
            lines += [counter_line(d), ""]
        series.append((size, ql, tl, ms))
    # The series table: dunal's first variant against the peers.
    lines += ["### Series", "",
              "| size a side | dunal wall s | dunal CPU s | CPU x per doubling | processors busy | peak MB "
              "| bytes per letter (both sides) | bytes per query letter | "
              + " | ".join(f"{v.label} wall s" for v in variants if v.tool != "dunal") + " | dunal wall / "
              + " / ".join(v.label for v in variants if v.tool != "dunal") + " |",
              "|---|---|---|---|---|---|---|---|" + "---|" * (sum(v.tool != "dunal" for v in variants) + 1)]
    prev = None
    fit = []
    for size, ql, tl, ms in series:
        d = next((m for m in ms if m.variant.tool == "dunal"), None)
        peers = [m for m in ms if m.variant.tool != "dunal"]
        if d is None:
            continue
        per_doubling = "-"
        if prev and prev[1] and d.cpu:
            per_doubling = f"{(d.cpu / prev[1]) ** (1 / max(1e-9, math.log2(size / prev[0]))):.2f}"
        peak = d.peak_mb
        if peak:
            fit.append((ql + tl, peak * 1024 * 1024))
        cells = [f"{size} Mb", f_s(d.wall), f_s(d.cpu), per_doubling,
                 "-" if d.busy is None else f"{d.busy:.1f}", "-" if not peak else f"{peak:.0f}",
                 "-" if not peak else f"{peak * 1048576 / (ql + tl):.1f}",
                 "-" if not peak else f"{peak * 1048576 / ql:.1f}"]
        cells += [f_s(m.wall) for m in peers]
        cells.append(" / ".join(f_r(d.wall, m.wall) for m in peers))
        lines.append("| " + " | ".join(cells) + " |")
        prev = (size, d.cpu)
    lines.append("")
    if len(fit) >= 2:
        a, b = fit_line([x for x, _ in fit], [y for _, y in fit])
        pred = "; ".join(f"{n} Mb a side: {(a + b * 2e6 * n) / 1e9:.1f} GB" for n in (100, 250))
        lines += [f"Peak memory fit: {a / 1e6:.0f} MB + {b:.1f} bytes per letter of both sides; "
                  f"predicted {pred}.", ""]
    return lines


def records(args, dunal, tmp, log) -> list[str]:
    variants = [Variant.parse(v) for v in args.variants.split(",")]
    lines = header("Many records: each set against the same letters in one record", args.runs, dunal)
    lines += ["contigs: E. coli DH1 cut into 3000 contigs of 500-5000 letters (joined: DH1); "
              "reads-N: N reads of 150 letters from DH1, both strands, 1 % errors (joined: the "
              "reads end to end). The other side is E. coli MG1655. Ratio: many records / one "
              "record (targets: 1.2 with the records as the text, 2 as the query).", ""]
    table = ["| case | variant | many: wall s | one: wall s | wall ratio | many: CPU s | one: CPU s "
             "| CPU ratio | many: processors busy | alignments many / one | threads started many / one |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    before = load()
    for case in args.cases.split(","):
        q_spec, t_spec = RECORD_CASES[case]
        many = [resolve(s, args.cache, args.data, tmp, args.seed) for s in (q_spec, t_spec)]
        one = [resolve(s.replace(":records", ":joined"), args.cache, args.data, tmp, args.seed)
               for s in (q_spec, t_spec)]
        jobs = []
        for v in variants:
            jobs += [(f"{case}-many", v, *many), (f"{case}-one", v, *one)]
        res = measure(jobs, args.runs, tmp, dunal, args.timeout, log, args.count_tasks)
        for v in variants:
            m, o = res[(f"{case}-many", v)], res[(f"{case}-one", v)]
            table.append("| " + " | ".join([
                case, v.label, f_s(m.wall), f_s(o.wall), f_r(m.wall, o.wall), f_s(m.cpu), f_s(o.cpu),
                f_r(m.cpu, o.cpu), "-" if m.busy is None else f"{m.busy:.1f}",
                f"{m.alignments if m.alignments is not None else '-'} / "
                f"{o.alignments if o.alignments is not None else '-'}",
                f"{m.counters.get('threads started', '-')} / {o.counters.get('threads started', '-')}"]) + " |")
            for x in (m, o):
                if x.detail:
                    table.append(f"| | {x.variant.label}: {x.detail} | | | | | | | | | |")
    lines += [f"Load {before} -> {load()}.", ""] + table + [""]
    return lines


DEFAULTS = {
    "per-core": dict(variants="dunal@1,dunal@2,dunal@4,dunal@10,blastn@1,blastn@10,megablast@1,lastal@1,minimap2@1",
                     runs=3),
    "growth": dict(variants="dunal@10,blastn@1,lastal@1,minimap2-asm20@1", runs=3),
    "records": dict(variants="dunal@10,dunal@1", runs=3),
}


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("kind", choices=sorted(DEFAULTS))
    ap.add_argument("--variants", default=None, help="comma-separated TOOL@CPUS (TOOL from "
                    + ", ".join(TOOLS) + "; CPUS a number or all)")
    ap.add_argument("--runs", type=int, default=None)
    ap.add_argument("--pairs", default="hpylori,ecoli,saureus", help="per-core: from " + ",".join(PAIRS))
    ap.add_argument("--sizes", default="5,10,20,40", help="growth: Mb a side")
    ap.add_argument("--full-runs-up-to", type=int, default=20,
                    help="growth: larger sizes are run once (default 20 Mb)")
    ap.add_argument("--cases", default=",".join(DEFAULT_RECORD_CASES),
                    help="records: from " + ",".join(RECORD_CASES))
    ap.add_argument("--count-tasks", action="store_true",
                    help="records: count the threads dunal starts (perf stat -e task:task_newtask)")
    ap.add_argument("--dunal", default=None)
    ap.add_argument("--cache", default=None, help="input cache (default $DUNAL_BENCH_CACHE or ~/.cache/dunal-bench)")
    ap.add_argument("--data", default=None, help="shared data folder")
    ap.add_argument("--seed", type=int, default=inputs.DEFAULT_SEED)
    ap.add_argument("--timeout", type=float, default=3600)
    ap.add_argument("--output", default=None, help="report file (default: CACHE/speed-KIND.md)")
    ap.add_argument("--no-install", action="store_true")
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args(argv)
    RAW.clear()
    for k, v in DEFAULTS[args.kind].items():
        if getattr(args, k) is None:
            setattr(args, k, v)
    try:
        variants = [Variant.parse(v) for v in args.variants.split(",")]
        for p in args.pairs.split(","):
            if p not in PAIRS:
                raise ValueError(f"unknown pair {p}")
        for c in args.cases.split(","):
            if c not in RECORD_CASES:
                raise ValueError(f"unknown case {c}")
    except ValueError as e:
        ap.error(str(e))
    if args.runs < 1:
        ap.error("--runs must be at least 1")
    args.cache = inputs.cache_folder(args.cache)
    args.data = inputs.data_folder(args.data)

    def log(msg):
        print(f"[speed] {msg}", file=sys.stderr, flush=True)

    rb.ensure_peers(sorted({"blastn" if v.tool == "megablast" else v.tool.split("-")[0]
                            for v in variants if v.tool != "dunal"}), not args.no_install, log)
    dunal = rb.find_dunal(args.dunal)
    if dunal is None:
        log("no dunal binary (give --dunal)")
        return 1
    needed = {c for v in variants for c in commands_of(v)} | ({"perf"} if args.count_tasks else set())
    missing = sorted(c for c in needed if shutil.which(c) is None)
    if missing:
        log(f"commands missing: {', '.join(missing)}")
        return 1
    output = args.output or os.path.join(args.cache, f"speed-{args.kind}.md")
    RAW_PATH[:] = [os.path.splitext(output)[0] + ".json"]
    tmp = tempfile.mkdtemp(prefix="dunal-speed-", dir=args.cache)
    try:
        lines = {"per-core": per_core, "growth": growth, "records": records}[args.kind](args, dunal, tmp, log)
    finally:
        if args.keep:
            log(f"work folder kept: {tmp}")
        else:
            shutil.rmtree(tmp, ignore_errors=True)
    report = "\n".join(lines) + "\n"
    print(report)
    with open(output, "w") as f:
        f.write(report)
    with open(os.path.splitext(output)[0] + ".json", "w") as f:
        json.dump(RAW, f, indent=1)
    log(f"report written to {output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
