#!/usr/bin/python3
"""Exports one Ardour session over and over with its headless Lua host (ardour7-lua, Debian's
ardour package) and counts what goes wrong: aborts, hangs, sanitizer reports, damaged files.
A by-hand check, not a test: a run takes seconds and the faults it looks for are rare.

  campaign.py --plugin URI [--lv2-path DIR] [--preload LIB] [--runs N] [--jobs J] --work DIR

--preload puts a runtime (AddressSanitizer's, for a plug-in built with -DLUMERAND_SANITIZE=address)
in front of the host. The control is the same session with Ardour's own reverb
(--plugin urn:ardour:a-reverb).
"""

import argparse
import collections
import concurrent.futures
import os
import re
import shutil
import subprocess
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SECONDS = 4
SUPERCLOCK = 282240000  # Ardour's position ticks per second


def host_env(args):
    env = dict(os.environ)
    env["LV2_PATH"] = ":".join(p for p in (args.lv2_path, "/usr/lib/lv2") if p)
    # The plug-in opens the display even in a headless export: give it one that stays up.
    if args.display:
        env["DISPLAY"] = args.display
    if args.preload:
        env["LD_PRELOAD"] = args.preload
        # The host leaks on purpose at exit; only memory errors count.
        env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1:halt_on_error=1"
        env["UBSAN_OPTIONS"] = "print_stacktrace=1"
    return env


def make_session(args, folder):
    env = dict(host_env(args), ARD_DIR=folder, ARD_NAME="campaign", ARD_PLUGIN=args.plugin, ARD_KIND="LV2")
    made = subprocess.run(["ardour7-lua", os.path.join(HERE, "setup.lua")], env=env, capture_output=True,
                          text=True, errors="replace", timeout=300)
    state = os.path.join(folder, "campaign.ardour")
    if made.returncode != 0 or not os.path.isfile(state):
        raise SystemExit("no session made:\n" + made.stdout[-3000:] + made.stderr[-3000:])
    with open(state) as f:
        text = f.read()
    # The export takes the session range; a track with no regions has none, so it is given here.
    text = text.replace("<Locations/>", '<Locations>\n    <Location id="900000" name="session" start="a0" end="a%d" '
                        'flags="IsSessionRange" locked="0" timestamp="0" cue="0"/>\n  </Locations>' % (SECONDS * SUPERCLOCK))
    with open(state, "w") as f:
        f.write(text)


def damaged(path):
    """Why the exported file is not a clean recording of the session, or None."""
    if not os.path.isfile(path):
        return "no file"
    try:
        with wave.open(path) as w:
            frames = w.readframes(w.getnframes())
            width, channels = w.getsampwidth(), w.getnchannels()
    except Exception as e:  # a header the module cannot read (32-bit float is one)
        with open(path, "rb") as f:
            data = f.read()
        at = data.find(b"data")
        frames, width, channels = data[at + 8:], 4, 2
    if width == 4:
        x = np.frombuffer(frames[: len(frames) // 4 * 4], dtype="<f4")
    else:
        x = np.frombuffer(frames[: len(frames) // 2 * 2], dtype="<i2").astype(np.float32) / 32768.0
    if not np.all(np.isfinite(x)):
        return "non-finite samples"
    if np.max(np.abs(x)) > 4.0:
        return "samples of %.3g at %s" % (float(np.max(np.abs(x))), np.flatnonzero(np.abs(x) > 4.0)[:4].tolist())
    return None


def one_run(args, index, session):
    out = os.path.join(args.work, "exports")
    name = "run%04d" % index
    env = dict(host_env(args), ARD_DIR=session, ARD_NAME="campaign", ARD_OUT=name, ARD_EXPORT_DIR=out)
    try:
        r = subprocess.run(["ardour7-lua", os.path.join(HERE, "export.lua")], env=env, capture_output=True,
                           text=True, errors="replace", timeout=args.timeout)
        text, code = r.stdout + r.stderr, r.returncode
    except subprocess.TimeoutExpired as e:
        text = (e.stdout or b"").decode(errors="replace") + (e.stderr or b"").decode(errors="replace")
        return index, "hang", text
    wav = os.path.join(out, name + ".wav")
    if "ERROR: AddressSanitizer" in text or "runtime error:" in text:
        kind = "sanitizer"
    elif code != 0:
        kind = "abort" if code < 0 or code == 134 else "error %d" % code
    else:
        why = damaged(wav)
        kind = "damaged: " + why if why else "ok"
    if kind == "ok" and not args.keep:
        os.remove(wav)
    return index, kind, text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plugin", required=True)
    ap.add_argument("--lv2-path", default="")
    ap.add_argument("--preload", default="")
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--timeout", type=int, default=180)
    ap.add_argument("--keep", action="store_true", help="keep every exported file")
    ap.add_argument("--display", default="", help="the X display the host gets (default: as inherited)")
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    os.makedirs(os.path.join(args.work, "exports"), exist_ok=True)
    logs = os.path.join(args.work, "logs")
    os.makedirs(logs, exist_ok=True)

    template = os.path.join(args.work, "template")
    shutil.rmtree(template, True)
    make_session(args, template)
    # One copy of the session per worker, so that no two hosts write one session's files.
    sessions = []
    for j in range(args.jobs):
        copy = os.path.join(args.work, "session%d" % j)
        shutil.rmtree(copy, True)
        shutil.copytree(template, copy)
        sessions.append(copy)

    counts = collections.Counter()
    free = list(sessions)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        pending = {}
        index = 0
        while index < args.runs or pending:
            while free and index < args.runs:
                session = free.pop()
                pending[pool.submit(one_run, args, index, session)] = session
                index += 1
            done, _ = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
            for f in done:
                free.append(pending.pop(f))
                i, kind, text = f.result()
                counts[kind] += 1
                if kind != "ok":
                    with open(os.path.join(logs, "run%04d.log" % i), "w") as log:
                        log.write(text)
                    print("run %d: %s" % (i, kind), flush=True)
    print("runs %d: %s" % (args.runs, ", ".join("%s %d" % kv for kv in sorted(counts.items()))))


if __name__ == "__main__":
    main()
