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
    """A lit source standing over the receding floor of a room, inside an upright lens."""
    w, h = MARK_SIZE
    c = Canvas(w, h, w, h)
    cx, cy, rx, ry = w / 2, h / 2, 92.0, 150.0
    dx, dy = c.X - cx, c.Y - cy
    q = np.hypot(dx / rx, dy / ry)
    # Distance to the ellipse to first order: its implicit value over its gradient.
    slope = np.hypot(dx / rx ** 2, dy / ry ** 2) / np.maximum(q, 1e-6)
    edge = (q - 1.0) / np.maximum(slope, 1e-6)
    ring = np.abs(edge) - 6.5
    grad = np.clip((c.Y - 20) / 280, 0, 1)[..., None]
    ink = LIGHT * (1 - grad) + hexrgb(0x7A70C8) * grad
    c.over(c.cov(ring), ink)
    inside = c.cov(edge + 13)
    # The floor: lines that widen and brighten as they come nearer.
    for k, (y, half) in enumerate(((190, 32), (216, 50), (244, 66))):
        line = c.cov(sd_segment(c, cx - half, y, cx + half, y, 3.2 + k * 0.8)) * inside
        c.over(line, LIGHT * (0.55 + 0.15 * k) + hexrgb(0x7A70C8) * (0.45 - 0.15 * k))
    # The source: a lit point with a halo.
    src = c.cov(sd_circle(c, cx, 128, 17))
    c.light(glow(c, src, 12, 1.4) * inside, LIGHT, 0.5)
    c.over(src, WHITE * 0.55 + LIGHT * 0.45)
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
