#!/usr/bin/env python3
"""Bad-input corpus: whole runs of dunal on inputs that users feed it by mistake.

Usage: run_corpus.py DUNAL_BINARY SOURCE_DIR [FILTER]
(DUNAL_IO_SHIM names the built io_shim library; without it the shim is compiled here.)
FILTER runs only the cases whose name holds it; "!text" runs every case but those.

Every case states its exit status and what it writes. A failing run must end with
status 1, write nothing on standard output and say why on standard error; its whole
standard error is compared byte for byte with a text built here from the message
formats of the reader and the command line (the input-file messages, the usage text of
tests/run/usage_expected.txt after "** ERROR:"). A run that succeeds on a damaged but
readable file (CR line ends, NUL bytes, blanks, non-ASCII bytes, a 1 MB header line)
must list exactly what the clean file gives, and its warnings are compared line for
line. Large fixtures are generated here, in a temporary folder, never committed.

Runs that must keep their promises whatever surrounds them: an -o file that names an
input is refused and the input kept; closed standard descriptors never let a message
into the -o file; a file cut between the reader's two passes, a broken pipe, a gzip
stream cut short and the file-size limit each end with their message and status 1; a
text of no letters (200 MiB of NUL bytes, gzip) needs a few MiB, not the text's size;
pipes, FIFOs and process substitution give the listing and the messages of the file on
disk. Misbehaving surroundings come from io_shim.cpp, preloaded into the run.

Expected texts were derived by hand from the message formats; the reader's first pass
is modelled independently below (line and column counting, one warning per byte value,
header characters only in column 1) to predict the messages of binary inputs.
"""
import gzip
import os
import random
import re
import resource
import subprocess
import sys
import tempfile
import threading
import zlib

BINARY = os.path.abspath(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
ONLY = sys.argv[3] if len(sys.argv) > 3 else ""
DATA = os.path.join(SOURCE, "tests", "data")
with open(os.path.join(SOURCE, "tests", "run", "usage_expected.txt"), "rb") as f:
    USAGE = f.read()

LETTERS = b"ACGTRYNUKWSMVHDBacgtrynukwsmvhdb"
S0_WARNING = (b'* Warning : "the -S 0 parameter enumerates all the first file chunks, '
              b'indexing one at a time : it can be slow !!" \n')
BIAS_WARNING = b'* Warning : "substitution matrix was modified due to sequences composition bias" \n'

failures = []
checked = 0


def run(args, cwd, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
        close_stdout=False, timeout=600, env=None, preexec_fn=None):
    """Runs dunal; returns (status, stdout bytes, stderr bytes). env adds variables."""
    full_env = None
    if env:
        full_env = dict(os.environ)
        full_env.update(env)
    if close_stdout:
        # The child starts with descriptor 1 closed.
        cmd = ["/bin/sh", "-c", 'exec "$@" >&-', "sh", BINARY] + args
        proc = subprocess.run(cmd, cwd=cwd, stdin=stdin, stderr=stderr, timeout=timeout, env=full_env,
                              preexec_fn=preexec_fn)
        return proc.returncode, b"", proc.stderr or b""
    proc = subprocess.run([BINARY] + args, cwd=cwd, stdout=stdout, stdin=stdin, stderr=stderr,
                          timeout=timeout, env=full_env, preexec_fn=preexec_fn)
    return proc.returncode, proc.stdout or b"", proc.stderr or b""


def shim_env(**variables):
    """The variables that preload the misbehaving C library wrappers of io_shim.cpp."""
    env = {"LD_PRELOAD": shim_library()}
    # A sanitized binary wants its runtime first among the libraries; the wrappers only
    # forward to it.
    env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    env.update({k: str(v) for k, v in variables.items()})
    return env


_shim = []


def shim_library():
    """The shim built by CMake (DUNAL_IO_SHIM), or built here for a run by hand."""
    if not _shim:
        path = os.environ.get("DUNAL_IO_SHIM")
        if not path:
            path = os.path.join(tempfile.mkdtemp(prefix="dunal-shim-"), "io_shim.so")
            subprocess.run(["c++", "-O1", "-shared", "-fPIC", "-o", path,
                            os.path.join(SOURCE, "tests", "reliability", "io_shim.cpp")], check=True)
        _shim.append(path)
    return _shim[0]


def subprocess_result(cmd, cwd):
    """Runs cmd (a shell that starts dunal); returns (status, stdout bytes, stderr bytes)."""
    proc = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=600)
    return proc.returncode, proc.stdout, proc.stderr


# Measures the peak memory of its command. It runs as a small process of its own: a child
# forked straight from this script would count the script's own memory (the peak is
# kept across exec), and the fixtures here take over 100 MB.
MEASURE = """
import os, subprocess, sys
proc = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
_, status, usage = os.wait4(proc.pid, 0)
print(os.waitstatus_to_exitcode(status), usage.ru_maxrss * 1024)
"""


def run_measured(args, cwd, env):
    """Runs dunal, its listing discarded; returns (status, stderr bytes, peak resident bytes)."""
    proc = subprocess.run([sys.executable, "-c", MEASURE, BINARY] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=600)
    status, peak = (int(v) for v in proc.stdout.split())
    return status, proc.stderr, peak


def warnings_of(err):
    return [line + b"\n" for line in err.split(b"\n") if line.startswith(b"* Warning")]


def sanitizer_report(err):
    return b"runtime error:" in err or b"ERROR: AddressSanitizer" in err or b"WARNING: ThreadSanitizer" in err


def report(name, problem, detail=b""):
    failures.append(name)
    print(f"FAIL {name}: {problem}")
    if detail:
        print(detail[:2000].decode("latin-1"))


def selected(name):
    if ONLY.startswith("!"):
        return ONLY[1:] not in name
    return ONLY in name


