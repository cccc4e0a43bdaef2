#!/usr/bin/env python3
"""Whole runs of the Snakemake workflow (workflow/) against direct dunal runs.

  test_workflow.py DUNAL DOTPLOT SOURCE_DIR

1. Collection mode on the four genomes of tests/workflow/genomes (with self pairs and a
   second listing format, on 2 cores): every listing is byte-identical with a direct dunal
   run of its pair, every dot-plot with a direct dunal-dotplot run, and the summary and
   matrix figures are recomputed here from the listings, with code of this file (position
   masks, not the workflow's interval unions).
2. Restarts: a second run has nothing to do; after one listing is deleted only that pair's
   listing is made again; a job whose dunal is killed half-way leaves no listing, and a job
   that fails once is retried with twice the memory and time.
3. Sharded mode: each shard is the direct `dunal -S k` run, and the merged listing is the
   concatenation rule (computed here); where no alignment lies near the E-value threshold
   the merged PSL listing equals dunal's whole-file listing, also for every sort code that
   orders alignments across records (reordered by their PSL keys); the sort codes that
   cannot be reordered and the options the workflow sets are refused; the records are
   numbered as dunal's -S numbers them.
4. The SLURM profile: its dry run succeeds and shows each dunal job's threads, memory and
   time; a run through a stand-in sbatch shows those figures on the sbatch command lines.

Needs snakemake (Debian: snakemake); without it the test is skipped (status 77) unless
DUNAL_REQUIRE_CLIENTS=1.
"""
import gzip
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

DUNAL, DOTPLOT, SRC = (os.path.abspath(a) for a in sys.argv[1:4])
SNAKEFILE = os.path.join(SRC, "workflow", "Snakefile")
PROFILE = os.path.join(SRC, "workflow", "profiles", "slurm")
GENOMES = os.path.join(SRC, "tests", "workflow", "genomes")
DATA = os.path.join(SRC, "tests", "data")
HEADER = "genome_a\tgenome_b\talignments\taligned_fraction_a\taligned_fraction_b\tidentity\tlongest\treverse_bases"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return ok


def snakemake(workdir, *args, env=None, expect=0):
    cmd = ["snakemake", "-s", SNAKEFILE, *args]
    p = subprocess.run(cmd, cwd=workdir, capture_output=True, text=True, env=env, timeout=600)
    if expect is not None and p.returncode != expect:
        sys.exit(f"{' '.join(cmd)} ended with {p.returncode}, not {expect}:\n{p.stdout[-3000:]}{p.stderr[-6000:]}")
    return p.stdout + p.stderr


# Direct runs, each made once: the checks below ask for the same run many times (each
# record's -S run for every grouping, format and sort check), and on a loaded machine
# (the whole suite, other builds beside it, the sanitized build) those repeats made up
# almost half of the test's time, which then neared the limit CTest gives it. A run is
# known by its words and by the size and time of change of each file it names.
_runs = {}


def dunal(*args):
    key = tuple((a, os.stat(a).st_size, os.stat(a).st_mtime_ns) if os.path.isfile(a) else a for a in args)
    if key not in _runs:
        p = subprocess.run([DUNAL, *args], capture_output=True, timeout=600)
        if p.returncode != 0:
            sys.exit(f"dunal {' '.join(args)} failed: {p.stderr[-2000:]}")
        _runs[key] = p.stdout
    return _runs[key]


def jobs_of(log, rule):
    """The output files of the jobs of `rule` that a snakemake log shows as run."""
    outs = []
    for block in log.split("\n\n"):
        m = re.search(rf"^(?:rule|checkpoint) {rule}:\n(?:.*\n)*?\s+output: (.*)$", block, re.M)
        if m:
            outs.append(m.group(1).strip())
    return outs


# -- independent figures from a PSL listing -----------------------------------------------

