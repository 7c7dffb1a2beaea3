"""A font made at test time for the hostile-font tests: one box glyph mapped from Latin, Greek,
Cyrillic, Hebrew and Arabic, family "Hostile Sans"; with --garbage its glyph table's bytes are
all 0xFF, so its map claims every letter and no glyph loads. Also the fontconfig rule that ranks
the family first for sans-serif.

    hostile_font.py <font file> [--garbage]
    hostile_font.py --prefer <fonts.conf>
"""
import pathlib
import sys

FAMILY = "Hostile Sans"
CLAIMED = ((0x20, 0x7E), (0xA0, 0x24F), (0x370, 0x4FF), (0x590, 0x6FF))
PREFER = f"""<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <alias binding="strong"><family>sans-serif</family><prefer><family>{FAMILY}</family></prefer></alias>
</fontconfig>
"""


def make_font(path, garbage):
    from fontTools.fontBuilder import FontBuilder
    from fontTools.pens.ttGlyphPen import TTGlyphPen

    path = pathlib.Path(path)
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder([".notdef", "box"])
    fb.setupCharacterMap({c: "box" for lo, hi in CLAIMED for c in range(lo, hi + 1)})
    pen = TTGlyphPen(None)
    pen.moveTo((100, 0))
    pen.lineTo((100, 700))
    pen.lineTo((500, 700))
    pen.lineTo((500, 0))
    pen.closePath()
    box = pen.glyph()
    fb.setupGlyf({".notdef": box, "box": box})
    fb.setupHorizontalMetrics({".notdef": (600, 100), "box": (600, 100)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": FAMILY, "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    fb.save(str(path))
    if garbage:
        data = bytearray(path.read_bytes())
        for i in range(int.from_bytes(data[4:6], "big")):
            record = data[12 + 16 * i: 28 + 16 * i]
            if record[:4] == b"glyf":
                offset, length = int.from_bytes(record[8:12], "big"), int.from_bytes(record[12:16], "big")
                data[offset:offset + length] = b"\xff" * length
        path.write_bytes(bytes(data))


def write_prefer(conf):
    conf = pathlib.Path(conf)
    conf.parent.mkdir(parents=True, exist_ok=True)
    conf.write_text(PREFER)


if __name__ == "__main__":
    if sys.argv[1] == "--prefer":
        write_prefer(sys.argv[2])
    else:
        make_font(sys.argv[1], "--garbage" in sys.argv[2:])
