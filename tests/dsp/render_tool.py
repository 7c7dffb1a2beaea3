#!/usr/bin/python3
"""Checks lumerand-render as a command: it reads back what it writes (16-bit, 24-bit and float
files, stereo and mono), passes a dry stereo scene through bit for bit, applies timed parameter
changes, refuses damaged files and bad options with its documented exit codes, and refuses a full
disk, a folder named like the output and renders beyond memory without costing an old file.

Usage: render_tool.py <path to lumerand-render>
"""

import json
import os
import struct
import subprocess
import sys
import resource
import tempfile

import numpy as np
from scipy.io import wavfile


def run(tool, *args):
    return subprocess.run([tool, *args, "--quiet"], capture_output=True, text=True)


def on_small_disk(folder, size, tool, args, steps):
    """Runs the shell steps that `steps(disk)` gives, with "$@" the tool and its arguments, on a
    tmpfs of the given size mounted in a private mount namespace; the steps end by setting rc,
    the exit status. None when no such namespace can be made here."""
    disk = tempfile.mkdtemp(dir=folder)
    script = (f'mount -t tmpfs -o size={size} tmpfs "{disk}" 2>/dev/null || exit 77\n'
              + steps(disk) + 'exit $rc\n')
    result = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", tool, *args],
                            capture_output=True, text=True)
    return None if result.returncode == 77 or "unshare failed" in result.stderr else result


def check_unlucky_outputs(tool, folder, expect):
    """A full disk, a folder named like the output and sizes beyond memory are refused with exit
    2, and never cost the old file."""
    source = ["--noise", "--seconds", "1", "--rate", "48000", "--tail", "0"]
    sized = os.path.join(folder, "sized.wav")
    result = run(tool, *source, "--out", sized)
    expect(result.returncode == 0, f"full disk: reference render exit {result.returncode}")
    size = os.path.getsize(sized) if result.returncode == 0 else 0
    for missing_pages in (1, 2, 8, 40):
        result = on_small_disk(folder, size - 4096 * (missing_pages - 1), tool, source, lambda disk: (
            f'printf old > "{disk}/out.wav"\n'
            f'"$@" --out "{disk}/out.wav" --quiet 2>/dev/null; rc=$?\n'
            f'[ "$(cat "{disk}/out.wav")" = old ] || exit 90\n'
            f'[ "$(ls -A "{disk}" | wc -l)" = 1 ] || exit 91\n'))
        if result is None:
            print("SKIP: full disk: no private mount namespace with a tmpfs here")
            break
        expect(result.returncode == 2, f"full disk, {missing_pages} page(s) short: exit {result.returncode}"
               " (90: old file damaged, 91: temporary file left)")

    # The cues go through a temporary file as well: a disk with no room left keeps the old cues.
    result = on_small_disk(folder, "64k", tool, source, lambda disk: (
        f'printf old > "{disk}/cues.json"\n'
        f'head -c 1M /dev/zero > "{disk}/filler" 2>/dev/null\n'
        f'"$@" --cues "{disk}/cues.json" --quiet 2>"{disk}/../cues-err.txt"; rc=$?\n'
        f'[ "$(cat "{disk}/cues.json")" = old ] || exit 90\n'
        f'[ "$(ls -A "{disk}" | wc -l)" = 2 ] || exit 91\n'))
    if result is None:
        print("SKIP: full disk for the cues: no private mount namespace with a tmpfs here")
    else:
        with open(os.path.join(folder, "cues-err.txt")) as f:
            said = f.read()
        expect(result.returncode == 2 and "no space left on the device" in said,
               f"full disk, cues: exit {result.returncode} {said.strip()} (90: old cues damaged, 91: temporary file left)")

    folder_target = os.path.join(folder, "folder.wav")
    os.mkdir(folder_target)
    result = run(tool, *source, "--out", folder_target)
    expect(result.returncode == 2 and os.path.isdir(folder_target), f"folder as output: exit {result.returncode}")

    def small_memory():
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))

    huge = ["--seconds", "3600", "--rate", "384000", "--channels", "2"]
    for extra, limit in (([], small_memory), (["--out", os.path.join(folder, "huge.wav")], None)):
        result = subprocess.run([tool, *huge, *extra, "--quiet"], capture_output=True, text=True,
                                preexec_fn=limit, timeout=300)
        if "ReserveShadowMemoryRange" in result.stderr:
            print("SKIP: huge render under a memory limit: the address checker cannot start under one")
            continue
        expect(result.returncode == 2 and "lumerand-render:" in result.stderr,
               f"huge render {extra}: exit {result.returncode} {result.stderr.strip()}")