def expect_failure(name, args, cwd, err, **kw):
    """Status 1, nothing on standard output, standard error exactly err."""
    global checked
    if not selected(name):
        return
    checked += 1
    status, out, actual = run(args, cwd, **kw)
    if status != 1:
        report(name, f"exit status {status}, expected 1", actual)
    elif out:
        report(name, f"{len(out)} bytes on standard output", out)
    elif actual != err:
        report(name, "standard error differs", b"expected:\n" + err[-1500:] + b"\nactual:\n" + actual[-1500:])


def expect_same_listing(name, args, reference_args, cwd, warnings):
    """Status 0, the listing of the reference run, and exactly these warning lines."""
    global checked
    if not selected(name):
        return
    checked += 1
    status, out, err = run(args, cwd)
    ref_status, ref_out, _ = run(reference_args, cwd)
    if status != 0 or ref_status != 0:
        report(name, f"exit status {status} (reference {ref_status}), expected 0", err)
    elif sanitizer_report(err):
        report(name, "sanitizer report", err)
    elif out != ref_out:
        report(name, f"listing differs from the clean input's ({len(out)} / {len(ref_out)} bytes)")
    elif not ref_out:
        report(name, "the reference run listed nothing; the case proves nothing")
    elif warnings_of(err) != warnings:
        report(name, "warnings differ", b"".join(warnings_of(err)))


def expect_run(name, args, cwd, warnings, listing=None):
    """Status 0, exactly these warning lines, and the given listing when one is given."""
    global checked
    if not selected(name):
        return
    checked += 1
    status, out, err = run(args, cwd)
    if status != 0:
        report(name, f"exit status {status}, expected 0", err[-2000:])
    elif sanitizer_report(err):
        report(name, "sanitizer report", err)
    elif warnings_of(err) != warnings:
        report(name, "warnings differ", b"".join(warnings_of(err)))
    elif listing is not None and out != listing:
        report(name, "listing differs", out)
    elif b"real-time spent = " not in err:
        report(name, "no run summary on standard error", err[-2000:])


def usage_error(message, selected_chunk=0):
    """The command-line error text; the usage shows the -S value in force."""
    usage = USAGE.replace(b"multi-fasta file (default 0)", b"multi-fasta file (default %d)" % selected_chunk)
    return b"** ERROR:\n  " + message + b"\n" + usage


def first_pass_messages(name, data):
    """The reader's first-pass messages for data, and whether the file is refused."""
    out = []
    line, column, letters, warned = 1, 1, 0, set()
    i = 0
    while i < len(data):
        c = data[i]
        if c in (0x0A, 0x0D):
            line, column = line + 1, 1
        elif c in b">#:":
            if column != 1:
                out.append(b"* Error : file \"%s\" : invalid header char '%c' on line %d, column %d\n"
                           % (name, c, line, column))
                return b"".join(out), True
            while i < len(data) and data[i] not in (0x0A, 0x0D):
                i += 1
            line += 1  # the header line and its line end
        elif c in LETTERS:
            letters += 1
            column += 1
        elif c in (0x09, 0x20):
            column += 1
        else:
            if c not in warned:
                warned.add(c)
                out.append(b"* Warning : file \"%s\" : invalid character '%c' (\"0x%2X\") on line %d, "
                           b"column %d (ignored and not reported anymore on this file)\n"
                           % (name, c, c, line, column))
            column += 1
        i += 1
    if letters == 0:
        out.append(b"* Error : empty file \"%s\"\n" % name)
        return b"".join(out), True
    return b"".join(out), False


def fasta(records, width=60, eol=b"\n"):
    text = b""
    for name, seq in records:
        text += b">" + name + eol
        for k in range(0, len(seq), width):
            text += seq[k:k + width] + eol
    return text


def read_fasta(path):
    records, name, seq = [], None, []
    with open(path, "rb") as f:
        for line in f.read().splitlines():
            if line.startswith(b">"):
                if name is not None:
                    records.append((name, b"".join(seq)))
                name, seq = line[1:], []
            else:
                seq.append(line.strip())
    records.append((name, b"".join(seq)))
    return records


