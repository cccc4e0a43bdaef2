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
default 70), dunal's own listing of the whole query file has exactly this form.
Standard library only.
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


def check_shardable(words):
    code = sort_code(words)
    if (code // 10) not in SHARDABLE_SORT_MODES:
        raise ValueError(
            f"sharded mode: -s {code} orders alignments across query records, which "
            "separate shard runs cannot reproduce; use a sort code whose tens digit is "
            "1, 3 or 7 (the default 70 among them)")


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
