#!/usr/bin/python3
"""Paired whole-process timing of two commands, run in turn round after round.

Usage: paired.py ROUNDS COMMAND_A COMMAND_B   (each command one string, split on spaces)

hyperfine runs each command's rounds back to back, so a machine that speeds up or slows down
between the two blocks (frequency, other virtual machines) moves their difference by as much as
the difference itself. Run in turn, both see the same machine in each round; the median of the
per-round differences and its spread (5th to 95th percentile of a bootstrap of the median) are
printed, for the wall clock and for user + system CPU.
"""
import os
import subprocess
import sys
import time

import numpy as np


def once(cmd):
    t = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t
    if status != 0:
        sys.exit(f"failed: {' '.join(cmd)}")
    return wall * 1000, (ru.ru_utime + ru.ru_stime) * 1000


def main():
    rounds, a, b = int(sys.argv[1]), sys.argv[2].split(), sys.argv[3].split()
    for _ in range(20):  # warm-up: caches, page cache, frequency
        once(a), once(b)
    d = []
    for r in range(rounds):
        # Alternate which goes first, so neither always follows the other.
        if r % 2 == 0:
            x = once(a)
            y = once(b)
        else:
            y = once(b)
            x = once(a)
        d.append((x[0] - y[0], x[1] - y[1]))
    d = np.array(d)
    rng = np.random.default_rng(0)
    for k, label in ((0, "wall"), (1, "CPU")):
        boot = [np.median(rng.choice(d[:, k], len(d))) for _ in range(2000)]
        lo, hi = np.percentile(boot, [5, 95])
        print(f"{label}\t{np.median(d[:, k]):.2f}\t{lo:.2f}\t{hi:.2f}")


if __name__ == "__main__":
    main()
