#!/usr/bin/python3
"""Measures rendered impulse responses of the room engine from outside, through lumerand-render:
reverberation time at 1 kHz against each room model, the pan law of the direct path, and the
arrival of the first reflection against an image-source calculation of its own.

Usage: engine_acoustics.py <path to lumerand-render>
"""

import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal
from scipy.io import wavfile

SPEED_OF_SOUND = 343.0
RATE = 48000


class Renderer:
    def __init__(self, tool, folder):
        self.tool = tool
        self.folder = folder
        self.count = 0
        self.room_count = self.array_count = None

    def __call__(self, **fields):
        """Renders an impulse with the given parameter fields; returns (stereo samples, cue JSON)."""
        self.count += 1
        stem = os.path.join(self.folder, f"render{self.count}")
        tail = fields.pop("tail", 1.0)
        args = [self.tool, "--impulse", "--seconds", "0.01", "--tail", str(tail), "--rate", str(RATE),
                "--out", stem + ".wav", "--cues", stem + ".json", "--quiet"]
        for name, value in fields.items():
            args += [f"--{name}", str(value)]
        subprocess.run(args, check=True)
        rate, data = wavfile.read(stem + ".wav")
        assert rate == RATE and data.dtype == np.float32 and data.shape[1] == 2
        with open(stem + ".json") as f:
            cues = json.load(f)
        return data.astype(np.float64), cues

    def rooms(self):
        """The engine's room indices, as the tool's cue JSON counts them."""
        self.count_tables()
        return range(self.room_count)

    def arrays(self):
        """The engine's microphone array indices, as the tool's cue JSON counts them."""
        self.count_tables()
        return range(self.array_count)

    def count_tables(self):
        if self.room_count is None:
            cues = self(tail=0.01)[1]
            self.room_count, self.array_count = cues["model"]["roomCount"], cues["array"]["arrayCount"]


def t30(ir, rate):
    """T30 at 1 kHz: octave band (two band-passes in series, so the skirts do not lengthen a short
    room), Schroeder backward integration, a line through -5 … -35 dB."""
    sos = signal.butter(3, [1000.0 / math.sqrt(2.0), 1000.0 * math.sqrt(2.0)], btype="bandpass", fs=rate, output="sos")
    energy = 0.0
    for c in range(ir.shape[1]):
        band = signal.sosfilt(sos, signal.sosfilt(sos, ir[:, c]))
        energy = energy + band ** 2
    decay = np.cumsum(energy[::-1])[::-1]
    edc = 10.0 * np.log10(decay / decay[0] + 1e-300)
    start, stop = int(np.argmax(edc <= -5.0)), int(np.argmax(edc <= -35.0))
    assert stop > start + 10, "decay too short to measure"
    t = np.arange(len(edc)) / rate
    slope = np.polyfit(t[start:stop], edc[start:stop], 1)[0]
    return -60.0 / slope


def check_reverberation(render, failures):
    for room in render.rooms():
        # The room's own rt60 sets the length: -35 dB comes at 0.58 rt60, and the backward integral
        # wants as much again past it so that the cut-off end does not bend the line.
        rt = render(room=room, size=1, monitor=2, amount=1, tail=0.01)[1]["model"]["rt60"][3]
        ir, cues = render(room=room, size=1, monitor=2, amount=1, tail=round(2.0 * rt + 0.2, 3))
        assert cues["model"]["rt60"][3] == rt
        measured = t30(ir, RATE)
        error = measured / rt - 1.0
        print(f"room {room} {cues['model']['name']}: model rt60 {rt:.3f} s, T30 {measured:.3f} s ({error * 100:+.1f} %)")
        if abs(error) > 0.05:
            failures.append(f"room {room}: T30 {measured:.3f} s against rt60 {rt:.3f} s")


def check_pan_law(render, failures):
    """Direct path only: the left/right level difference follows cos/sin of (pan + 1)·π/4."""
    for x in (-1.0, -0.6, -0.25, 0.0, 0.15, 0.5, 0.85, 1.0):
        ir, cues = render(x=x, z=0.3, monitor=3, eco=1, tail=0.05)
        pan = cues["cues"]["pan"][0]
        theta = (pan + 1.0) * math.pi / 4.0
        left, right = float(np.sum(ir[:, 0] ** 2)), float(np.sum(ir[:, 1] ** 2))
        total = left + right
        want_left, want_right = math.cos(theta) ** 2, math.sin(theta) ** 2
        print(f"x {x:+.2f}: pan {pan:+.4f}, left share {left / total:.6f} (law {want_left:.6f})")
        if abs(left / total - want_left) > 1e-4 or abs(right / total - want_right) > 1e-4:
            failures.append(f"x {x}: left share {left / total:.6f} against {want_left:.6f}")


