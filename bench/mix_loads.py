#!/usr/bin/env python3
"""Loads and mixes of one folder by two builds of lumerand-mix, a new one against a reference, in
alternating rounds (new first, then reference first, and so on, so that a machine getting busier
or quieter weighs on both alike), at the default thread count and at the counts given.

Prints per build and thread count the median wall time of the whole run, of its load phase (the
tool's own "loaded ... in X s"), the processor time (user + system) and the load's share of it,
and the new build's medians over the reference's.

  bench/mix_loads.py NEW_MIX REFERENCE_MIX FOLDER [--rounds 7] [--threads 1 2 4]

Make a folder of 20 stereo one-minute stems at 44.1 kHz with, for instance,
  for i in $(seq -w 1 20); do sox -n -r 44100 -c 2 -b 16 stem$i.wav synth 60 pinknoise vol 0.3; done
"""

import argparse
import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time

LOADED = re.compile(r"^loaded \d+ stems.* in ([0-9.]+) s$", re.MULTILINE)


def run(mix, folder, threads, out):
    args = [mix, folder, "--out", out] + (["--threads", str(threads)] if threads else [])
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(args, capture_output=True, text=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit(f"{mix} failed ({done.returncode}):\n{done.stderr}")
    loaded = LOADED.search(done.stdout)
    if not loaded:
        sys.exit(f"{mix} printed no load time:\n{done.stdout}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, float(loaded.group(1)), cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("new")
    parser.add_argument("reference")
    parser.add_argument("folder")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--threads", type=int, nargs="*", default=[1, 2, 4])
    options = parser.parse_args()

    builds = {"new": options.new, "reference": options.reference}
    counts = [0] + options.threads  # 0: the tool's default
    results = {(b, t): [] for b in builds for t in counts}
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "mix.wav")
        for r in range(options.rounds):
            order = ["new", "reference"] if r % 2 == 0 else ["reference", "new"]
            for t in counts:
                for b in order:
                    results[(b, t)].append(run(builds[b], options.folder, t, out))

    print(f"{options.rounds} rounds, load average {os.getloadavg()[0]:.1f} at the end")
    print(f"{'threads':>8} {'build':>10} {'wall s':>8} {'load s':>8} {'cpu s':>8}")
    for t in counts:
        medians = {}
        for b in builds:
            runs = results[(b, t)]
            medians[b] = [statistics.median(x[i] for x in runs) for i in range(3)]
            print(f"{t or 'default':>8} {b:>10} {medians[b][0]:8.3f} {medians[b][1]:8.3f} {medians[b][2]:8.3f}")
        ratio = [n / r for n, r in zip(medians["new"], medians["reference"])]
        print(f"{'':>8} {'new/ref':>10} {ratio[0]:8.3f} {ratio[1]:8.3f} {ratio[2]:8.3f}")


if __name__ == "__main__":
    main()
