#!/usr/bin/env python3
"""Snakemake cluster status of a SLURM job: prints running, success or failed.

  status.py JOBID   (the output of `sbatch --parsable`: ID or ID;CLUSTER)
"""
import subprocess
import sys

job = sys.argv[1].split(";")[0]
RUNNING = {"PENDING", "CONFIGURING", "COMPLETING", "RUNNING", "SUSPENDED", "REQUEUED",
           "RESIZING", "STAGE_OUT", "SIGNALING", ""}
try:
    out = subprocess.run(["sacct", "-j", job, "-X", "-n", "-P", "-o", "State"],
                         capture_output=True, text=True, timeout=60).stdout
    state = out.strip().split("\n")[0].split(" ")[0] if out.strip() else ""
    if not state:
        # Not yet (or no longer) in the accounting database: ask the queue.
        out = subprocess.run(["squeue", "-h", "-j", job, "-o", "%T"],
                             capture_output=True, text=True, timeout=60).stdout
        state = out.strip()
except (OSError, subprocess.TimeoutExpired):
    state = ""  # the controller did not answer: ask again at the next check
print("success" if state == "COMPLETED" else "running" if state in RUNNING else "failed")