def main():
    global checked
    tmp = tempfile.mkdtemp(prefix="dunal-corpus-")
    d = tmp

    def put(name, content):
        with open(os.path.join(d, name), "wb") as f:
            f.write(content)
        return name

    cat = read_fasta(os.path.join(DATA, "pseudocat.fa"))
    pig = read_fasta(os.path.join(DATA, "pseudopig.fa"))
    lam = read_fasta(os.path.join(DATA, "lambda_virus.fa"))
    put("cat.fa", fasta(cat))
    put("pig.fa", fasta(pig))
    put("lambda.fa", fasta(lam))

    # ---- Files that are not sequence files ----------------------------------------
    # Every byte value once, in order: bytes 0-8 warn on line 1, LF ends it, 0x0B and
    # 0x0C warn on line 2, CR ends it, 0x0E-0x1F warn on line 3, blank, '!' and '"'
    # warn, and '#' in column 22 of line 3 ends the run.
    every_byte = bytes(range(256))
    put("every_byte.bin", every_byte)
    err, refused = first_pass_messages(b"every_byte.bin", every_byte)
    assert refused and err.endswith(b"invalid header char '#' on line 3, column 22\n")
    assert err.count(b"* Warning") == 9 + 2 + 18 + 2
    expect_failure("binary: every byte value", ["every_byte.bin"], d, err)

    rng = random.Random(20261222)
    for k in range(3):
        blob = bytes(rng.randrange(256) for _ in range(4000 + 1000 * k))
        put(f"random{k}.bin", blob)
        err, refused = first_pass_messages(b"random%d.bin" % k, blob)
        assert refused
        expect_failure(f"binary: random bytes {k}", [f"random{k}.bin"], d, err)
        expect_failure(f"binary: random bytes {k} as the second file", ["cat.fa", f"random{k}.bin"], d, err)

    # Bytes without any line end or header: only warnings, then the empty-file error.
    no_letters = bytes(b for b in range(256) if b not in LETTERS and b not in b">#:\n\r")
    put("no_letters.bin", no_letters * 3)
    err, refused = first_pass_messages(b"no_letters.bin", no_letters * 3)
    assert refused and err.endswith(b"* Error : empty file \"no_letters.bin\"\n")
    expect_failure("binary: no letter at all", ["no_letters.bin"], d, err)

    os.mkdir(os.path.join(d, "folder"))
    expect_failure("directory as the file", ["folder"], d, b"* Error : unable to open \"folder\": errno = 21 \n")
    expect_failure("directory as the second file", ["cat.fa", "folder"], d,
                   b"* Error : unable to open \"folder\": errno = 21 \n")
    expect_failure("/dev/null as the file", ["/dev/null"], d, b"* Error : empty file \"/dev/null\"\n")

    # gzip input: damaged data is refused with zlib's reason, a sound file reads as its text.
    packed = gzip.compress(fasta(pig, eol=b"\r\n"), mtime=0)
    put("pig.fa.gz", packed)
    put("truncated.fa.gz", packed[:len(packed) // 2])
    put("bad_crc.fa.gz", packed[:-8] + bytes([packed[-8] ^ 0xFF]) + packed[-7:])
    put("junk_after.fa.gz", packed + b"not a gzip member")
    expect_same_listing("gzip with CR LF line ends", ["-d", "2", "cat.fa", "pig.fa.gz"], ["-d", "2", "cat.fa", "pig.fa"],
                        d, [BIAS_WARNING, S0_WARNING])
    expect_failure("gzip cut in the middle", ["cat.fa", "truncated.fa.gz"], d,
                   b"* Error : file \"truncated.fa.gz\" : damaged gzip data (unexpected end of file)\n")
    expect_failure("gzip with a wrong CRC", ["bad_crc.fa.gz"], d,
                   b"* Error : file \"bad_crc.fa.gz\" : damaged gzip data (incorrect data check)\n")
    expect_failure("gzip with bytes after the member", ["junk_after.fa.gz"], d,
                   b"* Error : file \"junk_after.fa.gz\" : damaged gzip data (incorrect header check)\n")

    # ---- Files without letters -----------------------------------------------------
    put("empty.fa", b"")
    expect_failure("empty file", ["empty.fa"], d, b"* Error : empty file \"empty.fa\"\n")
    expect_failure("empty second file", ["cat.fa", "empty.fa"], d, b"* Error : empty file \"empty.fa\"\n")
    put("headers.fa", b">one\n>two\n>three with blanks\n")
    expect_failure("header lines only", ["headers.fa"], d, b"* Error : empty file \"headers.fa\"\n")
    put("header_no_eol.fa", b">lonely")
    expect_failure("one header without line end", ["header_no_eol.fa"], d,
                   b"* Error : empty file \"header_no_eol.fa\"\n")
    put("blank_lines.fa", b"\n\r\n  \t \n>h\n\n")
    expect_failure("blank lines and a header", ["blank_lines.fa"], d, b"* Error : empty file \"blank_lines.fa\"\n")
    put("hash_inside.fa", b">s\nACGTACGT\nACG#T\n")
    expect_failure("header character inside a line", ["hash_inside.fa"], d,
                   b"* Error : file \"hash_inside.fa\" : invalid header char '#' on line 3, column 4\n")
    put("gt_after_blank.fa", b">s\nACGT\n >t\nACGT\n")
    expect_failure("header after a blank", ["gt_after_blank.fa"], d,
                   b"* Error : file \"gt_after_blank.fa\" : invalid header char '>' on line 3, column 2\n")

    # ---- Damaged but readable files: the listing of the clean file -----------------
    clean = fasta(pig)
    put("pig_crlf.fa", fasta(pig, eol=b"\r\n"))
    put("pig_cr.fa", fasta(pig, eol=b"\r"))
    expect_same_listing("CR LF line ends", ["-d", "2", "cat.fa", "pig_crlf.fa"], ["-d", "2", "cat.fa", "pig.fa"],
                        d, [BIAS_WARNING, S0_WARNING])
    expect_same_listing("CR-only line ends", ["-d", "2", "pig_cr.fa", "cat.fa"], ["-d", "2", "pig.fa", "cat.fa"],
                        d, [BIAS_WARNING, S0_WARNING])
    expect_same_listing("CR-only line ends, one file", ["-d", "5", "pig_cr.fa"], ["-d", "5", "pig.fa"], d,
                        [BIAS_WARNING, S0_WARNING])

    # NUL bytes and other control bytes between the letters of a sequence line.
    lines = clean.split(b"\n")
    nul = b"\n".join(l if l.startswith(b">") or not l else l[:7] + b"\0" + l[7:] for l in lines)
    put("pig_nul.fa", nul)
    warn_nul = (b"* Warning : file \"pig_nul.fa\" : invalid character '\0' (\"0x 0\") on line 2, column 8 "
                b"(ignored and not reported anymore on this file)\n")
    expect_same_listing("NUL bytes inside lines", ["-d", "3", "cat.fa", "pig_nul.fa"],
                        ["-d", "3", "cat.fa", "pig.fa"], d, [warn_nul, BIAS_WARNING, S0_WARNING])

    # UTF-8 text (two bytes, 0xC3 0xA9) and a Latin-1 byte, and blanks inside lines.
    odd = b"\n".join(l if l.startswith(b">") or not l else l[:3] + b" \t" + l[3:10] + "é".encode() + l[10:] + b"\xb5"
                     for l in lines)
    put("pig_utf8.fa", odd)
    warn_odd = [b"* Warning : file \"pig_utf8.fa\" : invalid character '%c' (\"0x%2X\") on line 2, column %d "
                b"(ignored and not reported anymore on this file)\n" % (c, c, col)
                for c, col in ((0xC3, 13), (0xA9, 14), (0xB5, 65))]
    expect_same_listing("non-ASCII bytes and blanks", ["-d", "4", "pig_utf8.fa", "cat.fa"],
                        ["-d", "4", "pig.fa", "cat.fa"], d, warn_odd + [BIAS_WARNING, S0_WARNING])

    # A header line of one megabyte: the chunk name keeps its first 1024 characters.
    long_name = bytes(rng.choice(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ") for _ in range(1 << 20))
    put("long_header.fa", fasta([(long_name, cat[0][1])]))
    put("cut_header.fa", fasta([(long_name[:1024].replace(b" ", b"_"), cat[0][1])]))
    expect_same_listing("1 MB header line", ["-d", "2", "long_header.fa", "pig.fa"],
                        ["-d", "2", "cut_header.fa", "pig.fa"], d, [BIAS_WARNING, S0_WARNING])

    # Names with blanks and quotes, as the file argument and in the header.
    odd_name = 'my "odd" file\'s name.fa'
    put(odd_name, fasta([(b'a "quoted"  name', cat[0][1])]))
    put("plain.fa", fasta([(b'a_"quoted"__name', cat[0][1])]))
    expect_same_listing("file name with blanks and quotes", ["-d", "2", odd_name, "pig.fa"],
                        ["-d", "2", "plain.fa", "pig.fa"], d, [BIAS_WARNING, S0_WARNING])
    expect_failure("missing file with quotes in its name", ["cat.fa", 'no "such" file.fa'], d,
                   usage_error(b"Can't open file \"no \"such\" file.fa\""))
    put('unheaded "x".fa', b"\n".join(l for l in fasta(cat).split(b"\n") if not l.startswith(b">")))
    expect_failure("-S beyond the chunks, quoted file name", ['-S', '2', 'unheaded "x".fa'], d,
                   BIAS_WARNING + usage_error(b'selected fastachunk does not exist in"unheaded "x".fa" file , '
                               b'please check your -S parameter', selected_chunk=2))

    # ---- Unusual but valid contents ------------------------------------------------
    put("only_n.fa", fasta([(b"n", b"N" * 20000)]))
    expect_run("a file of only N", ["only_n.fa"], d, [S0_WARNING], listing=b"")
    expect_run("a file of only N against cat", ["-d", "0", "cat.fa", "only_n.fa"], d, [BIAS_WARNING, S0_WARNING],
               listing=b"")
    put("lower.fa", fasta([(n, s.lower()) for n, s in lam]))
    expect_run("only lowercase with -l", ["-l", "lower.fa"], d, [S0_WARNING], listing=b"")
    expect_same_listing("only lowercase without -l", ["-d", "0", "lower.fa"], ["-d", "0", "lambda.fa"], d,
                        [S0_WARNING])

    # The same file as query and text: two-file mode, so each chunk also meets itself
    # whole on the forward strand (the first listed alignment, E-value 0).
    if selected("same file as query and text"):
        status, out, err = run(["-d", "0", "lambda.fa", "lambda.fa"], d)
        checked += 1
        first = out.split(b"\n", 1)[0]
        if status != 0 or first != b"*(1-48502)(1-48502) Ev: 0 s: 48502/48502 f":
            report("same file as query and text", f"status {status}, first line {first!r}", err[-1500:])

    # A query chunk shorter than the shortest seed span (12 letters for the defaults).
    # The short chunk comes first, so that no progress dots precede the message.
    put("short_chunk.fa", fasta([(b"tiny", b"ACGTACGTACG"), (b"long", cat[0][1][:3000])]))
    too_small = usage_error(b"selected query chunk \"short_chunk.fa\" is too small to be indexed, "
                            b"please change the seed with the -p ##-# parameter")
    expect_failure("query chunk shorter than the seed", ["short_chunk.fa", "cat.fa"], d,
                   BIAS_WARNING + S0_WARNING + too_small)
    expect_failure("query chunk shorter than the seed, -S 1", ["-S", "1", "short_chunk.fa", "cat.fa"], d,
                   BIAS_WARNING + usage_error(b"selected query chunk \"short_chunk.fa\" is too small to be indexed, "
                                              b"please change the seed with the -p ##-# parameter", selected_chunk=1))
    expect_run("the chunk after the short one, -S 2", ["-S", "2", "short_chunk.fa", "cat.fa"], d, [BIAS_WARNING])

    # A million one-letter records: as the text they are scanned (each is shorter than
    # any seed, so nothing is found); as the query the first one is refused.
    rng2 = random.Random(7)
    million = b"".join(b">r%d\n%c\n" % (i, b"ACGT"[rng2.randrange(4)]) for i in range(1000000))
    put("million.fa", million)
    expect_run("a million one-letter records as the text", ["-d", "0", "-r", "0", "cat.fa", "million.fa"], d,
               [BIAS_WARNING, S0_WARNING], listing=b"")
    expect_failure("a million one-letter records as the query", ["million.fa", "cat.fa"], d,
                   BIAS_WARNING + S0_WARNING +
                   usage_error(b"selected query chunk \"million.fa\" is too small to be indexed, "
                               b"please change the seed with the -p ##-# parameter"))

    # ---- Seeds ---------------------------------------------------------------------
    seeds32 = ",".join(["##-#"] * 32)
    expect_run("-p with 32 seeds", ["-d", "0", "-p", seeds32, "cat.fa", "pig.fa"], d, [BIAS_WARNING, S0_WARNING])
    seeds33 = ",".join(["##-#"] * 33)
    usage33 = USAGE.replace(b'(default  "###-#@-##@##,###--#-#--#-###")',
                            b'(default  "' + ",".join(["##-#"] * 32).encode() + b'")')
    assert usage33 != USAGE
    expect_failure("-p with 33 seeds", ["-p", seeds33, "cat.fa"], d,
                   b"** ERROR:\n   pattern \"" + seeds33.encode() + b"\" has too many seeds\n" + usage33)
    # Keys of 40 bits: the index of 2^40 buckets cannot be allocated.
    alloc = b"* Allocation Error :\"bucklet\", function \"CreateKeyList()\"\n"
    expect_failure("-p weight 40", ["-p", "#" * 20, "cat.fa", "pig.fa"], d, BIAS_WARNING + S0_WARNING + alloc)
    # 36 bits: the key arrays alone would take 3.3 TB over both strands; refused before
    # any of it is allocated (an overcommitted allocation would be killed when touched).
    expect_failure("-p weight 36", ["-p", "#" * 17 + "-@@", "cat.fa", "pig.fa"], d, BIAS_WARNING + S0_WARNING + alloc)
    expect_failure("-p weight 64", ["-p", "#" * 32, "cat.fa"], d, BIAS_WARNING + S0_WARNING + alloc)
    expect_failure("-p weight 200", ["-p", "@" * 200, "cat.fa"], d,
                   b"* Error : \"mutation rate too high for the seed: the chaining distance exceeds 1000000\" \n")

    # ---- Every range, at both ends, in a whole run ---------------------------------
    ends = [
        ("-d", "0"), ("-d", "5"), ("-r", "0"), ("-r", "2"), ("-s", "0"), ("-s", "88"),
        ("-T", "0"), ("-T", "2147483647"), ("-O", "2147483647"), ("-S", "0"),
        ("-S", "1"), ("-M", "0"), ("-M", "4"), ("-G", "-100000,-100000"), ("-G", "0,0"),
        ("-G", "100000,100000"), ("-X", "0"), ("-X", "100"), ("-E", "1e-100"), ("-E", "1e10"),
        ("-L", "1e-9,1e-9"), ("-L", "1e9,1e9"), ("-L", "1e-9,1e9"), ("-W", "0,0"),
        ("-W", "2147483647,2147483647"), ("-W", "2147483647,0"), ("-w", "0"), ("-w", "1e16"),
        ("-c", "1"), ("-c", "2"), ("-e", "0"), ("-e", "6"), ("-t", "0"), ("-t", "1e100"),
        ("-m", "0"), ("-m", "60"), ("-i", "0"), ("-i", "100"), ("-a", "1"), ("-a", "99"),
        ("-C", "1"), ("-C", "100,-100"),
    ]
    gaps_warning = b'* Warning : "gaps costs are converted into negative values" \n'
    for option, value in ends:
        args = ["-d", "2", option, value, "cat.fa", "pig.fa"]
        expected = [BIAS_WARNING, S0_WARNING]
        if option == "-G" and value.startswith("1"):
            expected = [gaps_warning] + expected
        if option == "-S" and value == "1":
            expected = [BIAS_WARNING]
        if option == "-C" and value == "1":
            expected = [S0_WARNING]  # -C 1: match 1, every mismatch -1, no composition adjustment
        expect_run(f"range end {option} {value}", args, d, expected)
    # The -O limit of one alignment raises the score threshold as the alignments come.
    if selected("range end -O 1"):
        checked += 1
        status, out, err = run(["-O", "1", "cat.fa", "pig.fa"], d)
        if status != 0 or b'* Warning : "-O limit reached => increasing score threshold" \n' not in err:
            report("range end -O 1", f"status {status}", err[-1500:])
    expect_failure("range end -S 2147483647 beyond the chunks", ["-S", "2147483647", "cat.fa", "pig.fa"], d,
                   BIAS_WARNING + usage_error(b'selected fastachunk does not exist in"cat.fa" file , '
                                              b'please check your -S parameter', selected_chunk=2147483647))
    # The -m and -C ends the statistics refuse, each with its message.
    expect_failure("range end -m 99", ["-m", "99", "cat.fa", "pig.fa"], d,
                   b"* Error : \"mutation rate too high for the seed: the chaining distance exceeds 1000000\" \n")
    lambda_error = (b'* Error : "Lambda value cannot be computed\\n" " Most common reason is a strong AT/GC sequence '
                    b'bias ...\\n" " Please fix it with the -L option, or change the scoring system with the -C '
                    b'parameter\\n" " Example : -C 5,-4\\n" \n')
    expect_failure("costs all zero", ["-C", "0", "cat.fa", "pig.fa"], d, lambda_error)
    expect_failure("costs with a zero match", ["-C", "0,0,0,-1", "cat.fa", "pig.fa"], d, lambda_error)
    k_error = b'* Error : "compute K is not possible, because the scores given (-C parameter) are too large\\n" \n'
    expect_failure("costs of 64 bits", ["-C", "9223372036854775807", "cat.fa", "pig.fa"], d, BIAS_WARNING + k_error)
    expect_failure("costs at the -G bound", ["-C", "100000,-100000,-100000,-100000", "cat.fa", "pig.fa"], d,
                   BIAS_WARNING + k_error)
    # With -L given, costs too large for 64-bit score sums are refused before the search.
    overflow = (b'* Error : "the scores given (-C parameter) are too large for the sequences '
                b'(a score could exceed 64 bits)" \n')
    expect_failure("costs of 64 bits with -L", ["-L", "0.3,0.1", "-C", "9223372036854775807", "cat.fa", "pig.fa"], d,
                   BIAS_WARNING + overflow)
    big16 = ",".join(["4611686018427387904"] * 16)
    expect_failure("a 16-cell matrix of 63 bits with -L", ["-L", "1,1", "-C", big16, "cat.fa"], d, overflow)

    # ---- The same run, the same listing ------------------------------------------
    # Both strands run in threads of their own, with chain workers started as the scan
    # goes; the listing must not depend on their timing.
    for name, args in (("determinism: cat and pig, both strands", ["-d", "1", "cat.fa", "pig.fa"]),
                       ("determinism: lambda self, both strands", ["-d", "5", "lambda.fa"]),
                       ("determinism: cat and pig, -c 1", ["-d", "2", "-c", "1", "pig.fa", "cat.fa"])):
        if not selected(name):
            continue
        checked += 1
        listings = [run(args, d) for _ in range(3)]
        if any(r[0] != 0 for r in listings) or not listings[0][1]:
            report(name, f"statuses {[r[0] for r in listings]}")
        elif any(r[1] != listings[0][1] for r in listings):
            report(name, "listings differ between runs")

    # ---- Output that cannot be written ---------------------------------------------
    full = b"* Error : unable to write \"%s\": No space left on device\n"
    for fmt in ("0", "1", "5"):
        name = f"-o /dev/full, -d {fmt}"
        if not selected(name):
            continue
        checked += 1
        status, out, err = run(["-o", "/dev/full", "-d", fmt, "cat.fa", "pig.fa"], d)
        if status != 1 or not err.endswith(b"." + full % b"/dev/full") or out:
            report(name, f"status {status}", err[-1500:])
        elif b"real-time spent" in err:
            report(name, "a run summary after the write failure", err[-1500:])
    for fmt in ("0", "1", "5"):
        name = f"standard output on /dev/full, -d {fmt}"
        if not selected(name):
            continue
        checked += 1
        with open("/dev/full", "wb") as sink:
            status, out, err = run(["-d", fmt, "cat.fa", "pig.fa"], d, stdout=sink)
        if status != 1 or not err.endswith(b"." + full % b"standard output"):
            report(name, f"status {status}", err[-1500:])
    for fmt in ("0", "2"):
        name = f"standard output closed, -d {fmt}"
        if not selected(name):
            continue
        checked += 1
        status, _, err = run(["-d", fmt, "cat.fa", "pig.fa"], d, close_stdout=True)
        if status != 1 or not err.endswith(b".* Error : unable to write \"standard output\": Bad file descriptor\n"):
            report(name, f"status {status}", err[-1500:])
    # A run that lists nothing writes nothing: /dev/full is then no failure.
    if selected("empty listing on /dev/full"):
        checked += 1
        with open("/dev/full", "wb") as sink:
            status, _, err = run(["only_n.fa"], d, stdout=sink)
        if status != 0:
            report("empty listing on /dev/full", f"status {status}", err[-1500:])
    # Standard error on /dev/full: the listing is whole and the run succeeds.
    if selected("standard error on /dev/full"):
        checked += 1
        with open("/dev/full", "wb") as sink:
            status, out, _ = run(["-d", "2", "cat.fa", "pig.fa"], d, stderr=sink)
        ref_status, ref_out, _ = run(["-d", "2", "cat.fa", "pig.fa"], d)
        if status != 0 or out != ref_out or not out:
            report("standard error on /dev/full", f"status {status}, {len(out)} / {len(ref_out)} bytes")

    # ---- An output file that is an input ------------------------------------------
    # However -o names an input (the same path, ./, a symbolic or a hard link, before or
    # after the file names, a gzip input), the run refuses it before anything is
    # written and the input keeps every byte.
    query = fasta(cat)
    put("q.fa", query)
    put("q.fa.gz", gzip.compress(query, mtime=0))
    os.symlink("q.fa", os.path.join(d, "link.fa"))
    os.link(os.path.join(d, "q.fa"), os.path.join(d, "hard.fa"))
    also_input = b"* Error : the output file \"%s\" is also an input file \n"
    for name, args, out_name in (
            ("-o the query", ["-o", "q.fa", "q.fa"], "q.fa"),
            ("-o ./ the query", ["-o", "./q.fa", "q.fa"], "./q.fa"),
            ("-o after the file names", ["q.fa", "pig.fa", "-o", "q.fa"], "q.fa"),
            ("-o the text, by its absolute path", ["pig.fa", "-o", os.path.join(d, "q.fa"), "q.fa"],
             os.path.join(d, "q.fa")),
            ("-o a symbolic link to the query", ["-o", "link.fa", "q.fa", "pig.fa"], "link.fa"),
            ("-o a hard link to the text", ["-o", "hard.fa", "pig.fa", "q.fa"], "hard.fa"),
            ("-o a gzip input", ["-o", "q.fa.gz", "q.fa.gz"], "q.fa.gz")):
        name = "output file is an input: " + name
        expect_failure(name, args, d, also_input % out_name.encode())
        if selected(name):
            with open(os.path.join(d, "q.fa"), "rb") as f:
                kept = f.read() == query
            with open(os.path.join(d, "q.fa.gz"), "rb") as f:
                kept = kept and gzip.decompress(f.read()) == query
            if not kept:
                report(name, "the input file was changed")
                put("q.fa", query)
                put("q.fa.gz", gzip.compress(query, mtime=0))
    # Otherwise the -o file is emptied before any input is read: a run that then fails
    # leaves it empty, a run that succeeds leaves exactly the listing.
    if selected("output file: emptied at the start, listing at the end"):
        checked += 1
        put("old.txt", b"earlier results\n")
        status, _, _ = run(["-o", "old.txt", "cat.fa", "hash_inside.fa"], d)
        emptied = os.path.getsize(os.path.join(d, "old.txt")) == 0
        put("old.txt", b"earlier results\n" * 10000)
        ok_status, _, _ = run(["-d", "2", "-o", "old.txt", "cat.fa", "pig.fa"], d)
        _, listing, _ = run(["-d", "2", "cat.fa", "pig.fa"], d)
        with open(os.path.join(d, "old.txt"), "rb") as f:
            written = f.read()
        if status != 1 or not emptied or ok_status != 0 or written != listing or not listing:
            report("output file: emptied at the start, listing at the end",
                   f"failed run: status {status}, emptied {emptied}; run: status {ok_status}, "
                   f"{len(written)} / {len(listing)} bytes")

    # ---- Closed standard descriptors ---------------------------------------------
    # A descriptor the run starts without is taken by /dev/null, never by the -o file:
    # the file holds the listing alone, and no message goes into it.
    def run_with(redirects, args):
        cmd = ["/bin/sh", "-c", 'exec "$@" ' + redirects, "sh", BINARY] + args
        proc = subprocess.run(cmd, cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=600)
        with open(os.path.join(d, "out.txt"), "rb") as f:
            return proc.returncode, f.read()
    _, listing_cat_pig, _ = run(["-d", "2", "cat.fa", "pig.fa"], d)
    for name, redirects, args, want_status, want in (
            ("standard error closed, -o", "2>&-", ["-d", "2", "-o", "out.txt", "cat.fa", "pig.fa"], 0,
             listing_cat_pig),
            ("standard error closed, an input error", "2>&-", ["-o", "out.txt", "cat.fa", "hash_inside.fa"], 1,
             b""),
            ("all three closed, -o", "<&- >&- 2>&-", ["-d", "2", "-o", "out.txt", "cat.fa", "pig.fa"], 0,
             listing_cat_pig)):
        if not selected(name):
            continue
        checked += 1
        status, written = run_with(redirects, args)
        if status != want_status or written != want:
            report(name, f"status {status}, the -o file holds {len(written)} bytes, expected {len(want)}",
                   written[:300])

    # ---- A file that shrinks between the reader's two passes -----------------------
    # The shim cuts the file as the reader seeks back for its second pass.
    changed = b"* Error : file \"shrinking.fa\" changed while it was read \n"
    for name, size, position in (("to nothing, as the text", 0, 1), ("to half, as the text", len(clean) // 2, 1),
                                 ("to half, as the query", len(clean) // 2, 0),
                                 ("by the last line end only", len(clean) - 1, 1)):
        name = "file shrinks between the passes " + name
        if not selected(name):
            continue
        put("shrinking.fa", clean)
        files = ["cat.fa", "shrinking.fa"] if position == 1 else ["shrinking.fa", "cat.fa"]
        # Cut by the last line end, the file keeps every letter and header: no change
        # the listing could show.
        if size == len(clean) - 1:
            checked += 1
            status, out, err = run(["-d", "2"] + files, d, env=shim_env(DUNAL_SHIM_SHRINK=f"shrinking.fa:{size}"))
            _, ref_out, _ = run(["-d", "2", "cat.fa", "pig.fa"], d)
            if status != 0 or out != ref_out:
                report(name, f"status {status}", err[-1500:])
            continue
        expect_failure(name, ["-d", "2"] + files, d, changed, env=shim_env(DUNAL_SHIM_SHRINK=f"shrinking.fa:{size}"))

    # A file that grows in between is read as the first pass counted it: what lies
    # beyond is left out, a whole record included.
    for name, files, reference in (("as the text", ["cat.fa", "growing.fa"], ["cat.fa", "pig.fa"]),
                                   ("as the query", ["growing.fa", "cat.fa"], ["pig.fa", "cat.fa"])):
        name = "file grows between the passes " + name
        if not selected(name):
            continue
        checked += 1
        put("growing.fa", clean)
        extra = "ACGTTGCAGGTACCAGTTGACCA\n>extra record\n" + "ACGTTGCAAC" * 50 + "\n"
        status, out, err = run(["-d", "2"] + files, d, env=shim_env(DUNAL_SHIM_GROW=f"growing.fa:{extra}"))
        _, ref_out, ref_err = run(["-d", "2"] + reference, d)
        grown = os.path.getsize(os.path.join(d, "growing.fa")) == len(clean) + len(extra)
        if status != 0 or out != ref_out or not grown or warnings_of(err) != warnings_of(ref_err):
            report(name, f"status {status}, grown {grown}, {len(out)} / {len(ref_out)} bytes", err[-1500:])

    # ---- gzip text of no letters: memory follows the letters -------------------------
    # 200 MiB of NUL bytes: one warning, then no letter. The inflated blocks are given
    # back as the passes go; holding them would take the 200 MiB.
    if selected("gzip of 200 MiB of NUL bytes, peak memory"):
        checked += 1
        packer = zlib.compressobj(9, zlib.DEFLATED, 31)
        zeros = bytes(1 << 20)
        with open(os.path.join(d, "zeros.gz"), "wb") as f:
            for _ in range(200):
                f.write(packer.compress(zeros))
            f.write(packer.flush())
        env = dict(os.environ)
        # A sanitized build would otherwise keep the freed blocks in its quarantine.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
        status, err, peak = run_measured(["zeros.gz"], d, env)
        want = (b"* Warning : file \"zeros.gz\" : invalid character '\0' (\"0x 0\") on line 1, column 1 "
                b"(ignored and not reported anymore on this file)\n* Error : empty file \"zeros.gz\"\n")
        if status != 1 or err != want or peak > 64 << 20:
            report("gzip of 200 MiB of NUL bytes, peak memory", f"status {status}, peak {peak >> 20} MiB", err)
        os.remove(os.path.join(d, "zeros.gz"))

    # ---- The file-size limit ---------------------------------------------------------
    # A listing that passes `ulimit -f` is a write failure with its message, not a kill.
    def small_file_limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (8192, 8192))
    too_large = b"* Error : unable to write \"%s\": File too large\n"
    for name, to_stdout in (("file-size limit, -o", False), ("file-size limit, standard output", True)):
        if not selected(name):
            continue
        checked += 1
        target = os.path.join(d, "limited.txt")
        if to_stdout:
            with open(target, "wb") as sink:
                status, _, err = run(["cat.fa", "pig.fa"], d, stdout=sink, preexec_fn=small_file_limit)
        else:
            status, _, err = run(["-o", "limited.txt", "cat.fa", "pig.fa"], d, preexec_fn=small_file_limit)
        _, whole, _ = run(["cat.fa", "pig.fa"], d)
        with open(target, "rb") as f:
            part = f.read()
        want = too_large % (b"standard output" if to_stdout else b"limited.txt")
        if status != 1 or not err.endswith(b"." + want) or len(whole) <= 8192 or part != whole[:8192]:
            report(name, f"status {status}, {len(part)} bytes written", err[-1500:])

    # ---- A worker's warning among the progress dots --------------------------------
    # The shim holds up every writer to standard error after each write (dots aside):
    # a warning written in pieces would let the other strand's dots in between.
    if selected("-O warnings in one piece among the dots"):
        checked += 1
        status, _, err = run(["-O", "1", "cat.fa", "pig.fa"], d, env=shim_env(DUNAL_SHIM_SLOW_STDERR=30))
        piece = b'\n* Warning : "-O limit reached => increasing score threshold" \nthe score threshold is now = '
        count = err.count(b"-O limit reached")
        if status != 0 or count == 0 or err.count(piece) != count:
            report("-O warnings in one piece among the dots", f"status {status}, {err.count(piece)} of {count} whole",
                   err[:3000])

    # ---- Input from pipes, FIFOs and process substitution ----------------------------
    # A plain text that cannot seek is read once as it comes: the listing and every
    # message are those of the same file on disk (times aside, and the name it goes by).
    def stable(err, renames=()):
        lines = [l for l in err.split(b"\n") if b"cpu-time" not in l and b"real-time" not in l]
        text = b"\n".join(lines)
        for pattern, name in renames:
            text = re.sub(pattern, name, text)
        return text

    def run_fed(args, producer, env=None):
        feeder = subprocess.Popen(producer, cwd=d, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        try:
            return run(args, d, stdin=feeder.stdout, env=env)
        finally:
            feeder.stdout.close()
            feeder.wait()

    def run_fifo(args, content, fed_by=None):
        fifo = os.path.join(d, "fifo")
        if os.path.exists(fifo):
            os.remove(fifo)
        os.mkfifo(fifo)

        def write():
            try:
                with open(fifo, "wb") as f:
                    f.write(content)
            except BrokenPipeError:
                pass
        writer = threading.Thread(target=write, daemon=True)
        writer.start()
        result = run_fed(args, fed_by) if fed_by else run(args, d)
        writer.join(timeout=5)
        return result

    put("pig_half.fa", clean[:len(clean) // 2 + 17])
    stdin_is = [(rb"/dev/stdin", b"pig.fa")]
    pipe_cases = (
        ("/dev/stdin as the text", ["-d", "2", "cat.fa", "pig.fa"],
         lambda: run_fed(["-d", "2", "cat.fa", "/dev/stdin"], ["cat", "pig.fa"]), stdin_is),
        ("process substitution as the text", ["-d", "1", "cat.fa", "pig.fa"],
         lambda: subprocess_result(["/bin/bash", "-c", 'exec "$0" -d 1 cat.fa <(cat pig.fa)', BINARY], d),
         [(rb"/dev/fd/[0-9]+", b"pig.fa")]),
        ("a FIFO as the query", ["-d", "5", "pig.fa", "cat.fa"],
         lambda: run_fifo(["-d", "5", "fifo", "cat.fa"], clean), [(rb'"fifo"', b'"pig.fa"')]),
        ("a FIFO and /dev/stdin, one file each", ["-d", "3", "pig.fa", "cat.fa"],
         lambda: run_fifo(["-d", "3", "fifo", "/dev/stdin"], clean, fed_by=["cat", "cat.fa"]),
         [(rb'"fifo"', b'"pig.fa"'), (rb"/dev/stdin", b"cat.fa")]),
        ("one file through a pipe, compared with itself", ["-d", "2", "pig.fa"],
         lambda: run_fed(["-d", "2", "/dev/stdin"], ["cat", "pig.fa"]), stdin_is),
        ("warnings of a damaged file through a pipe", ["-d", "4", "pig_utf8.fa", "cat.fa"],
         lambda: run_fed(["-d", "4", "/dev/stdin", "cat.fa"], ["cat", "pig_utf8.fa"]),
         [(rb"/dev/stdin", b"pig_utf8.fa")]),
        # The producer dies half-way: the data simply ends there, as the cut file does.
        ("a producer killed mid-stream", ["-d", "2", "cat.fa", "pig_half.fa"],
         lambda: run_fed(["-d", "2", "cat.fa", "/dev/stdin"],
                         ["/bin/sh", "-c", 'head -c %d pig.fa; kill -KILL $$' % (len(clean) // 2 + 17)]),
         [(rb"/dev/stdin", b"pig_half.fa")]),
    )
    for name, disk_args, piped, renames in pipe_cases:
        name = "pipe: " + name
        if not selected(name):
            continue
        checked += 1
        status, out, err = piped()
        ref_status, ref_out, ref_err = run(disk_args, d)
        if status != 0 or ref_status != 0 or not ref_out:
            report(name, f"status {status} (on disk {ref_status})", err[-1500:])
        elif out != ref_out:
            report(name, f"listing differs from the file on disk's ({len(out)} / {len(ref_out)} bytes)")
        elif stable(err, renames) != stable(ref_err):
            report(name, "messages differ from the file on disk's",
                   stable(err, renames)[-1500:] + b"\n----\n" + stable(ref_err)[-1500:])
    # Refused through a pipe as on disk; a stream that breaks or a gzip stream cut short
    # is no success.
    for name, producer, err, env in (
            ("a header character inside a line", ["cat", "hash_inside.fa"],
             b"* Error : file \"/dev/stdin\" : invalid header char '#' on line 3, column 4\n", None),
            ("nothing at all", ["true"], b"* Error : empty file \"/dev/stdin\"\n", None),
            ("a gzip producer killed mid-stream",
             ["/bin/sh", "-c", 'head -c %d pig.fa.gz; kill -KILL $$' % (len(packed) // 2)],
             b"* Error : file \"/dev/stdin\" : damaged gzip data (unexpected end of file)\n", None),
            ("a read error part-way", ["cat", "pig.fa"], b"* Error : unable to open \"/dev/stdin\": errno = 5 \n",
             shim_env(DUNAL_SHIM_FAIL_READ=30000))):
        name = "pipe: " + name
        if not selected(name):
            continue
        checked += 1
        status, out, actual = run_fed(["cat.fa", "/dev/stdin"], producer, env=env)
        if status != 1 or out or actual != err:
            report(name, f"status {status}", b"expected:\n" + err + b"\nactual:\n" + actual[-1500:])

    print(f"{checked} cases, {len(failures)} failed")
    subprocess.run(["rm", "-rf", tmp])
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