def record_lengths(path):
    """{record name: letters} of a small FASTA file (the test genomes: '>' headers, ACGT
    letters in either case)."""
    opener = gzip.open if path.endswith(".gz") else open
    lengths, name = {}, None
    with opener(path, "rt") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(">"):
                name = line[1:].replace(" ", "_")
                lengths[name] = 0
            else:
                lengths[name] += sum(c in "ACGTNacgtn" for c in line)
    return lengths


def psl_rows(text):
    return [l.split("\t") for l in text.splitlines() if l and not l.startswith("track")]


def expected_row(a, b, psl_text, lengths_a, lengths_b):
    """A summary row computed position by position: one mark per letter of each genome."""
    self_pair = a == b
    marks_a = {n: bytearray(l) for n, l in lengths_a.items()}
    marks_b = marks_a if self_pair else {n: bytearray(l) for n, l in lengths_b.items()}
    rev = {n: bytearray(l) for n, l in lengths_a.items()}
    rows = psl_rows(psl_text)
    same = differ = longest = 0
    for f in rows:
        same += int(f[0])
        differ += int(f[1])
        longest = max(longest, int(f[0]) + int(f[1]) + int(f[5]) + int(f[7]))
        q_size = int(f[10])
        for size, qs, ts in zip(*(map(int, f[k].split(",")[:-1]) for k in (18, 19, 20))):
            for i in range(size):
                # A - strand block counts along the reverse complement of the query record.
                q = qs + i if f[8] == "+" else q_size - 1 - (qs + i)
                marks_a[f[9]][q] = 1
                marks_b[f[13]][ts + i] = 1
                if f[8] == "-":
                    rev[f[9]][q] = 1
                    if self_pair:
                        rev[f[13]][ts + i] = 1
    frac = lambda marks, lengths: sum(sum(m) for m in marks.values()) / sum(lengths.values())
    return {"genome_a": a, "genome_b": b, "alignments": len(rows),
            "aligned_fraction_a": frac(marks_a, lengths_a),
            "aligned_fraction_b": frac(marks_b, lengths_b if not self_pair else lengths_a),
            "identity": same / (same + differ) if same + differ else None,
            "longest": longest, "reverse_bases": sum(sum(m) for m in rev.values())}


def same_row(got, want):
    keys = HEADER.split("\t")
    row = dict(zip(keys, got))
    for k in ("genome_a", "genome_b"):
        if row[k] != want[k]:
            return False
    for k in ("alignments", "longest", "reverse_bases"):
        if int(row[k]) != want[k]:
            return False
    if want["identity"] is None:
        if row["identity"] != "NA":
            return False
    elif abs(float(row["identity"]) - want["identity"]) > 1e-6:
        return False
    return all(abs(float(row[k]) - want[k]) <= 1e-6 for k in ("aligned_fraction_a", "aligned_fraction_b"))


def concatenation(listings, header_line):
    """The concatenation rule: listings in record order, a leading header line kept once."""
    out = b""
    for i, text in enumerate(listings):
        if header_line and i > 0:
            text = text.split(b"\n", 1)[1]
        out += text
    return out


# -- the scenarios ------------------------------------------------------------------------

