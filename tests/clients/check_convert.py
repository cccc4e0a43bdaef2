#!/usr/bin/env python3
"""Feeds the formats of dunal-convert to the tools users run on them.

  check_convert.py DUNAL DUNAL_CONVERT QUERY TEXT

Runs one search on a real pair (both strands) with the alignment listing (-d 1), converts
it with the FASTA files given (-q, -t), and checks, against dunal's own listings of the
same search (the PSL form -d 5 and the light tabular form -d 3, written by other code):
  - samtools: view reads the SAM and the BAM, sort and index take the BAM, calmd finds NM
    and MD as written (no "different NM/MD", the tags unchanged), stats counts every record
    and the NM total;
  - bedtools: intersect -split -s meets each BED12 record's own PSL blocks in full and
    neither the gaps between them nor the blocks put on the other strand; merge -s gives
    the union of the alignments on each strand;
  - Biopython: AlignIO reads every MAF block, with the letters of the FASTA files at the
    block's positions on its strand; SearchIO reads -f blast6 and, with comments=True,
    -f blast7, with the hits, positions and E-values of the light tabular listing;
  - genometools: gt gff3validator (with the Sequence Ontology type check) accepts the GFF3.
A missing tool skips its check unless DUNAL_REQUIRE_CLIENTS=1 (then it fails); exit 77 when
nothing could be checked.
"""
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import warnings

warnings.simplefilter("ignore")

REQUIRE = os.environ.get("DUNAL_REQUIRE_CLIENTS") == "1"
COMPLEMENT = str.maketrans("ACGTRYNUKWSMVHDBacgtrynukwsmvhdb", "TGCAYRNAMWSKBDHVtgcayrnamwskbdhv")


def run(args, **kw):
    proc = subprocess.run(args, capture_output=True, text=True, timeout=600, **kw)
    if proc.returncode != 0:
        sys.exit(f"{' '.join(args)} failed with status {proc.returncode}: {proc.stderr[-2000:]}")
    return proc


def read_fasta(path):
    """First word of each header -> letters, and dunal's name of each record -> first word."""
    records, names, name = {}, {}, None
    for line in open(path):
        if line[:1] in ">#:":
            header = line[1:].rstrip("\r\n")
            name = header.split()[0]
            names[header.replace(" ", "_").replace("\t", "_")[:1024]] = name
            records[name] = []
        elif name is not None:
            records[name].append("".join(c for c in line if c.isalpha()))
    return {k: "".join(v) for k, v in records.items() if v}, names


def revcomp(s):
    return s.translate(COMPLEMENT)[::-1]


def blast_evalue(e):
    """blastn's -outfmt 6 form of an E-value."""
    if e < 1.0e-180:
        return "0.0"
    if e < 0.0009:
        return "%3.2e" % e
    if e < 0.1:
        return "%4.3f" % e
    if e < 1.0:
        return "%3.2f" % e
    if e < 10.0:
        return "%2.1f" % e
    return ("%5.0f" % e).strip()


class Search:
    def __init__(self, dunal, convert, query, text, work):
        self.convert, self.query, self.text, self.work = convert, query, text, work
        self.listing = os.path.join(work, "listing.d1")
        with open(self.listing, "w") as f:
            f.write(run([dunal, "-d", "1", query, text]).stdout)
        psl = run([dunal, "-d", "5", query, text]).stdout
        self.psl = [l.split("\t") for l in psl.splitlines() if l and not l.startswith("track")]
        # The converted files name each record by the first word of its header.
        self.query_seqs, query_names = read_fasta(query)
        self.text_seqs, text_names = read_fasta(text)
        for p in self.psl:
            p[9], p[13] = query_names[p[9]], text_names[p[13]]
        light = run([dunal, "-d", "3", query, text]).stdout
        self.light = [l.split("\t") for l in light.splitlines() if l and not l.startswith("#")]
        if len(self.psl) != len(self.light) or not self.psl:
            sys.exit("the listings of the search disagree or are empty")

    def converted(self, fmt, *extra):
        out = os.path.join(self.work, "out." + fmt)
        run([self.convert, "-f", fmt, "-q", self.query, "-t", self.text, "-o", out, *extra, self.listing])
        return out


