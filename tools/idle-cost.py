#!/usr/bin/python3
"""Measures what a stopped, unchanged player costs, thread by thread.

Starts the player (with the demo song, or with --folder the stems of a folder, opened as a user
does: Ctrl-O and the dialog's Open, which starts in the player's working folder), waits for it to
settle, then samples every thread's CPU time and voluntary context switches over a window,
several times, and prints the medians. Needs DISPLAY and JACK_DEFAULT_SERVER set as the player
would use them, and xdotool for --folder.

    tools/idle-cost.py --app build/test/bin/lumerand-vistarium [--runs 3] [--seconds 10]
                       [--settle 12] [--folder DIR]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

TICKS = os.sysconf("SC_CLK_TCK")


def threads(pid):
    """Returns {tid: (name, cpu ticks, voluntary switches)} for every thread of pid."""
    found = {}
    base = f"/proc/{pid}/task"
    for tid in os.listdir(base):
        try:
            with open(f"{base}/{tid}/stat") as f:
                stat = f.read()
            with open(f"{base}/{tid}/status") as f:
                status = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        if tid == str(pid):
            name = "(message thread)"
        fields = stat[stat.rindex(")") + 2:].split()
        ticks = int(fields[11]) + int(fields[12])
        switches = next(int(line.split()[1]) for line in status.splitlines()
                        if line.startswith("voluntary_ctxt_switches"))
        found[tid] = (name, ticks, switches)
    return found


def sample(pid, seconds):
    """Per thread name: (% of a core, wake-ups per second) over the window."""
    before, started = threads(pid), time.monotonic()
    time.sleep(seconds)
    after, elapsed = threads(pid), time.monotonic() - started
    result = {}
    for tid, (name, ticks, switches) in after.items():
        if tid not in before:
            continue
        cpu = 100.0 * (ticks - before[tid][1]) / TICKS / elapsed
        wakes = (switches - before[tid][2]) / elapsed
        old = result.get(name, (0.0, 0.0))
        result[name] = (old[0] + cpu, old[1] + wakes)
    return result


def window_of(pid, name, seconds=30):
    """The first visible window of pid with the given name, waited for."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", name],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[-1]
        time.sleep(0.2)
    raise SystemExit(f"no window named {name}")


def open_folder(pid):
    """Ctrl-O, then the dialog's Open (Return) on the folder it starts in: the working folder."""
    window = window_of(pid, "^Lumerand Vistarium$")
    subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "ctrl+o"], check=True)
    dialog = window_of(pid, "Open a folder of stems")
    subprocess.run(["xdotool", "windowfocus", "--sync", dialog, "key", "Return"], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--settle", type=float, default=12.0)
    parser.add_argument("--folder")
    args = parser.parse_args()

    environment = dict(os.environ, OSTREL_NO_UPDATE_CHECK="1")
    if args.folder:
        environment["LUMERAND_DEMO_SESSION"] = "/nonexistent/lumerand-demo"
    player = subprocess.Popen([os.path.abspath(args.app)], env=environment, cwd=args.folder,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if args.folder:
            open_folder(player.pid)
        time.sleep(args.settle)
        runs = [sample(player.pid, args.seconds) for _ in range(args.runs)]
    finally:
        player.terminate()
        try:
            player.wait(10)
        except subprocess.TimeoutExpired:
            player.kill()

    names = sorted({name for run in runs for name in run},
                   key=lambda n: -statistics.median(r.get(n, (0, 0))[0] for r in runs))
    print(f"{'thread':<18}{'% core':>8}{'wakes/s':>9}   (medians of {args.runs} x {args.seconds:g} s)")
    for name in names:
        cpu = statistics.median(r.get(name, (0, 0))[0] for r in runs)
        wakes = statistics.median(r.get(name, (0, 0))[1] for r in runs)
        if cpu >= 0.05 or wakes >= 0.5:
            print(f"{name:<18}{cpu:8.2f}{wakes:9.1f}")
    totals = [sum(v[0] for v in r.values()) for r in runs]
    print(f"{'process':<18}{statistics.median(totals):8.2f}   "
          f"(runs: {', '.join(f'{t:.2f}' for t in totals)})")


if __name__ == "__main__":
    sys.exit(main())