def collection(work):
    out = os.path.join(work, "collection")
    log = snakemake(work, "--cores", "2", "--config", f"genomes={GENOMES}", f"out={out}",
                    f"dunal={DUNAL}", "self=true", "listings=psl,blast")
    files = {"alpha": "alpha.fa", "beta": "beta.fasta", "delta": "delta.fa", "gamma": "gamma.fna.gz"}
    names = sorted(files)
    pairs = [(a, b) for i, a in enumerate(names) for b in names[i:]]
    lengths = {n: record_lengths(os.path.join(GENOMES, f)) for n, f in files.items()}
    check(sorted(os.listdir(os.path.join(out, "pairs"))) ==
          sorted(f"{a}__{b}.{e}" for a, b in pairs for e in ("psl", "blast.tsv")),
          "collection: one listing per unordered pair and format, nothing else (no partial file)")
    listing = {}
    for a, b in pairs:
        inputs = [os.path.join(GENOMES, files[a])] + ([] if a == b else [os.path.join(GENOMES, files[b])])
        for fmt, ext in (("5", "psl"), ("2", "blast.tsv")):
            got = Path(out, "pairs", f"{a}__{b}.{ext}").read_bytes()
            check(got == dunal("-d", fmt, *inputs), f"collection: {a}__{b}.{ext} differs from a direct run")
        listing[(a, b)] = Path(out, "pairs", f"{a}__{b}.psl").read_text()
        plot = subprocess.run([DOTPLOT, "-t", f"{a} against {b}", os.path.join(out, "pairs", f"{a}__{b}.psl")],
                              capture_output=True).stdout
        check(Path(out, "plots", f"{a}__{b}.svg").read_bytes() == plot,
              f"collection: plot of {a}__{b} differs from a direct dunal-dotplot run")

    summary = Path(out, "summary.tsv").read_text().splitlines()
    check(summary[0] == HEADER, f"summary header {summary[0]!r}")
    check(len(summary) == 1 + len(pairs), "summary: one row per pair")
    want = {}
    for (a, b), line in zip(pairs, summary[1:]):
        want[(a, b)] = expected_row(a, b, listing[(a, b)], lengths[a], lengths[b])
        check(same_row(line.split("\t"), want[(a, b)]), f"summary row {line!r} != {want[(a, b)]}")
    # The soft-masked stretch of alpha shows the identity rule: dunal's matches already count
    # the matching lower-case letters, so adding repMatches would pass 1 on such pairs.
    rows = psl_rows(listing[("alpha", "gamma")])
    check(sum(int(f[2]) for f in rows) > 0, "alpha__gamma aligns lower-case letters")
    m, mm, rep = (sum(int(f[k]) for f in rows) for k in (0, 1, 2))
    check((m + rep) / (m + rep + mm) > want[("alpha", "gamma")]["identity"] + 0.005,
          "the lower-case letters weigh on the identity (the fixture shows the rule)")

    matrix = [l.split("\t") for l in Path(out, "matrix.tsv").read_text().splitlines()]
    check(matrix[0] == ["genome"] + names, "matrix header")
    for r, row in zip(names, matrix[1:]):
        check(row[0] == r, "matrix row names")
        for c, cell in zip(names, row[1:]):
            a, b = min(r, c), max(r, c)
            w = want[(a, b)]["aligned_fraction_a" if r == a else "aligned_fraction_b"]
            check(abs(float(cell) - w) <= 1e-6, f"matrix {r}/{c} = {cell}, not {w}")
    svg = ET.parse(os.path.join(out, "matrix.svg")).getroot()
    cells = [e for e in svg.iter("{http://www.w3.org/2000/svg}rect") if e.find("{http://www.w3.org/2000/svg}title") is not None]
    check(len(cells) == len(names) ** 2, f"heat-map: {len(cells)} cells")
    return out, log


