#!/usr/bin/python3
"""Compares every drawn art file with the pixel sizes the drawing code relies on, and checks
the forms the code assumes: lens strips without alpha, knob strips that turn with the value,
a word mark made of paths only."""
import math
import os
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import numpy as np
from PIL import Image

# base: (2x width, 2x height, 3.6x width, 3.6x height), as the surfaces lay them out.
SETS = """
deck 784 1392 1411 2506
jewel 68 68 122 122
arc_00 208 208 375 375
arc_01 208 208 375 375
arc_02 208 208 375 375
arc_10 208 208 375 374
arc_11 208 208 375 374
arc_12 208 208 375 374
key_lock 108 84 195 151
key_solo 108 84 195 151
key_roomonly 108 84 195 151
header 2880 156 5184 281
hseat 224 24 403 43
hcap 36 52 65 94
hlamp 38 38 68 68
hkey_scene_A 56 60 101 108
hkey_scene_B 56 60 101 108
hkey_scene_C 56 60 101 108
hkey_scene_D 56 60 101 108
hkey_plots 140 68 252 122
hkey_stage 116 68 209 122
hkey_plan 108 68 194 122
footer 2880 112 5184 202
fkey_open 160 72 288 130
fkey_loop 136 72 245 130
fkey_export 204 72 367 130
fplay 84 84 151 151
ftime 1360 24 2448 43
drawer 2208 488 3974 878
drows 2112 280 3802 504
drows_na 2112 280 3802 504
dlamp 38 38 67 67
dmeter 128 24 230 43
dapply 164 60 295 108
chip 448 160 806 288
chiplamp 40 40 72 72
pointer 116 116 209 209
"""
FONTS = 9


def expected_sizes():
    table = {"ostrel-mark-320.png": (203, 320)}
    for line in SETS.strip().splitlines():
        base, w2, h2, w36, h36 = line.split()
        table[base + "@2x.png"] = (int(w2), int(h2))
        table[base + "@3.6x.png"] = (int(w36), int(h36))
    for strip in ("knob_secondary", "knob_secondary_lens", "knob_secondary_lensidle"):
        for frame in range(61):
            table[f"{strip}_{frame:03d}_x2.png"] = (192, 192)
            table[f"{strip}_{frame:03d}_x36.png"] = (346, 346)
    return table


def pointer_angle(path):
    """Angle (0 up, clockwise) of the brightest part of a lens frame seen from its centre."""
    img = np.asarray(Image.open(path).convert("L"), np.float64)
    h, w = img.shape
    weight = np.where(img > img.max() * 0.6, img, 0)
    ys, xs = np.mgrid[0:h, 0:w]
    cx, cy = (weight * xs).sum() / weight.sum(), (weight * ys).sum() / weight.sum()
    return math.degrees(math.atan2(cx - w / 2, -(cy - h / 2)))


def check(folder):
    problems = []
    table = expected_sizes()
    present = {p.name for p in folder.iterdir() if not p.name.endswith(".tmp")}
    wanted = set(table) | {"ostrel-wordmark-ondark.svg"}
    for name in sorted(wanted - present):
        problems.append(f"missing: {name}")
    for name in sorted(present - wanted):
        problems.append(f"not in the table: {name}")
    if len(wanted) + FONTS != 451:
        problems.append(f"{len(wanted)} drawn files and {FONTS} fonts do not make the 451 of the art set")
    for name, size in sorted(table.items()):
        if name not in present:
            continue
        with Image.open(folder / name) as img:
            if img.format != "PNG":
                problems.append(f"{name}: {img.format}, not PNG")
            if img.size != size:
                problems.append(f"{name}: {img.size[0]} x {img.size[1]}, expected {size[0]} x {size[1]}")
            is_lens = name.startswith("knob_secondary_lens")
            if is_lens and img.mode != "RGB":
                problems.append(f"{name}: mode {img.mode}, lens strips carry no alpha")
            if not is_lens and img.mode != "RGBA":
                problems.append(f"{name}: mode {img.mode}, pictures are drawn over others and need alpha")
    # The strips turn through the whole travel: frame 0 at -135 degrees, 30 straight up, 60 at +135.
    for strip in ("knob_secondary_lens", "knob_secondary_lensidle"):
        for frame, angle in ((0, -135.0), (30, 0.0), (60, 135.0)):
            for suffix in ("_x2.png", "_x36.png"):
                name = f"{strip}_{frame:03d}{suffix}"
                if name in present:
                    got = pointer_angle(folder / name)
                    if abs((got - angle + 180) % 360 - 180) > 6:
                        problems.append(f"{name}: pointer at {got:.1f} degrees, expected {angle}")
    svg = folder / "ostrel-wordmark-ondark.svg"
    if svg.exists():
        root = ET.parse(svg).getroot()
        if root.get("viewBox") != "0 0 593 108" or root.get("width") != "593" or root.get("height") != "108":
            problems.append("word mark is not a 593 x 108 drawing")
        tags = {el.tag.split("}")[-1] for el in root.iter()}
        if "text" in tags or "path" not in tags:
            problems.append(f"word mark must be paths only, has {sorted(tags)}")
    return problems


def main():
    binary = Path(os.environ.get("LUMERAND_BINARY_DIR", "."))
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else binary / "resources" / "art"
    if not folder.is_dir():
        print(f"FAIL: no art folder at {folder}")
        return 1
    problems = check(folder)
    for p in problems:
        print("FAIL:", p)
    if not problems:
        print(f"{len(expected_sizes()) + 1} art files match their sizes and forms")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
