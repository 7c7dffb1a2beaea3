#!/usr/bin/python3
"""Cuts the nine static Archivo faces the interface embeds out of the variable font.

Usage: instance_fonts.py <variable font (.woff2 or .ttf) with wght and wdth axes> <output folder>

Each face is pinned at one weight and width, renamed so that the family names tell the
faces apart, and saved as plain TrueType. The weights and widths are chosen by the
drawing code's needs: values, names and captions must stay legible at 7 to 15 pixels.
"""
import sys
from pathlib import Path

from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

# (file, OS/2 weight class, OS/2 width class, family, style)
FACES = [
    ("Archivo-LRValue.ttf",   560, 5, "Archivo LRValue",   "Regular"),
    ("Archivo-LRName.ttf",    660, 5, "Archivo LRName",    "Regular"),
    ("Archivo-LRCaption.ttf", 540, 6, "Archivo LRCaption", "Regular"),
    ("Archivo-LRTrack.ttf",   560, 5, "Archivo LRTrack",   "Regular"),
    ("Archivo-LRRead.ttf",    520, 5, "Archivo LRRead",    "Regular"),
    ("Archivo-LRUnit.ttf",    480, 5, "Archivo LRUnit",    "Regular"),
    ("Archivo-LRTitle.ttf",   600, 7, "Archivo LRTitle",   "Regular"),
    ("Archivo-LRLegend.ttf",  620, 6, "Archivo LRLegend",  "Regular"),
    ("Archivo-Chrome.ttf",    680, 6, "Archivo",           "SemiBold"),
]

# OS/2 width class to the percentage of normal width the wdth axis takes.
WIDTH_PERCENT = {5: 100.0, 6: 112.5, 7: 125.0}


def set_names(font, family, style):
    name = font["name"]
    postscript = (family + "-" + style).replace(" ", "")
    full = family if style == "Regular" else family + " " + style
    # Typographic family/style records would let a font loader regroup the faces: drop them.
    for name_id in (16, 17, 21, 22, 25):
        name.removeNames(nameID=name_id)
    for name_id, text in ((1, family), (2, style), (3, "1.000;LMRD;" + postscript),
                          (4, full), (6, postscript)):
        name.setName(text, name_id, 3, 1, 0x409)
        name.setName(text, name_id, 1, 0, 0)


def set_style_bits(font, style):
    os2, head = font["OS/2"], font["head"]
    # fsSelection: bit 0 italic, bit 5 bold, bit 6 regular; macStyle: bit 0 bold, bit 1 italic.
    os2.fsSelection &= ~((1 << 0) | (1 << 5) | (1 << 6))
    head.macStyle &= ~0b11
    if style == "Regular":
        os2.fsSelection |= 1 << 6


def make_face(source, weight, width_class, family, style):
    font = TTFont(source)
    font.flavor = None
    static = instancer.instantiateVariableFont(
        font, {"wght": float(weight), "wdth": WIDTH_PERCENT[width_class]})
    static["OS/2"].usWeightClass = weight
    static["OS/2"].usWidthClass = width_class
    set_names(static, family, style)
    set_style_bits(static, style)
    for table in ("STAT",):
        if table in static:
            del static[table]
    return static


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    source, out = Path(argv[1]), Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)
    for file, weight, width_class, family, style in FACES:
        face = make_face(source, weight, width_class, family, style)
        face.save(out / file, reorderTables=True)
        print(f"{file}: weight {weight}, width class {width_class}, {family} {style}, "
              f"{len(face.getGlyphOrder())} glyphs")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