def restarts(work, out):
    again = snakemake(work, "--cores", "2", "--config", f"genomes={GENOMES}", f"out={out}",
                      f"dunal={DUNAL}", "self=true", "listings=psl,blast")
    check("Nothing to be done" in again, "a complete collection has nothing left to do")

    pairs_dir = Path(out, "pairs")
    before = {p.name: p.stat().st_mtime_ns for p in pairs_dir.iterdir()}
    kept = (pairs_dir / "beta__delta.psl").read_bytes()
    (pairs_dir / "beta__delta.psl").unlink()
    log = snakemake(work, "--cores", "2", "--config", f"genomes={GENOMES}", f"out={out}",
                    f"dunal={DUNAL}", "self=true", "listings=psl,blast")
    check(jobs_of(log, "listing") == [str(pairs_dir / "beta__delta.psl")],
          f"after deleting one listing, the listings made again: {jobs_of(log, 'listing')}")
    check((pairs_dir / "beta__delta.psl").read_bytes() == kept, "the remade listing is the same")
    after = {p.name: p.stat().st_mtime_ns for p in pairs_dir.iterdir()}
    check(all(after[n] == t for n, t in before.items() if n != "beta__delta.psl"),
          "the other listings are untouched")

    # A dunal that writes half a listing and then kills the job that runs it.
    fake = Path(work, "killed_dunal")
    fake.write_text("#!/bin/sh\n"
                    "while [ \"$1\" != -o ]; do shift; done\n"
                    "printf 'track name=\"half\"\\n12\\t3\\t' > \"$2\"\n"
                    "kill -9 $PPID\nsleep 5\n")
    fake.chmod(fake.stat().st_mode | stat.S_IXUSR)
    (pairs_dir / "alpha__beta.psl").unlink()
    snakemake(work, "--cores", "1", "--config", f"genomes={GENOMES}", f"out={out}",
              f"dunal={fake}", "self=true", "listings=psl,blast", expect=1)
    check(not (pairs_dir / "alpha__beta.psl").exists(), "a killed job leaves no listing under its name")
    # A job that fails once is run again asking for twice the memory and time.
    flaky = Path(work, "flaky_dunal")
    flaky.write_text("#!/bin/sh\n"
                     f"[ -e {work}/failed_once ] && exec {DUNAL} \"$@\"\n"
                     f"touch {work}/failed_once; exit 1\n")
    flaky.chmod(flaky.stat().st_mode | stat.S_IXUSR)
    log = snakemake(work, "--cores", "2", "--restart-times", "1", "--config", f"genomes={GENOMES}",
                    f"out={out}", f"dunal={flaky}", f"dotplot={DOTPLOT}", "self=true", "listings=psl,blast")
    asked = [tuple(map(int, m)) for m in re.findall(r"mem_mb=(\d+),.*runtime=(\d+)", log.split("rule listing:", 1)[1])][:2]
    check(len(asked) == 2 and asked[1] == (2 * asked[0][0], 2 * asked[0][1]),
          f"the second attempt asks for twice the memory and time: {asked}")
    check((pairs_dir / "alpha__beta.psl").read_bytes() ==
          dunal("-d", "5", os.path.join(GENOMES, "alpha.fa"), os.path.join(GENOMES, "beta.fasta")),
          "the rerun after the kill makes the whole listing")


def sharded(work):
    # A real multi-record query (three pig records) against the cat sequence: distant
    # homology, many alignments near the threshold, one shard per record.
    query, text = os.path.join(DATA, "pseudopig.fa"), os.path.join(DATA, "pseudocat.fa")
    out = os.path.join(work, "sharded")
    snakemake(work, "--cores", "2", "--config", f"query={query}", f"text={text}", f"out={out}",
              f"dunal={DUNAL}", "listings=psl,blast")
    for fmt, ext, header in (("5", "psl", False), ("2", "blast.tsv", True)):
        direct = [dunal("-d", fmt, "-S", str(k), query, text) for k in (1, 2, 3)]
        for k in (1, 2, 3):
            check(Path(out, "shards", "pseudopig__pseudocat", f"{k}-{k}.{ext}").read_bytes() == direct[k - 1],
                  f"sharded: shard {k} ({ext}) differs from dunal -S {k}")
        merged = Path(out, "pairs", f"pseudopig__pseudocat.{ext}").read_bytes()
        check(merged == concatenation(direct, header), f"sharded: merged {ext} is not the concatenation")
        # The shards use each record as the query's size: the E-values differ from the
        # whole-file run's, so the whole listing differs (the README says so).
        if ext == "blast.tsv":
            check(merged != dunal("-d", fmt, query, text), "per-record E-values differ from the whole-file ones")

    # Groups of two records; strong similarities only (-E 1e-20), so the per-record
    # thresholds keep the same alignments as the whole-file run, whose PSL listing (without
    # E-values) is then the merged one, for sort codes of tens digit 7, 1 and 3.
    query, text = os.path.join(GENOMES, "gamma.fna.gz"), os.path.join(GENOMES, "beta.fasta")
    for sort in ("70", "14", "35"):
        out = os.path.join(work, f"grouped{sort}")
        snakemake(work, "--cores", "2", "--config", f"query={query}", f"text={text}", f"out={out}",
                  f"dunal={DUNAL}", "group=2", f"options=-E 1e-20 -s {sort}")
        shards = sorted(os.listdir(os.path.join(out, "shards", "gamma__beta")))
        check(shards == ["1-2.psl", "3-3.psl"], f"groups of two records: {shards}")
        first = Path(out, "shards", "gamma__beta", "1-2.psl").read_bytes()
        check(first == concatenation([dunal("-d", "5", "-E", "1e-20", "-s", sort, "-S", str(k), query, text)
                                      for k in (1, 2)], False), "a group shard is its records' runs joined")
        merged = Path(out, "pairs", "gamma__beta.psl").read_bytes()
        check(merged.count(b"\n") > 3, "the grouped pair has alignments")
        check(merged == dunal("-d", "5", "-E", "1e-20", "-s", sort, query, text),
              f"-s {sort}: merged listing differs from the whole-file run")

    for option, message in (("-s 0", "by a key that the PSL listing does not carry"),
                            ("-s 41", "by a key that the PSL listing does not carry"),
                            ("-o x.psl", "-o is set by the workflow itself"),
                            ("-S 2", "-S is set by the workflow itself")):
        refused = snakemake(work, "-n", "--config", f"query={query}", f"text={text}",
                            f"out={os.path.join(work, 'refused')}", f"options={option}", expect=1)
        check(message in refused, f"sharded mode refuses options={option}")


