#!/usr/bin/env python3
"""Paired runs of a command and its peers, for the whole-process benchmarks.

Each round runs all back to back, the order turning round by round, so that
what else loads the machine weighs on all alike; a preparation (untimed,
through the shell) may precede each run. Prints one line of numbers for each
peer, in the order given:

    ours_ms peer_ms ratio ours_cpu_ms peer_cpu_ms ours_faults peer_faults cpu_ratio

the medians of the wall times, the median of the rounds' wall-time ratios
(ours / peer), the medians of the client CPU times (user + system of the
process and its children), the medians of their page faults and the median
of the rounds' CPU ratios (ours / peer). A ratio taken within each round
and then its median weighs on both sides alike whatever else loads the
machine in that round; a ratio of the two medians does not. A failing
run fails the benchmark. Runs are started with posix_spawn, so that what the
timer adds is small beside a start-up of a few milliseconds. Peak memory is
not given: a child spawned from this interpreter is charged the interpreter's
pages until it execs (bench/peak_rss.c measures it from a small parent).

    paired.py [--rounds N] [--warmup N] [--prepare SH] [--prepare-peer SH] OURS PEER [PEER...]

OURS and PEER are command lines, split as the shell would (no shell runs
them, so neither pays for one; a pipeline goes in a script).
"""

import argparse
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import time


QUIET = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_WRONLY, 0) for fd in (1, 2)]


def resolve(argv):
    path = shutil.which(argv[0])
    if path is None:
        sys.exit("%s: not found" % argv[0])
    return [path] + argv[1:]


def run(argv, prepare):
    """One run: wall seconds, CPU seconds, page faults."""
    if prepare:
        subprocess.run(prepare, shell=True, check=True)
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=QUIET)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("%s exited with %d" % (shlex.join(argv), code))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_minflt + usage.ru_majflt


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=20)
    ap.add_argument("--warmup", type=int, default=2)
    ap.add_argument("--prepare", default="", help="shell command before each run of OURS")
    ap.add_argument("--prepare-peer", default="", help="shell command before each run of PEER")
    ap.add_argument("ours")
    ap.add_argument("peers", nargs="+")
    a = ap.parse_args()
    sides = [(resolve(shlex.split(a.ours)), a.prepare)]
    sides += [(resolve(shlex.split(p)), a.prepare_peer) for p in a.peers]
    for _ in range(a.warmup):
        for argv, prepare in sides:
            run(argv, prepare)
    runs = [[] for _ in sides]
    for i in range(a.rounds):
        for k in range(len(sides)):
            j = (i + k) % len(sides)
            runs[j].append(run(*sides[j]))
    med = lambda rs, k: statistics.median(r[k] for r in rs)
    mine = runs[0]
    for theirs in runs[1:]:
        ratios = [o[0] / p[0] for o, p in zip(mine, theirs)]
        cpu_ratios = [o[1] / p[1] for o, p in zip(mine, theirs) if p[1] > 0]
        print("%.2f %.2f %.3f %.2f %.2f %d %d %.3f" % (
            med(mine, 0) * 1000, med(theirs, 0) * 1000, statistics.median(ratios),
            med(mine, 1) * 1000, med(theirs, 1) * 1000, med(mine, 2), med(theirs, 2),
            statistics.median(cpu_ratios) if cpu_ratios else float("nan")))


if __name__ == "__main__":
    main()
