"""dunal's listings as the workflow names, runs and joins them.

Each listing format has a file ending; PSL is always made, the others on request. The
options a user passes are checked here, since the workflow sets the format, the output
file and the query record itself.

The concatenation rule (how shards of one query file join into one listing): the shard
listings are taken in query-record order and written one after the other; in the formats
that open with a header line (-d 2, 3 and 4, whose header line is written even when there
is no alignment) the first listing's header line is kept and the header line of every
later listing is left out. Nothing else is changed. With a sort code that keeps each query
record's alignments together in record order (tens digit 1, 3 or 7, among them the
default 70), dunal's own listing of the whole query file has exactly this form. For the
sort codes that order alignments across query records by a key that a PSL record carries
(last digit 4 to 8: positions and identities; tens digit 0, 2, 4, 5, 6 or 8),
reorder_into() puts the shards' records in the order of dunal's whole-file listing
instead, from the keys of their PSL records. Standard library only.
"""
import os
import shlex
from pathlib import Path

# name in the config -> (dunal -d value, file ending)
FORMATS = {
    "positions": (0, "pos.txt"),
    "alignments": (1, "aln.txt"),
    "blast": (2, "blast.tsv"),
    "light": (3, "light.tsv"),
    "bed": (4, "bed"),
    "psl": (5, "psl"),
}
EXTENSION_FORMAT = {ext: fmt for fmt, ext in FORMATS.values()}
HEADER_LINE_FORMATS = {2, 3, 4}
# Options the workflow sets itself: the format, the output file and the query record.
RESERVED = {"-d", "--display", "-o", "--output", "-S", "--nbs", "-h", "--help", "-v", "--version"}
SHARDABLE_SORT_MODES = {1, 3, 7}


def split_options(text):
    """The words of the `options` setting; ValueError on a reserved option."""
    words = shlex.split(text or "")
    for w in words:
        if w in RESERVED:
            raise ValueError(f"options: {w} is set by the workflow itself "
                             "(use `listings` for formats; the output files are its own)")
    return words


def sort_code(words):
    """The -s value in force among option words (the last one given), 70 by default."""
    code = 70
    for i, w in enumerate(words[:-1]):
        if w in ("-s", "--sort"):
            try:
                code = int(words[i + 1])
            except ValueError:
                pass  # dunal itself reports the bad value
    return code


# Sort criteria whose key can be read off a PSL record (the others need the score, the
# entropy or the mutual information, which the listings do not all carry).
PSL_KEY_CRITERIA = {4, 5, 6, 7, 8}
KEY_MASK = 0x7FFFFFFF  # the key bits dunal's sort and merges order by