def mosaic(work):
    """A pair of many strong similarities spread over 4 query and 3 text records: 24 pieces
    of 1 kb of phage lambda, laid out in another order and on random strands on each side
    and evolved apart (2 to 12 %). With -E 1e-20 no alignment lies between the per-record
    and the whole-file thresholds, so a whole-file run lists what the shards list."""
    sys.path.insert(0, os.path.join(SRC, "tests", "workflow"))
    from make_genomes import evolve, fasta, read_source, revcomp
    import random
    source = read_source(os.path.join(DATA, "lambda_virus.fa"))
    pieces = [source[i * 1000:(i + 1) * 1000] for i in range(24)]

    def layout(records, seed):
        rng = random.Random(seed)
        order = list(range(24))
        rng.shuffle(order)
        per = 24 // records
        out = []
        for k in range(records):
            body = ""
            for p in order[k * per:(k + 1) * per]:
                piece = evolve(pieces[p], rng.choice([0.02, 0.05, 0.08, 0.12]), rng)
                body += revcomp(piece) if rng.random() < 0.5 else piece
            out.append((f"r{k + 1}", body))
        return out

    query, text = Path(work, "mosaic_q.fa"), Path(work, "mosaic_t.fa")
    query.write_text(fasta(layout(4, 1)))
    text.write_text(fasta(layout(3, 2)))
    return str(query), str(text)


def without_evalues(fmt, listing):
    """A listing with its E-values blanked (they depend on the query size of the run)."""
    text = listing.decode()
    if fmt in (0, 1):
        return re.sub(r"Ev: \S+", "Ev:", text)
    column = {2: 10, 3: 8, 4: 7}[fmt]
    lines = []
    for line in text.split("\n"):
        f = line.split("\t")
        lines.append(line if line.startswith(("#", "track")) or len(f) <= column
                     else "\t".join(f[:column] + f[column + 1:]))
    return "\n".join(lines)


