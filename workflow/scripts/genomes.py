"""Genome files of the workflow: names, records and letter counts, read as dunal reads them.

A genome is a FASTA file ending in .fa, .fasta or .fna, each optionally followed by .gz;
its name is the file name without those endings. Records are counted and measured with
dunal's reader rules, so that record k here is the chunk that `dunal -S k` searches:

- a header line starts with '>', '#' or ':'; the record's name is the rest of the line
  with every blank turned into '_' and cut to 1024 characters;
- letters are the 16 nucleotide codes ACGTRYNUKWSMVHDB in either case; other characters
  are ignored;
- a header whose record gets no letter gives way to the next header (it is no record);
- letters before the first header belong to no record (they still count in the file's
  size); a file without any header line, or whose only header has no letter after it, is
  one record named after the file.

Plain or gzip-compressed input is told apart by its first two bytes, whatever its name.
Standard library only.
"""
import gzip
import re
from pathlib import Path

SUFFIXES = (".fa", ".fasta", ".fna")
LETTERS = frozenset(b"ACGTRYNUKWSMVHDBacgtrynukwsmvhdb")
HEADER_CHARS = frozenset(b">#:")
_NOT_LETTER = bytes(c for c in range(256) if c not in LETTERS)
_GZIP_MAGIC = b"\x1f\x8b"


def genome_name(file_name):
    """The genome name of a file name, or None when it is not a genome file."""
    base = file_name[:-3] if file_name.endswith(".gz") else file_name
    for suffix in SUFFIXES:
        if base.endswith(suffix) and len(base) > len(suffix):
            return base[: -len(suffix)]
    return None


def find_genomes(folder):
    """{name: path} of the genome files directly inside `folder`. Two files of one name,
    or a name that the pair names cannot carry, raise ValueError."""
    genomes = {}
    for path in sorted(Path(folder).iterdir()):
        name = genome_name(path.name)
        if name is None or not path.is_file():
            continue
        if name in genomes:
            raise ValueError(f"two genome files are named {name!r}: {genomes[name]} and {path}")
        if "__" in name or not re.fullmatch(r"[A-Za-z0-9._+-]+", name):
            raise ValueError(f"genome name {name!r} ({path}): use letters, digits and . _ + - "
                             "only, and no double underscore (it separates the two names of a pair)")
        genomes[name] = str(path)
    return genomes


def open_sequence(path):
    with open(path, "rb") as f:
        magic = f.read(2)
    return gzip.open(path, "rb") if magic == _GZIP_MAGIC else open(path, "rb")


def _lines(f):
    """The lines of a binary file, ended by LF, CR or CR LF as the reader ends them."""
    for line in f:
        yield from line.split(b"\r") if b"\r" in line else (line,)


def fasta_records(path):
    """[(name, letters)] of the records of a FASTA file, in file order, as dunal's chunks."""
    records = []
    name, count = None, 0
    with open_sequence(path) as f:
        for line in _lines(f):
            if line[:1] in (b">", b"#", b":"):
                if name is not None and count > 0:
                    records.append((name, count))
                raw = line[1:].rstrip(b"\n")
                name = raw.replace(b" ", b"_").replace(b"\t", b"_")[:1024].decode("latin-1")
                count = 0
            else:
                count += len(line.translate(None, _NOT_LETTER))
    if name is not None and count > 0:
        records.append((name, count))
    if not records:
        # No header, or a lone header with no letter after it: the file is one record.
        total = 0
        with open_sequence(path) as f:
            for line in _lines(f):
                if line[:1] not in (b">", b"#", b":"):
                    total += len(line.translate(None, _NOT_LETTER))
        if total:
            records.append((str(path), total))
    return records


def estimated_letters(path):
    """A quick estimate of the letters of a file from its size on disk, for the memory
    model when the job is planned: about one letter per byte of plain FASTA, and at most
    about four per byte of gzip-compressed DNA (gzip keeps DNA at 3.3 to 3.7 times smaller)."""
    size = Path(path).stat().st_size
    with open(path, "rb") as f:
        compressed = f.read(2) == _GZIP_MAGIC
    return 4 * size if compressed else size