def check_samtools(s, failures):
    if shutil.which("samtools") is None:
        return "samtools missing"
    n = len(s.psl)
    sam, bam = s.converted("sam"), s.converted("bam")
    ref = os.path.join(s.work, "text.fa")
    shutil.copy(s.text, ref)
    run(["samtools", "faidx", ref])
    for path in (sam, bam):
        count = int(run(["samtools", "view", "-c", path]).stdout)
        if count != n:
            failures.append(f"samtools view counts {count} records in {path}, the listing has {n}")
    body = [l for l in open(sam).read().splitlines() if not l.startswith("@")]
    from_bam = run(["samtools", "view", bam]).stdout.splitlines()
    if from_bam != body:
        failures.append("samtools view of the BAM differs from the SAM")
    calmd = subprocess.run(["samtools", "calmd", sam, ref], capture_output=True, text=True)
    if calmd.returncode != 0 or "different" in calmd.stderr:
        failures.append(f"samtools calmd: {calmd.stderr.strip()[:500]}")
    redone = [l for l in calmd.stdout.splitlines() if not l.startswith("@")]
    tags = lambda line: sorted(t for t in line.split("\t")[11:] if t[:2] in ("NM", "MD"))
    if [tags(l) for l in redone] != [tags(l) for l in body]:
        failures.append("samtools calmd changes NM or MD")
    sorted_bam = os.path.join(s.work, "sorted.bam")
    run(["samtools", "sort", "-o", sorted_bam, bam])
    run(["samtools", "index", sorted_bam])
    if not os.path.exists(sorted_bam + ".bai"):
        failures.append("samtools index wrote no index")
    stats = {}
    for l in run(["samtools", "stats", sorted_bam]).stdout.splitlines():
        if l.startswith("SN\t"):
            f = l.split("\t")
            stats[f[1].rstrip(":")] = f[2]
    primaries = len({l.split("\t")[0] for l in body})
    nm = sum(int(t[5:]) for l in body for t in l.split("\t")[11:] if t.startswith("NM:i:"))
    if (int(stats.get("raw total sequences", -1)) != primaries or
            int(stats.get("supplementary alignments", -1)) != n - primaries or int(stats.get("mismatches", -1)) != nm):
        failures.append(f"samtools stats: {stats.get('raw total sequences')} primary, "
                        f"{stats.get('supplementary alignments')} supplementary, {stats.get('mismatches')} mismatches; "
                        f"want {primaries}, {n - primaries}, {nm}")
    # A region query on the index returns the records that overlap it.
    name, t_start, t_end = s.psl[0][13], int(s.psl[0][15]), int(s.psl[0][16])
    region = run(["samtools", "view", "-c", sorted_bam, f"{name}:{t_start + 1}-{t_end}"]).stdout
    if int(region) < 1:
        failures.append("samtools view finds no record in the region of the first alignment")
    return None


def check_bedtools(s, failures):
    if shutil.which("bedtools") is None:
        return "bedtools missing"
    bed = s.converted("bed12")
    lines = open(bed).read().splitlines()
    if len(lines) != len(s.psl):
        failures.append(f"BED12 has {len(lines)} records, the listing {len(s.psl)}")
        return None
    # The PSL blocks, the gaps between them, and the blocks on the other strand, each named
    # after its record.
    parts = os.path.join(s.work, "parts.bed")
    want_blocks = {}
    with open(parts, "w") as f:
        for i, p in enumerate(s.psl):
            strand, name = p[8], p[13]
            other = "-" if strand == "+" else "+"
            sizes = [int(x) for x in p[18].rstrip(",").split(",")]
            starts = [int(x) for x in p[20].rstrip(",").split(",")]
            want_blocks[i] = sum(sizes)
            for b, (st, sz) in enumerate(zip(starts, sizes)):
                f.write(f"{name}\t{st}\t{st + sz}\t{i}:block\t0\t{strand}\n")
                f.write(f"{name}\t{st}\t{st + sz}\t{i}:flip\t0\t{other}\n")
                if b + 1 < len(starts) and starts[b + 1] > st + sz:
                    f.write(f"{name}\t{st + sz}\t{starts[b + 1]}\t{i}:gap\t0\t{strand}\n")
    index = collections.defaultdict(list)
    for i, l in enumerate(lines):
        index[l].append(i)
    got = collections.Counter()
    out = run(["bedtools", "intersect", "-split", "-s", "-wo", "-a", bed, "-b", parts]).stdout
    for l in out.splitlines():
        f = l.split("\t")
        record, kind = f[15].split(":")
        if int(record) in index["\t".join(f[:12])]:
            got[(int(record), kind)] += int(f[-1])
    for i in range(len(lines)):
        if got[(i, "block")] != want_blocks[i] or got[(i, "gap")] or got[(i, "flip")]:
            failures.append(f"bedtools intersect -split -s, record {i + 1}: {got[(i, 'block')]} of "
                            f"{want_blocks[i]} block letters met, {got[(i, 'gap')]} gap letters, "
                            f"{got[(i, 'flip')]} on the other strand")
            break
    # merge -s: the union of the alignments on each strand of each text record.
    sorted_bed = os.path.join(s.work, "sorted.bed")
    with open(sorted_bed, "w") as f:
        f.write(run(["bedtools", "sort", "-i", bed]).stdout)
    merged = run(["bedtools", "merge", "-s", "-c", "6", "-o", "distinct", "-i", sorted_bed]).stdout
    got_union = sorted(tuple(l.split("\t")[:4]) for l in merged.splitlines())
    spans = collections.defaultdict(list)
    for p in s.psl:
        spans[(p[13], p[8])].append((int(p[15]), int(p[16])))
    want_union = []
    for (name, strand), iv in spans.items():
        iv.sort()
        cur = list(iv[0])
        for a, b in iv[1:]:
            if a <= cur[1]:
                cur[1] = max(cur[1], b)
            else:
                want_union.append((name, str(cur[0]), str(cur[1]), strand))
                cur = [a, b]
        want_union.append((name, str(cur[0]), str(cur[1]), strand))
    if got_union != sorted(want_union):
        failures.append(f"bedtools merge -s: {len(got_union)} intervals, the listing's union {len(want_union)}")
    return None