def mirrored(point, plane):
    normal, offset = plane
    d = float(np.dot(normal, point) - offset)
    return point - 2.0 * d * normal


def inside_polygon(p, vertices):
    inside = False
    n = len(vertices)
    for i in range(n):
        (x1, y1), (x2, y2) = vertices[i][:2], vertices[(i + 1) % n][:2]
        if (y1 > p[1]) != (y2 > p[1]):
            if p[0] < x1 + (p[1] - y1) * (x2 - x1) / (y2 - y1):
                inside = not inside
    return inside


def first_reflection_delay(model, source, mic, direct):
    """Shortest first-order path that really touches a boundary face, as a lag in samples after
    the direct sound."""
    vertices = [np.array(v) for v in model["vertices"]]
    height = model["height"]
    centre = np.mean(np.array([v[:2] for v in vertices]), axis=0)
    faces = [(np.array([0.0, 0.0, 1.0]), 0.0, "floor", None), (np.array([0.0, 0.0, -1.0]), -height, "ceiling", None)]
    for i in range(len(vertices)):
        a, b = vertices[i], vertices[(i + 1) % len(vertices)]
        edge = b[:2] - a[:2]
        normal = np.array([-edge[1], edge[0], 0.0])
        normal /= np.linalg.norm(normal)
        if np.dot(normal[:2], centre - a[:2]) < 0.0:
            normal = -normal
        faces.append((normal, float(np.dot(normal, a)), "wall", (a, b)))

    best = None
    for normal, offset, kind, edge in faces:
        image = mirrored(source, (normal, offset))
        towards = mic - image
        denominator = float(np.dot(normal, towards))
        if abs(denominator) < 1e-12:
            continue
        t = (offset - float(np.dot(normal, image))) / denominator
        if not 0.0 < t < 1.0:
            continue
        hit = image + t * towards
        if kind == "wall":
            a, b = edge
            along = float(np.dot(hit[:2] - a[:2], b[:2] - a[:2]) / np.dot(b[:2] - a[:2], b[:2] - a[:2]))
            if not (0.0 <= along <= 1.0 and 0.0 <= hit[2] <= height):
                continue
        elif not inside_polygon(hit, vertices):
            continue
        lag = max(1, round((float(np.linalg.norm(mic - image)) - direct) / SPEED_OF_SOUND * RATE))
        best = lag if best is None else min(best, lag)
    return best


def check_first_reflection(render, failures):
    for room in render.rooms():
        for array in render.arrays():
            for x, z, seat in ((0.0, 0.2, 0.3), (0.45, 0.6, 0.8)):
                ir, cues = render(room=room, array=array, x=x, z=z, seat=seat, monitor=2, eco=1, amount=1, tail=0.3)
                c = cues["cues"]
                source, listener = np.array(c["source"]), np.array(c["listener"])
                direct = float(np.linalg.norm(source - listener))
                for side in range(2):
                    mic = listener + np.array([cues["array"]["micX"][side], 0.0, 0.0])
                    want = first_reflection_delay(cues["model"], source, mic, direct)
                    channel = np.abs(ir[:, side])
                    got = int(np.argmax(channel > 1e-6 * channel.max()))
                    label = f"room {room} array {array} x {x} z {z} seat {seat} {'left' if side == 0 else 'right'}"
                    if want is None or abs(got - want) > 2:
                        failures.append(f"{label}: first reflection at {got}, image sources say {want}")
                    else:
                        print(f"{label}: first reflection at {got} samples, image sources {want}")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    failures = []
    with tempfile.TemporaryDirectory(prefix=f"lumerand-acoustics-{os.getpid()}-") as folder:
        render = Renderer(sys.argv[1], folder)
        check_reverberation(render, failures)
        check_pan_law(render, failures)
        check_first_reflection(render, failures)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
