#!/usr/bin/env python3
"""Whole runs of dunal under the resource limits of a shared machine.

Usage: run_limits.py DUNAL_BINARY SOURCE_DIR

A small stack limit (ulimit -s 32, which also sets the stack of every thread started
without a size of its own) and a limit on the threads a user may run (RLIMIT_NPROC) must
not change what dunal lists: each run here is compared byte for byte with the same run
without the limit, which is the reference (the listing itself is checked elsewhere).

Under RLIMIT_NPROC = 3 a one-strand run has room for the threads its design needs (the
main thread, the strand thread, its chain worker) and for none of its helpers (chain
crew, block threads, key-index threads, the shared filter, the listing threads, the
gzip inflater): they must leave their work to the threads already running. The limit
does not bind root, so as root the limited runs drop to a user of their own (an unused
id, chosen from this process's id, with group 65534, nogroup): the limit counts every
thread of the user on the machine, so under the shared user nobody a test of another
build running at the same time (or any daemon running as nobody) took the limited runs'
threads. Processes of user nobody are kept running beside them here to show it.
Elsewhere the limited runs are skipped.
"""
import os
import resource
import subprocess
import sys

BINARY = os.path.abspath(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
DATA = os.path.join(SOURCE, "tests", "data")
EXAMPLES = os.path.join(SOURCE, "examples")

failures = []
checked = 0


def run(args, preexec=None):
    proc = subprocess.run([BINARY] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, preexec_fn=preexec, timeout=600)
    return proc.returncode, proc.stdout, proc.stderr


def small_stack():
    resource.setrlimit(resource.RLIMIT_STACK, (32 * 1024, 32 * 1024))


# A user id no account and no other run has: 2^31 plus this process's id.
LIMITED_USER = 2**31 + os.getpid()


def few_threads():
    resource.setrlimit(resource.RLIMIT_NPROC, (3, 3))
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(65534)
        os.setuid(LIMITED_USER)


def as_user_nobody():
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)


def expect_same(name, args, preexec):
    global checked
    checked += 1
    status, out, err = run(args, preexec)
    ref_status, ref_out, _ = run(args)
    if ref_status != 0 or not ref_out:
        failures.append(name)
        print(f"FAIL {name}: the reference run ended with {ref_status} and {len(ref_out)} bytes")
    elif status != 0:
        failures.append(name)
        print(f"FAIL {name}: exit status {status}, expected 0")
        print(err[-2000:].decode("latin-1"))
    elif out != ref_out:
        failures.append(name)
        print(f"FAIL {name}: listing differs ({len(out)} / {len(ref_out)} bytes)")


def main():
    cat, pig = os.path.join(DATA, "pseudocat.fa"), os.path.join(DATA, "pseudopig.fa")
    g27, sjm = os.path.join(DATA, "hpylori_G27.fa.gz"), os.path.join(DATA, "hpylori_SJM180.fa.gz")
    searches = [
        ["-d", "1", os.path.join(EXAMPLES, "dwv.fa"), os.path.join(EXAMPLES, "vdv1.fa")],
        ["-d", "2", cat, pig],
        ["-d", "1", os.path.join(DATA, "lambda_virus.fa")],
        # 1.6 Mb of gzip input: the inflater, the key index stretches, the block threads
        # and the chain crew, a shared filter and a listing of several thousand records.
        ["-d", "2", g27, sjm],
    ]
    for args in searches:
        expect_same("stack limit 32 KiB: " + " ".join(os.path.basename(a) for a in args), args, small_stack)

    # The limit counts every thread of the user: only a user of its own (reached from
    # root) starts with none.
    as_nobody = os.geteuid() == 0
    if not as_nobody:
        print("skipped: the thread limit cases need root to run as nobody")
    else:
        # The limited user must be able to run the binary and read the inputs (a checkout
        # in a private home folder is not).
        try:
            readable = run(["-v"], few_threads)[0] == 0
        except OSError:
            readable = False
        if readable:
            probe = subprocess.run(["/bin/cat", cat, pig, g27, sjm], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, preexec_fn=few_threads)
            readable = probe.returncode == 0
        if not readable:
            print("skipped: a user of no account cannot run the binary or read the inputs here")
            as_nobody = False
    neighbours = []
    if as_nobody:
        # Other work of user nobody, as on a shared machine: three processes, the whole
        # limit of the runs below were they run as nobody.
        neighbours = [subprocess.Popen(["sleep", "600"], preexec_fn=as_user_nobody) for _ in range(3)]
    try:
        for strand in ["0", "1"] if as_nobody else []:
            for args in (["-d", "2", cat, pig], ["-d", "2", g27, sjm]):
                full = ["-r", strand] + args
                expect_same("three threads: " + " ".join(os.path.basename(a) for a in full), full, few_threads)
    finally:
        for p in neighbours:
            p.kill()
            p.wait()

    print(f"{checked} cases, {len(failures)} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
