"""The maker's mark: a picture of a lit source inside an arched room, and a word mark whose
letters are outline paths (the drawing carries no text element, so it needs no font)."""
from pathlib import Path

import numpy as np
from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

from artkit import FONT_DIR, LIGHT, WHITE, Canvas, glow, hexrgb, sd_circle, sd_segment

MARK_SIZE = (203, 320)
WORDMARK_SIZE = (593, 108)
WORDMARK_TEXT = "OSTREL"
WORDMARK_FACE = "Archivo-LRTitle.ttf"
WORDMARK_INK = "#ECE9F8"


def paint_mark():
    w, h = MARK_SIZE
    c = Canvas(w, h, w, h)
    cx = w / 2
    r = np.hypot(c.X - cx, c.Y - 110)
    ang = np.degrees(np.arctan2(c.X - cx, -(c.Y - 110)))
    # The room: an arch whose legs run down to a floor line.
    arch = np.where(c.Y < 110, np.abs(r - 88) - 7, np.abs(np.abs(c.X - cx) - 88) - 7)
    arch = np.where(c.Y > 292, np.hypot(np.abs(np.abs(c.X - cx) - 88).clip(0) , c.Y - 292) - 7, arch)
    grad = np.clip((c.Y - 20) / 280, 0, 1)[..., None]
    ink = LIGHT * (1 - grad) + hexrgb(0x7A70C8) * grad
    c.over(c.cov(arch), ink)
    # Two wave fronts rising from the source.
    for radius, width, span in ((34, 5.5, 62), (60, 5.5, 50)):
        front = np.abs(np.hypot(c.X - cx, c.Y - 226) - radius) - width
        front = np.where(np.abs(np.degrees(np.arctan2(c.X - cx, -(c.Y - 226)))) < span, front, 99)
        c.over(c.cov(front), LIGHT * 0.85 + WHITE * 0.15)
    # The source: a lit point with a halo.
    src = c.cov(sd_circle(c, cx, 226, 13))
    c.light(glow(c, src, 9, 1.3), LIGHT, 0.45)
    c.over(src, WHITE * 0.5 + LIGHT * 0.5)
    # Floor line.
    c.over(c.cov(sd_segment(c, cx - 70, 299, cx + 70, 299, 5)), hexrgb(0x8A80D8))
    del ang
    return c.image()


def wordmark_svg():
    font = TTFont(FONT_DIR / WORDMARK_FACE)
    glyphs = font.getGlyphSet()
    cmap = font.getBestCmap()
    names = [cmap[ord(ch)] for ch in WORDMARK_TEXT]
    cap = font["OS/2"].sCapHeight or 700
    w, h = WORDMARK_SIZE
    scale = 72.0 / cap                         # capitals 72 units tall
    ink_widths = []
    for n in names:
        bounds = glyphs[n]
        from fontTools.pens.boundsPen import BoundsPen
        bp = BoundsPen(glyphs)
        bounds.draw(bp)
        ink_widths.append(bp.bounds)
    total_ink = sum((b[2] - b[0]) * scale for b in ink_widths)
    gap = (w - 4 - total_ink) / (len(names) - 1)   # letters spread across the full width
    baseline = (h + 72) / 2
    paths = []
    x = 2.0
    for n, b in zip(names, ink_widths):
        pen = SVGPathPen(glyphs, ntos=lambda v: ("%.2f" % v).rstrip("0").rstrip("."))
        tx = x - b[0] * scale
        glyphs[n].draw(TransformPen(pen, (scale, 0, 0, -scale, tx, baseline)))
        paths.append(pen.getCommands())
        x += (b[2] - b[0]) * scale + gap
    body = "\n".join(f'  <path d="{d}"/>' for d in paths)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {w} {h}">\n<g fill="{WORDMARK_INK}">\n{body}\n</g>\n</svg>\n')


if __name__ == "__main__":
    out = Path("/tmp")
    paint_mark().save(out / "mark.png")
    (out / "wordmark.svg").write_text(wordmark_svg())
