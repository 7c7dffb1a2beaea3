#!/usr/bin/python3
"""Checks the embedded faces: weight and width classes, names, and that each one is a
static TrueType face that can draw the interface's texts."""
import os
import sys
from pathlib import Path

from fontTools.ttLib import TTFont

EXPECTED = {
    # file: (weight class, width class, family, style)
    "Archivo-LRValue.ttf":   (560, 5, "Archivo LRValue", "Regular"),
    "Archivo-LRName.ttf":    (660, 5, "Archivo LRName", "Regular"),
    "Archivo-LRCaption.ttf": (540, 6, "Archivo LRCaption", "Regular"),
    "Archivo-LRTrack.ttf":   (560, 5, "Archivo LRTrack", "Regular"),
    "Archivo-LRRead.ttf":    (520, 5, "Archivo LRRead", "Regular"),
    "Archivo-LRUnit.ttf":    (480, 5, "Archivo LRUnit", "Regular"),
    "Archivo-LRTitle.ttf":   (600, 7, "Archivo LRTitle", "Regular"),
    "Archivo-LRLegend.ttf":  (620, 6, "Archivo LRLegend", "Regular"),
    "Archivo-Chrome.ttf":    (680, 6, "Archivo", "SemiBold"),
}

# Characters the interface's own texts use beyond ASCII: times, middle dot, degree, dash.
NEEDED = "".join(chr(c) for c in range(0x20, 0x7f)) + "\u00d7\u00b7\u00b0\u2014\u2212"


def check(folder):
    problems = []
    present = sorted(p.name for p in folder.glob("*.ttf"))
    if present != sorted(EXPECTED):
        problems.append(f"font files {present} differ from {sorted(EXPECTED)}")
    if not (folder / "OFL.txt").is_file():
        problems.append("licence text OFL.txt is missing")
    advances = {}
    for file, (weight, width, family, style) in EXPECTED.items():
        path = folder / file
        if not path.is_file():
            continue
        font = TTFont(path)
        with open(path, "rb") as f:
            if f.read(4) != b"\x00\x01\x00\x00":
                problems.append(f"{file}: not a TrueType outline file")
        os2, name = font["OS/2"], font["name"]
        got = (os2.usWeightClass, os2.usWidthClass,
               name.getDebugName(1), name.getDebugName(2))
        if got != (weight, width, family, style):
            problems.append(f"{file}: {got} != {(weight, width, family, style)}")
        if "fvar" in font or "gvar" in font:
            problems.append(f"{file}: still variable")
        for table in ("glyf", "GSUB", "GPOS", "GDEF"):
            if table not in font:
                problems.append(f"{file}: no {table} table")
        if font["head"].unitsPerEm != 1000:
            problems.append(f"{file}: {font['head'].unitsPerEm} units per em")
        cmap = font.getBestCmap()
        missing = [c for c in NEEDED if ord(c) not in cmap]
        if missing:
            problems.append(f"{file}: no glyph for {missing!r}")
        advances[file] = font["hmtx"][cmap[ord("M")]][0]
    # Wider classes must really be wider: the instancing pinned the width axis.
    if advances and advances["Archivo-LRTitle.ttf"] <= advances["Archivo-LRCaption.ttf"] \
            or advances and advances["Archivo-LRCaption.ttf"] <= advances["Archivo-LRUnit.ttf"]:
        problems.append(f"width classes do not widen the outlines: {advances}")
    # Faces of equal width but different weight must differ in their outlines.
    if len({TTFont(folder / f)["glyf"]["H"].xMax for f in
            ("Archivo-LRUnit.ttf", "Archivo-LRValue.ttf", "Archivo-LRName.ttf")}) != 3:
        problems.append("weights did not change the outlines")
    return problems


def main():
    root = Path(os.environ.get("LUMERAND_SOURCE_DIR", Path(__file__).resolve().parents[2]))
    problems = check(root / "resources" / "fonts")
    for p in problems:
        print("FAIL:", p)
    if not problems:
        print(f"{len(EXPECTED)} faces checked")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