def check_biopython(s, failures):
    try:
        from Bio import AlignIO, SearchIO
    except ImportError:
        return "Biopython missing"
    blocks = list(AlignIO.parse(s.converted("maf"), "maf"))
    if len(blocks) != len(s.psl):
        failures.append(f"MAF: Biopython reads {len(blocks)} blocks, the listing has {len(s.psl)}")
    for i, (block, p) in enumerate(zip(blocks, s.psl)):
        text_rec, query_rec = block[0], block[1]
        problems = []
        for rec, seqs in ((text_rec, s.text_seqs), (query_rec, s.query_seqs)):
            full = seqs[rec.id]
            a = rec.annotations
            strand_seq = full if a["strand"] == 1 else revcomp(full)
            letters = str(rec.seq).replace("-", "")
            if a["srcSize"] != len(full) or letters != strand_seq[a["start"]:a["start"] + a["size"]]:
                problems.append(f"{rec.id} letters")
        q = query_rec.annotations
        q_lo = q["start"] if q["strand"] == 1 else q["srcSize"] - q["start"] - q["size"]
        if (q_lo, q_lo + q["size"], text_rec.annotations["start"], "+" if q["strand"] == 1 else "-") != \
                (int(p[11]), int(p[12]), int(p[15]), p[8]):
            problems.append("positions")
        if problems:
            failures.append(f"MAF block {i + 1}: " + ", ".join(problems))
            break

    # The light tabular listing: 1-based query positions on the forward strand, text
    # positions, strand and E-value.
    want = [(int(l[0]), int(l[1]), int(l[2]), int(l[3]), "+" if l[6] == "f" else "-", blast_evalue(float(l[8])))
            for l in s.light]
    for fmt, kw in (("blast6", {}), ("blast7", {"comments": True})):
        got, counted = [], 0
        path = s.converted(fmt)
        for qres in SearchIO.parse(path, "blast-tab", **kw):
            for hit in qres:
                for hsp in hit:
                    strand = "-" if hsp.hit_strand < 0 else "+"
                    got.append((hsp.query_start + 1, hsp.query_end, hsp.hit_start + 1, hsp.hit_end, strand, hsp.evalue))
        if fmt == "blast7":
            counted = sum(int(m) for m in re.findall(r"^# (\d+) hits found$", open(path).read(), re.M))
            if counted != len(want):
                failures.append(f"blast7: the comment lines count {counted} hits, the listing has {len(want)}")
        want_values = sorted((a, b, c, d, e, float(ev)) for a, b, c, d, e, ev in want)
        if sorted(got) != want_values:
            failures.append(f"{fmt}: Biopython reads {len(got)} hits, the listing has {len(want)}; first differences "
                            f"{sorted(set(got) ^ set(want_values))[:3]}")
    return None


def check_gff3(s, failures):
    if shutil.which("gt") is None:
        return "genometools missing"
    for extra in ((), ("-n",)):
        path = s.converted("gff3", *extra)
        proc = subprocess.run(["gt", "gff3validator", "-typecheck", "so", path], capture_output=True, text=True)
        if proc.returncode != 0:
            failures.append(f"gt gff3validator {' '.join(extra)}: {proc.stderr.strip()[:500]}")
    return None


def main():
    dunal, convert, query, text = sys.argv[1:5]
    failures, skipped = [], []
    checks = (check_samtools, check_bedtools, check_biopython, check_gff3)
    with tempfile.TemporaryDirectory() as work:
        search = Search(dunal, convert, query, text, work)
        for check in checks:
            why = check(search, failures)
            if why:
                skipped.append(f"{check.__name__}: {why}")
    for s in skipped:
        print("skipped", s)
    for f in failures:
        print("FAIL", f)
    if failures:
        sys.exit(1)
    if skipped and REQUIRE:
        sys.exit(1)
    if len(skipped) == len(checks):
        sys.exit(77)
    print(f"clients accept the converted formats of {len(search.psl)} alignments")


if __name__ == "__main__":
    main()
