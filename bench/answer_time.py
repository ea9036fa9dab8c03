#!/usr/bin/env python3
"""Runs a command and writes to OUT_FILE the seconds from its start until the
first line of its standard output: when a caller that reads the answer (the
window's page) has it, which for a restore comes before the process has ended.

    python3 bench/answer_time.py OUT_FILE COMMAND [ARGS...]

Exits with the command's status; its output is read and dropped.
"""
import subprocess
import sys
import time

out_file, command = sys.argv[1], sys.argv[2:]
start = time.monotonic()
with subprocess.Popen(command, stdout=subprocess.PIPE) as child:
    child.stdout.readline()
    answered = time.monotonic() - start
    child.stdout.read()
    status = child.wait()
with open(out_file, "w") as f:
    f.write(f"{answered:.3f}\n")
sys.exit(status)
