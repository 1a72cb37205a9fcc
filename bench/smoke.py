#!/usr/bin/env python3
"""Runs every benchmark of BIN once at its smallest argument (in the sanitizer build, so that a
benchmark that crashes, leaks or fails its own checks fails here). usage: smoke.py BIN [flags]"""
import os
import re
import subprocess
import sys
import time


def smallest(names):
    """The instance of each benchmark family with the smallest leading argument, in list order."""
    chosen = {}
    order = []
    for name in names:
        parts = name.split("/")
        family = parts[0]
        args = [int(p) for p in parts[1:] if p.isdigit()]
        key = args[0] if args else -1
        if family not in chosen:
            order.append(family)
            chosen[family] = (key, name)
        elif key < chosen[family][0]:
            chosen[family] = (key, name)
    return [chosen[f][1] for f in order]


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    binary, extra = sys.argv[1], sys.argv[2:]
    env = dict(os.environ, LW_BENCH_SMOKE="1")
    listed = subprocess.run([binary, "--benchmark_list_tests"], env=env, capture_output=True, text=True)
    if listed.returncode != 0:
        sys.stderr.write(listed.stdout + listed.stderr)
        return 1
    picked = smallest([n for n in listed.stdout.split() if n])
    pattern = "^(" + "|".join(re.escape(n) for n in picked) + ")$"
    start = time.monotonic()
    # The lines pass through as they come, so that a hang shows where it is.
    run = subprocess.Popen([binary, "--benchmark_filter=" + pattern, "--benchmark_min_time=0.000001"] + extra,
                           env=env, stdout=subprocess.PIPE, text=True, bufsize=1)
    lines = []
    for line in run.stdout:
        sys.stdout.write(line)
        sys.stdout.flush()
        lines.append(line)
    code = run.wait()
    failed = [line.rstrip() for line in lines if "ERROR OCCURRED" in line]
    ran = sum(1 for line in lines if line.split(" ", 1)[0] in picked)
    print(f"smoke: {ran} of {len(picked)} benchmarks in {time.monotonic() - start:.1f} s, exit {code}")
    if code != 0 or failed or ran != len(picked):
        for line in failed:
            print("smoke: failed: " + line, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
