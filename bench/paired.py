#!/usr/bin/env python3
"""Paired runs of a command and its peer, for the whole-process benchmarks.

Each round runs both back to back, in alternating order, so that what else
loads the machine weighs on both alike; a preparation (untimed, through the
shell) may precede each run. Prints one line of numbers:

    ours_ms peer_ms ratio ours_cpu_ms peer_cpu_ms

the medians of the wall times, the median of the rounds' wall-time ratios
(ours / peer), and the medians of the client CPU times (user + system of the
process and its children). A failing run fails the benchmark.

    paired.py [--rounds N] [--warmup N] [--prepare SH] [--prepare-peer SH] OURS PEER

OURS and PEER are command lines, split as the shell would (no shell runs
them, so neither pays for one; a pipeline goes in a script).
"""

import argparse
import os
import shlex
import statistics
import subprocess
import sys
import time


def run(argv, prepare):
    if prepare:
        subprocess.run(prepare, shell=True, check=True)
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(argv, stdout=null, stderr=null)
        _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("%s exited with %d" % (shlex.join(argv), proc.returncode))
    return wall, usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=20)
    ap.add_argument("--warmup", type=int, default=2)
    ap.add_argument("--prepare", default="", help="shell command before each run of OURS")
    ap.add_argument("--prepare-peer", default="", help="shell command before each run of PEER")
    ap.add_argument("ours")
    ap.add_argument("peer")
    a = ap.parse_args()
    ours, peer = shlex.split(a.ours), shlex.split(a.peer)
    for _ in range(a.warmup):
        run(ours, a.prepare)
        run(peer, a.prepare_peer)
    walls, peer_walls, ratios, cpus, peer_cpus = [], [], [], [], []
    for i in range(a.rounds):
        if i % 2:
            pw, pc = run(peer, a.prepare_peer)
            w, c = run(ours, a.prepare)
        else:
            w, c = run(ours, a.prepare)
            pw, pc = run(peer, a.prepare_peer)
        walls.append(w)
        peer_walls.append(pw)
        ratios.append(w / pw)
        cpus.append(c)
        peer_cpus.append(pc)
    ms = lambda xs: statistics.median(xs) * 1000
    print("%.2f %.2f %.3f %.2f %.2f" % (ms(walls), ms(peer_walls), statistics.median(ratios),
                                        ms(cpus), ms(peer_cpus)))


if __name__ == "__main__":
    main()
