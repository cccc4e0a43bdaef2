#!/usr/bin/env python3
"""Runs one dunal search of the workflow and puts its listing in place only when complete.

  run_dunal.py --dunal PATH --threads N --format F --out FILE --log FILE
               [--options "WORDS"] [--records FIRST-LAST] QUERY [TEXT]

The listing is written to a hidden temporary file beside FILE (dunal's -o) and renamed to
FILE once dunal has ended with status 0, so a killed or failed job never leaves a partial
FILE that a rerun would take as done. dunal's standard error (run header, summary,
warnings) goes to the log. The thread cap reaches dunal through DUNAL_THREADS.

With --records, the query records FIRST to LAST (1-based) are searched one at a time
(`-S k`) and their listings joined by the concatenation rule of listings.py, in record
order: one shard of a sharded comparison.

The option words are passed to dunal as separate arguments, never through a shell.
"""
import argparse
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import listings  # noqa: E402


def temporary_beside(path, tag=""):
    p = Path(path)
    return p.with_name(f".{p.name}{tag}.partial-{os.getpid()}")


def run(dunal, words, out, log, env):
    cmd = [dunal, *words, "-o", str(out)]
    log.write(("+ " + " ".join(cmd) + "\n").encode())
    log.flush()
    status = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env).returncode
    if status != 0:
        raise RuntimeError(f"dunal ended with status {status} (see the log)")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--dunal", default="dunal")
    ap.add_argument("--threads", type=int, required=True)
    ap.add_argument("--format", type=int, required=True, choices=range(6))
    ap.add_argument("--out", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--options", default="")
    ap.add_argument("--records", help="FIRST-LAST, 1-based query records, one -S run each")
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    if len(a.files) > 2:
        ap.error("one or two sequence files")

    words = listings.split_options(a.options) + ["-d", str(a.format)]
    env = dict(os.environ, DUNAL_THREADS=str(max(1, a.threads)))
    Path(a.out).parent.mkdir(parents=True, exist_ok=True)
    Path(a.log).parent.mkdir(parents=True, exist_ok=True)
    final = temporary_beside(a.out)
    parts = []
    try:
        with open(a.log, "wb") as log:
            if a.records is None:
                run(a.dunal, words + a.files, final, log, env)
            else:
                first, last = (int(x) for x in a.records.split("-"))
                for k in range(first, last + 1):
                    part = temporary_beside(a.out, f".{k}")
                    parts.append(part)
                    run(a.dunal, words + ["-S", str(k)] + a.files, part, log, env)
                with open(final, "wb") as out:
                    listings.concatenate(parts, a.format, out)
        os.replace(final, a.out)
    except (RuntimeError, ValueError, OSError) as e:
        final.unlink(missing_ok=True)
        sys.exit(f"run_dunal: {a.out}: {e}")
    finally:
        for part in parts:
            part.unlink(missing_ok=True)


if __name__ == "__main__":
    main()