def check_shardable(words):
    code = sort_code(words)
    if (code // 10) not in SHARDABLE_SORT_MODES and (code % 10) not in PSL_KEY_CRITERIA:
        raise ValueError(
            f"sharded mode: -s {code} orders alignments across query records by a key "
            "that the PSL listing does not carry; use a sort code whose tens digit is 1, 3 "
            "or 7 (the default 70 among them), or whose last digit is 4 to 8")


def needs_reorder(code):
    return (code // 10) not in SHARDABLE_SORT_MODES


def psl_key(f, criterion):
    """dunal's sort key of the alignment of PSL record f (its 21 columns as text)."""
    mismatches, q_gaps, t_gaps = int(f[1]), int(f[5]), int(f[7])
    q_size, q_start, q_end = int(f[10]), int(f[11]), int(f[12])
    t_start, t_end = int(f[15]), int(f[16])

    def per_mille(errors, columns):
        return 1000 - (1000 * errors) // columns if columns else 0

    if criterion == 4:
        # qSize - qEnd on both strands: the distance from the alignment's end on the first
        # file (forward reading) to the end of its record.
        return q_size - q_end
    if criterion == 5:
        return 2147483647 - t_start
    if criterion == 6:
        return per_mille(mismatches + q_gaps + t_gaps, q_gaps + t_end - t_start)
    if criterion == 7:
        return per_mille(mismatches + q_gaps, q_end - q_start)
    if criterion == 8:
        return per_mille(mismatches + t_gaps, t_end - t_start)
    raise ValueError(f"no PSL key for sort criterion {criterion}")


def merged_order(lists, code, text_index):
    """The order of dunal's whole-file listing, from the PSL records of each query record.

    lists: one list per query record with alignments, in record order, of (PSL record as
    column list, tag) pairs in that record's own listing order (that of `dunal -S k`);
    text_index: {(tName, tSize): index of the text record}. Returns (tag, list number)
    pairs. In modes 0, 2 and 5 dunal merges each query record's list into the list so far
    (an alignment of the newer list goes first only when strictly ahead: for 2 and 5 a
    smaller text record index, then on the same text record a larger key; for 0 a larger
    key); in modes 4, 6 and 8 it sorts, stably, the blocks of one query record (4, 6) or of
    one query and one text record (8) by the key of their first alignment. Keys are
    compared on their bits 30..0, as dunal's sort and merges compare them."""
    mode, criterion = code // 10, code % 10
    keyed = [[(psl_key(f, criterion) & KEY_MASK, text_index[(f[13], f[14])], tag, n)
              for f, tag in records] for n, records in enumerate(lists)]
    if mode in (0, 2, 5):
        by_text = mode != 0

        def ahead(a, b):
            if by_text and a[1] != b[1]:
                return a[1] < b[1]
            return a[0] > b[0]

        merged = []
        for n in keyed:
            out, gi, ni = [], 0, 0
            while gi < len(merged) and ni < len(n):
                if ahead(n[ni], merged[gi]):
                    out.append(n[ni])
                    ni += 1
                else:
                    out.append(merged[gi])
                    gi += 1
            merged = out + merged[gi:] + n[ni:]
        return [(x[2], x[3]) for x in merged]
    if mode in (4, 6, 8):
        blocks = []
        for records in keyed:
            for x in records:
                chunk = (x[3], x[1] if mode == 8 else None)
                if blocks and blocks[-1][0] == chunk:
                    blocks[-1][1].append(x)
                else:
                    blocks.append((chunk, [x]))
        blocks.sort(key=lambda b: -b[1][0][0])  # stable: equal keys keep their order
        return [(x[2], x[3]) for _, block in blocks for x in block]
    return [(x[2], x[3]) for records in keyed for x in records]


def split_listing(path, fmt):
    """(header line, records) of a listing: each record the bytes of one alignment, the
    track lines of formats 4 and 5 left out."""
    with open(path, "rb") as f:
        lines = f.read().splitlines(keepends=True)
    header = b""
    if fmt in HEADER_LINE_FORMATS and lines:
        header, lines = lines[0], lines[1:]
    if fmt == 1:
        records = []
        for line in lines:
            if line.startswith(b"*(") or not records:
                records.append(line)
            else:
                records[-1] += line
        return header, records
    return header, [l for l in lines if not (fmt in (4, 5) and l.startswith(b"track "))]


def reorder_into(parts, psl_parts, fmt, code, text_records, out):
    """Writes the shard listings `parts` (of format fmt) to `out` in the order of dunal's
    whole-file listing for sort code `code`, read from the shards' PSL listings
    `psl_parts`; the track lines of formats 4 and 5 are written again wherever the query
    record changes, as dunal writes them. text_records: [(name, letters)] of the text."""
    text_index = {}
    for i, rec in enumerate(text_records):
        key = (rec[0], str(rec[1]))
        if key in text_index:
            raise ValueError(f"the text has two records named {rec[0]!r} of one length: "
                             "the alignments cannot be ordered by text record")
        text_index[key] = i
    # A shard's PSL listing holds its records' listings one after the other, each opened by
    # its track line: one list per query record, each alignment tagged (shard, position).
    lists = []
    for s, p in enumerate(psl_parts):
        position = 0
        with open(p, "rb") as f:
            for line in f:
                if line.startswith(b"track "):
                    lists.append([])
                    continue
                lists[-1].append((line.rstrip(b"\n").decode("latin-1").split("\t"), (s, position)))
                position += 1
    order = merged_order(lists, code, text_index)
    q_names = {tag: f[9] for records in lists for f, tag in records}
    header, listings = b"", []
    for s, p in enumerate(parts):
        h, records = split_listing(p, fmt)
        expected = sum(1 for records_ in lists for _, tag in records_ if tag[0] == s)
        if len(records) != expected:
            raise ValueError(f"{p}: {len(records)} records where its PSL listing has {expected}")
        header = header or h
        listings.append(records)
    out = Path(out)
    tmp = out.with_name(f".{out.name}.partial-{os.getpid()}")
    try:
        with open(tmp, "wb") as f:
            f.write(header)
            previous = None
            for (s, i), n in order:
                if fmt in (4, 5) and n != previous:
                    f.write(f'track name="{q_names[(s, i)]}" description="empty"\n'.encode("latin-1"))
                previous = n
                f.write(listings[s][i])
        os.replace(tmp, out)
    except BaseException:
        tmp.unlink(missing_ok=True)
        raise


def concatenate(parts, fmt, out):
    """Writes the listings `parts` (paths, in query-record order) joined by the
    concatenation rule to the open binary file `out`."""
    header = None
    for i, path in enumerate(parts):
        with open(path, "rb") as f:
            if fmt in HEADER_LINE_FORMATS:
                line = f.readline()
                if header is None:
                    header = line
                    out.write(line)
                elif line != header:
                    raise ValueError(f"{path}: its header line differs from the first listing's")
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                out.write(block)


def concatenate_into(parts, fmt, out):
    """concatenate() into the file `out`, written under a temporary name beside it and
    renamed once complete."""
    out = Path(out)
    tmp = out.with_name(f".{out.name}.partial-{os.getpid()}")
    try:
        with open(tmp, "wb") as f:
            concatenate(parts, fmt, f)
        os.replace(tmp, out)
    except BaseException:
        tmp.unlink(missing_ok=True)
        raise