def reordered_shards(work):
    """Sort codes that order alignments across query records: the shards' records are put
    in the whole-file run's order from the keys of their PSL records. Every such code, on
    shards of two records each, against dunal's whole-file listing (PSL byte for byte; the
    other formats with their E-values blanked)."""
    sys.path.insert(0, os.path.join(SRC, "workflow", "scripts"))
    import listings
    query, text = mosaic(work)
    text_records = [(f"r{k}", n) for k, n in enumerate(record_lengths(text).values(), 1)]
    codes = [c for c in range(90) if c % 10 in (4, 5, 6, 7, 8) and c // 10 not in (1, 3, 7)]
    one_per_mode = {4, 25, 46, 57, 68, 84}
    for code in codes:
        for fmt in ((5, 4, 2, 1, 0, 3) if code in one_per_mode else (5,)):
            paths = {}
            for f in {fmt, 5}:
                for g, records in enumerate(((1, 2), (3, 4))):
                    runs = [dunal("-d", str(f), "-E", "1e-20", "-s", str(code), "-S", str(k), query, text)
                            for k in records]
                    path = Path(work, f"shard{g}.{f}")
                    path.write_bytes(concatenation(runs, f in (2, 3, 4)))
                    paths.setdefault(f, []).append(str(path))
            merged = Path(work, f"merged.{fmt}")
            listings.reorder_into(paths[fmt], paths[5], fmt, code, text_records, merged)
            whole = dunal("-d", str(fmt), "-E", "1e-20", "-s", str(code), query, text)
            got = merged.read_bytes()
            if fmt == 5:
                check(got.count(b"\n") > 24, "the mosaic pair has its alignments")
                check(got != concatenation([dunal("-d", "5", "-E", "1e-20", "-s", str(code), "-S", str(k),
                                                  query, text) for k in (1, 2, 3, 4)], False),
                      f"-s {code}: the whole-file order is not the shards' concatenation")
                check(got == whole, f"-s {code}: reordered PSL differs from the whole-file run")
            else:
                check(without_evalues(fmt, got) == without_evalues(fmt, whole),
                      f"-s {code} -d {fmt}: reordered listing differs from the whole-file run")

    # The same through the workflow, with groups of two records.
    out = os.path.join(work, "reordered")
    snakemake(work, "--cores", "2", "--config", f"query={query}", f"text={text}", f"out={out}",
              f"dunal={DUNAL}", "group=2", "options=-E 1e-20 -s 55", "listings=psl,bed")
    merged = Path(out, "pairs", "mosaic_q__mosaic_t")
    check(merged.with_suffix(".psl").read_bytes() == dunal("-d", "5", "-E", "1e-20", "-s", "55", query, text),
          "workflow -s 55: merged PSL differs from the whole-file run")
    check(without_evalues(4, merged.with_suffix(".bed").read_bytes()) ==
          without_evalues(4, dunal("-d", "4", "-E", "1e-20", "-s", "55", query, text)),
          "workflow -s 55: merged BED differs from the whole-file run")


def record_numbering(work):
    """The shards are numbered as dunal numbers the chunks of -S: a file with letters before
    its first header, a header without letters, '#' and ':' headers, blanks in names and
    CR LF line ends."""
    alpha = "".join(l.strip() for l in open(os.path.join(GENOMES, "alpha.fa")) if not l.startswith(">"))
    tricky = Path(work, "tricky.fa")
    tricky.write_bytes(("ACGTACGTAC\n>first record\n" + alpha[:3000] + "\n>empty\n#second\r\n"
                        + alpha[3000:4500] + "\r\n" + alpha[4500:6000] + "\r\n:third\tpart\n"
                        + alpha[6000:9000] + "\n>trailing empty\n").encode())
    table = Path(work, "tricky.tsv")
    subprocess.run([sys.executable, os.path.join(SRC, "workflow", "scripts", "summary.py"), "records",
                    str(tricky), str(table)], check=True)
    records = [l.split("\t") for l in table.read_text().splitlines()]
    check(records == [["first_record", "3000"], ["second", "3000"], ["third_part", "3000"]],
          f"records of the tricky file: {records}")
    text = os.path.join(GENOMES, "alpha.fa")
    for k, (name, size) in enumerate(records, 1):
        first = psl_rows(dunal("-d", "5", "-r", "0", "-S", str(k), str(tricky), text).decode())[0]
        check((first[9], first[10]) == (name, size), f"dunal -S {k} searches {first[9]} ({first[10]})")
    beyond = subprocess.run([DUNAL, "-S", str(len(records) + 1), str(tricky), text], capture_output=True)
    check(beyond.returncode == 1, f"dunal has no chunk {len(records) + 1}")


def slurm_profile(work):
    out = os.path.join(work, "dry")
    log = snakemake(work, "-n", "--profile", PROFILE, "--config", f"genomes={GENOMES}", f"out={out}",
                    f"dunal={DUNAL}")
    listing_jobs = [b for b in log.split("\n\n") if re.search(r"^rule listing:", b, re.M)]
    check(len(listing_jobs) == 6, f"dry run: {len(listing_jobs)} listing jobs")
    for b in listing_jobs:
        check(re.search(r"threads: 4\n", b) and re.search(r"resources: .*mem_mb=\d+.*runtime=\d+", b),
              f"dry run shows no threads, memory or time:\n{b}")
    check(not os.path.exists(out), "a dry run writes nothing")

    # The same profile through stand-ins for sbatch and sacct: each job runs at once, and
    # its sbatch line is kept.
    bin_dir = Path(work, "fake_slurm")
    bin_dir.mkdir()
    (bin_dir / "sbatch").write_text(
        "#!/bin/bash\n"
        "echo \"$*\" >> \"$FAKE_SLURM/sbatch.args\"\n"
        "id=$(( $(ls \"$FAKE_SLURM\" | grep -c '\\.rc$') + 1000 ))\n"
        "bash \"${@: -1}\" > \"$FAKE_SLURM/$id.log\" 2>&1; echo $? > \"$FAKE_SLURM/$id.rc\"\n"
        "echo $id\n")
    (bin_dir / "sacct").write_text(
        "#!/bin/bash\n"
        "id=$2\n"
        "[ \"$(cat \"$FAKE_SLURM/$id.rc\")\" = 0 ] && echo COMPLETED || echo FAILED\n")
    (bin_dir / "scancel").write_text("#!/bin/sh\n")
    for f in bin_dir.iterdir():
        f.chmod(0o755)
    two = Path(work, "two_genomes")
    two.mkdir()
    for f in ("alpha.fa", "delta.fa"):
        shutil.copy(os.path.join(GENOMES, f), two / f)
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", FAKE_SLURM=str(bin_dir))
    out = os.path.join(work, "cluster")
    snakemake(work, "--profile", PROFILE, "--latency-wait", "5", "--config", f"genomes={two}",
              f"out={out}", f"dunal={DUNAL}", env=env)
    args = (bin_dir / "sbatch.args").read_text().splitlines()
    listing = [a for a in args if "--job-name=dunal.listing" in a]
    check(len(listing) == 1 and re.search(r"--cpus-per-task=4 --mem=\d+ --time=\d+", listing[0]),
          f"sbatch line of the listing job: {listing}")
    check(any("--job-name=dunal.plot --cpus-per-task=1 --mem=2000 --time=30" in a for a in args),
          f"sbatch line of the plot job: {args}")
    check(Path(out, "pairs", "alpha__delta.psl").read_bytes() ==
          dunal("-d", "5", os.path.join(GENOMES, "alpha.fa"), os.path.join(GENOMES, "delta.fa")),
          "the cluster run's listing is the direct run's")


def main():
    if shutil.which("snakemake") is None:
        if os.environ.get("DUNAL_REQUIRE_CLIENTS") == "1":
            sys.exit("snakemake is missing (Debian: snakemake)")
        print("SKIP: snakemake not found")
        sys.exit(77)
    with tempfile.TemporaryDirectory() as work:
        out, _ = collection(work)
        restarts(work, out)
        sharded(work)
        reordered_shards(work)
        record_numbering(work)
        slurm_profile(work)
    if failures:
        sys.exit(f"{len(failures)} check(s) failed")
    print("workflow: all checks passed")


if __name__ == "__main__":
    main()