def main():
    tool = sys.argv[1]
    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory(prefix=f"lumerand-render-{os.getpid()}-") as folder:
        path = lambda name: os.path.join(folder, name)
        rng = np.random.default_rng(7)
        stereo = (rng.uniform(-0.5, 0.5, size=(4800, 2))).astype(np.float32)

        # A dry stereo scene (front centre, full width, no room) passes every format's samples
        # through unchanged, so the reader and the writer agree bit for bit.
        dry = ["--x", "0", "--z", "0", "--width", "1", "--amount", "0"]
        pcm16 = np.round(stereo * 32767).astype(np.int16)
        pcm24 = np.round(stereo * 8388607).astype(np.int32)
        for name, data, want in (("float", stereo, stereo),
                                 ("pcm16", pcm16, pcm16.astype(np.float32) / 32768.0)):
            wavfile.write(path(name + ".wav"), 48000, data)
            result = run(tool, "--in", path(name + ".wav"), "--out", path(name + "-out.wav"), "--block", "333", *dry)
            expect(result.returncode == 0, f"{name}: exit {result.returncode} {result.stderr}")
            if result.returncode == 0:
                rate, out = wavfile.read(path(name + "-out.wav"))
                expect(rate == 48000 and out.dtype == np.float32, f"{name}: written as {rate} Hz {out.dtype}")
                expect(np.array_equal(out, want), f"{name}: samples changed on a dry pass")

        # 24-bit PCM by hand (three bytes per sample), mono: the mono dry signal is heard at
        # half power on both sides under bypass.
        raw = b"".join(struct.pack("<i", int(v))[:3] for v in pcm24[:, 0])
        header = b"RIFF" + struct.pack("<I", 36 + len(raw)) + b"WAVE" + b"fmt " + struct.pack(
            "<IHHIIHH", 16, 1, 1, 44100, 44100 * 3, 3, 24) + b"data" + struct.pack("<I", len(raw))
        with open(path("pcm24.wav"), "wb") as f:
            f.write(header + raw)
        result = run(tool, "--in", path("pcm24.wav"), "--out", path("pcm24-out.wav"), "--bypass", "1")
        expect(result.returncode == 0, f"pcm24: exit {result.returncode} {result.stderr}")
        if result.returncode == 0:
            rate, out = wavfile.read(path("pcm24-out.wav"))
            want = (pcm24[:, 0].astype(np.float32) / np.float32(8388608.0)) * np.float32(0.70710677)
            expect(rate == 44100, f"pcm24: rate {rate}")
            expect(np.array_equal(out[:, 0], want) and np.array_equal(out[:, 1], want), "pcm24: bypass not the dry signal")

        # A timed change lands: the last cue block reports the room and array changed to.
        result = run(tool, "--noise", "--seconds", "1", "--channels", "2", "--at", "0.3", "room=4", "--at", "0.6",
                     "array=2", "--cues", path("cues.json"))
        expect(result.returncode == 0, f"changes: exit {result.returncode} {result.stderr}")
        if result.returncode == 0:
            with open(path("cues.json")) as f:
                cues = json.load(f)
            expect(cues["cues"]["room"] == 4 and cues["cues"]["array"] == 2 and cues["cues"]["inputChannels"] == 2,
                   f"changes: cue block {cues['cues']['room']}, {cues['cues']['array']}")
            expect(cues["model"]["name"] == "Loft", f"changes: model {cues['model']['name']}")

        # Damaged files and bad command lines.
        with open(path("float.wav"), "rb") as f:
            good = f.read()
        damaged = {
            "truncated": good[:20],
            "not-riff": b"RIFX" + good[4:],
            "zero-channels": good[:22] + b"\x00\x00" + good[24:],
            "huge-fmt": good[:16] + struct.pack("<I", 0x7FFFFFF0) + good[20:],
            "bad-align": good[:32] + b"\x03\x00" + good[34:],
        }
        for name, data in damaged.items():
            with open(path(name + ".wav"), "wb") as f:
                f.write(data)
            result = run(tool, "--in", path(name + ".wav"), "--out", path(name + "-out.wav"))
            expect(result.returncode == 2, f"{name}: exit {result.returncode}, expected 2")
        for args in (["--room"], ["--size", "big"], ["--at", "1", "nosuch=1"], ["--frobnicate"], ["--channels", "3"]):
            result = run(tool, *args)
            expect(result.returncode == 1, f"{args}: exit {result.returncode}, expected 1")

        check_unlucky_outputs(tool, folder, expect)

        help_text = subprocess.run([tool, "--help"], capture_output=True, text=True).stdout
        for field in ("x", "z", "width", "aim", "levelLock", "air", "erTrim", "tailTrim", "output", "eco", "monitor",
                      "room", "size", "bright", "amount", "seat", "array", "preDelayMs", "bypass"):
            expect(f"--{field} " in help_text, f"--help does not document --{field}")

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
