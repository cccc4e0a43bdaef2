#!/usr/bin/env python3
"""Runs one golden case and compares stdout, stderr and the exit status.

A case folder holds:
  args             one command-line word per line (run with the case folder as cwd)
  expected_stdout  expected standard output
  expected_stderr  expected standard error (optional), compared after masking times
  expected_status  expected exit status (optional, default 0)
  dots_counted     (optional) the progress dots that start a line are counted, not placed:
                   with several query records searched at once, the dots of a record
                   searched ahead fall before or after the warnings of the records before
                   it, each written whole in turn; the count ends the masked text
  README           how the expected files were checked
Set DUNAL_GOLDEN_UPDATE=1 to rewrite the expected files from the current binary.
"""
import difflib
import os
import re
import subprocess
import sys

TIME_LINE = re.compile(r"(cpu-time =\s+f:).*$|(real-time spent = ).*$")


def mask(text: str, count_dots: bool = False) -> str:
    out = []
    dots = 0
    for line in text.splitlines(keepends=True):
        if count_dots:
            kept = line.lstrip(".")
            dots += len(line) - len(kept)
            line = kept
        if "cpu-time =" in line:
            line = re.sub(r"[0-9]+\.[0-9]+s", "T.TTs", line)
            line = re.sub(r"\[[0-9]+%\]", "[P%]", line)
        elif "real-time spent =" in line:
            line = re.sub(r"= [0-9]+s", "= Ts", line)
        out.append(line)
    if count_dots:
        out.append(f"[{dots} progress dots]\n")
    return "".join(out)


def show_diff(name, expected, actual):
    diff = difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                fromfile="expected_" + name, tofile="actual_" + name, n=2)
    sys.stdout.writelines(list(diff)[:200])


def main():
    binary, case = sys.argv[1], sys.argv[2]
    with open(os.path.join(case, "args")) as f:
        args = [line.rstrip("\n") for line in f if line.rstrip("\n") != ""]
    proc = subprocess.run([binary] + args, cwd=case, capture_output=True, timeout=1200)
    stdout = proc.stdout.decode("latin-1")
    stderr = mask(proc.stderr.decode("latin-1"), os.path.exists(os.path.join(case, "dots_counted")))
    update = os.environ.get("DUNAL_GOLDEN_UPDATE") == "1"
    ok = True
    for name, actual in (("stdout", stdout), ("stderr", stderr)):
        path = os.path.join(case, "expected_" + name)
        if update:
            with open(path, "w", encoding="latin-1") as f:
                f.write(actual)
            continue
        if not os.path.exists(path):
            continue
        with open(path, encoding="latin-1") as f:
            expected = f.read()
        if expected != actual:
            ok = False
            print(f"{name} differs:")
            show_diff(name, expected, actual)
    status_path = os.path.join(case, "expected_status")
    if update:
        with open(status_path, "w") as f:
            f.write(f"{proc.returncode}\n")
    else:
        expected_status = 0
        if os.path.exists(status_path):
            expected_status = int(open(status_path).read().strip())
        if proc.returncode != expected_status:
            ok = False
            print(f"exit status {proc.returncode}, expected {expected_status}")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
