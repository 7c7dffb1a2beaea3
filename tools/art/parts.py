"""Reusable pieces of the glass hardware: plates, wells, keys, round buttons and icons."""
import numpy as np

from artkit import (BLACK, INK, INK_FAINT, LIGHT, WHITE, hexrgb, sd_circle, sd_polygon,
                    sd_rrect, sd_segment, text_mask, vgrad, glow)

BODY_TOP = hexrgb(0x15171E)
BODY_BOTTOM = hexrgb(0x0B0C11)
WELL = hexrgb(0x07080B)
CAP_TOP = hexrgb(0x22252F)
CAP_BOTTOM = hexrgb(0x13151B)
EDGE = hexrgb(0xC8C2FF)           # cool edge light of the glass
CAPTION_FACE = "Archivo-LRCaption.ttf"
NAME_FACE = "Archivo-LRName.ttf"


def shift(c, m, dx_units, dy_units):
    """Moves a mask by whole pixels (rounded from units), filling with zero."""
    dx, dy = int(round(dx_units * c.sx)), int(round(dy_units * c.sy))
    out = np.zeros_like(m)
    h, w = m.shape
    ys, yd = (slice(0, h - dy), slice(dy, h)) if dy >= 0 else (slice(-dy, h), slice(0, h + dy))
    xs, xd = (slice(0, w - dx), slice(dx, w)) if dx >= 0 else (slice(-dx, w), slice(0, w + dx))
    out[yd, xd] = m[ys, xs]
    return out


def text_window(c, text, size, x, y, align, tracking, pad):
    """A window wide enough for one line of text and its glow."""
    span = len(text) * size * (0.95 + tracking) + 2 * pad + size
    left = {"left": x - pad - size * 0.5, "right": x - span + pad + size * 0.5}.get(align, x - span / 2)
    return c.sub(left, y - size * 1.5 - pad, span, size * 3 + 2 * pad)


def drop_shadow(c, m, dy=3.0, sigma=4.0, alpha=0.7):
    c.over(c.blur(shift(c, m, 0, dy), sigma), BLACK, alpha)


def plate(c, x, y, w, h, r, top=BODY_TOP, bottom=BODY_BOTTOM, shadow=True):
    """A raised slab of smoked glass over dark metal: body gradient, a lit top edge,
    a faint rim and a soft shadow below."""
    c = c.sub(x - 16, y - 16, w + 32, h + 32) if shadow else c.sub(x - 2, y - 2, w + 4, h + 4)
    sd = sd_rrect(c, x, y, w, h, r)
    m = c.cov(sd)
    if shadow:
        drop_shadow(c, m, dy=4, sigma=6, alpha=0.75)
    c.over(m, vgrad(c, y, y + h, top, bottom))
    # Reflection of the room light across the upper glass.
    sheen = m * np.clip(1.0 - (c.Y - y) / max(h * 0.55, 1e-6), 0, 1) ** 2
    c.light(sheen, EDGE, 0.035)
    # Rim: bright along the top, fading down the sides.
    rim = np.clip(1.0 - np.abs(sd + 0.6) / (0.7 + c.px), 0, 1) * m
    fall = np.clip(1.0 - (c.Y - y) / max(h * 0.35, 1e-6), 0.15, 1.0)
    c.light(rim * fall, EDGE, 0.22)
    # Dark seam just outside the rim keeps the slab apart from what lies under it.
    seam = np.clip(1.0 - np.abs(sd - 0.5) / (0.6 + c.px), 0, 1)
    c.over(seam, BLACK, 0.6)
    return m


def well(c, x, y, w, h, r, depth=1.0, fill=WELL):
    """A recessed window: dark glass with an inner shadow at the top and a lit lower lip."""
    c = c.sub(x - 2, y - 2, w + 4, h + 4)
    sd = sd_rrect(c, x, y, w, h, r)
    m = c.cov(sd)
    c.over(m, fill, 0.96)
    inner = np.clip(m - c.blur(shift(c, m, 0, 1.2 * depth), 1.2), 0, 1)
    c.over(inner, BLACK, 0.75)
    lip = np.clip(1.0 - np.abs(sd - 0.45) / (0.5 + c.px), 0, 1)
    lower = np.clip((c.Y - (y + h * 0.5)) / max(h * 0.5, 1e-6), 0, 1)
    c.light(lip * lower, EDGE, 0.10)
    upper = 1.0 - lower
    c.over(lip * upper, BLACK, 0.5)
    return m


def engraved(c, text, face, size, x, y, align="centre", tracking=0.12, ink=INK, alpha=1.0):
    """Text cut into the plate: a dark shadow line above, the ink, a faint lit lower edge."""
    c = text_window(c, text, size, x, y, align, tracking, 1.0)
    m = text_mask(c, text, face, size, x, y, align, tracking)
    c.over(shift(c, m, 0, -0.4), BLACK, 0.55 * alpha)
    c.over(m, ink, alpha)
    return m


def lit_text(c, text, face, size, x, y, align="centre", tracking=0.12, strength=1.0):
    """Text lit from inside: a wide halo, a tight glow and a near-white core."""
    c = text_window(c, text, size, x, y, align, tracking, size * 1.6)
    m = text_mask(c, text, face, size, x, y, align, tracking)
    c.light(glow(c, m, size * 0.45, 1.6), LIGHT, 0.55 * strength)
    c.light(glow(c, m, size * 0.12, 1.3), LIGHT, 0.6 * strength)
    c.over(m, LIGHT * 0.55 + WHITE * 0.45, min(1.0, strength))
    return m


def key_cap(c, x, y, w, h, r, label=None, lit=False, size=7.2, icon=None):
    """A raised glass key. Lit keys glow from below their glass and light their label."""
    c = c.sub(x - 8, y - 8, w + 16, h + 16)
    sd = sd_rrect(c, x, y, w, h, r)
    m = c.cov(sd)
    drop_shadow(c, m, dy=1.4, sigma=1.6, alpha=0.8)
    if lit:
        c.over(m, vgrad(c, y, y + h, hexrgb(0x2A2740), hexrgb(0x1A1828)))
        c.light(m * c.blur(m, h * 0.25), LIGHT, 0.10)
    else:
        c.over(m, vgrad(c, y, y + h, CAP_TOP, CAP_BOTTOM))
    rim = np.clip(1.0 - np.abs(sd + 0.5) / (0.55 + c.px), 0, 1) * m
    top = np.clip(1.0 - (c.Y - y) / max(h * 0.5, 1e-6), 0.1, 1)
    c.light(rim * top, EDGE, 0.30 if lit else 0.20)
    # Glass highlight over the upper half.
    hl = c.cov(sd_rrect(c, x + 1.2, y + 1.0, w - 2.4, h * 0.42, max(r - 1, 0.5))) * m
    c.light(hl, EDGE, 0.05 if not lit else 0.08)
    cx, cy = x + w / 2, y + h / 2
    if label:
        if lit:
            lit_text(c, label, CAPTION_FACE, size, cx, cy, tracking=0.1)
        else:
            engraved(c, label, CAPTION_FACE, size, cx, cy, tracking=0.1)
    if icon is not None:
        im = icon(c, cx, cy)
        if lit:
            c.light(glow(c, im, 1.6, 1.6), LIGHT, 0.6)
            c.over(im, LIGHT * 0.6 + WHITE * 0.4)
        else:
            c.over(shift(c, im, 0, -0.4), BLACK, 0.5)
            c.over(im, INK)
    if lit:
        # Light escaping round the key's edge.
        halo = np.clip(c.blur(m, 1.8) - m, 0, 1)
        c.light(halo, LIGHT, 0.45)
    return m


def round_button(c, cx, cy, r, icon=None, lit=False):
    """A domed glass button with a bevelled ring."""
    c = c.sub(cx - r - 6, cy - r - 6, 2 * r + 12, 2 * r + 12)
    sd = sd_circle(c, cx, cy, r)
    m = c.cov(sd)
    drop_shadow(c, m, dy=1.2, sigma=1.5, alpha=0.85)
    dist = np.hypot(c.X - cx, c.Y - (cy - r * 0.45)) / (r * 1.6)
    body = np.clip(dist, 0, 1)[..., None]
    c.over(m, CAP_TOP * (1 - body) + CAP_BOTTOM * body)
    rim = np.clip(1.0 - np.abs(sd + 0.45) / (0.5 + c.px), 0, 1) * m
    upper = np.clip((cy - c.Y) / r * 0.5 + 0.5, 0.1, 1)
    c.light(rim * upper, EDGE, 0.28)
    if icon is not None:
        im = icon(c, cx, cy)
        if lit:
            c.light(glow(c, im, 1.6, 1.6), LIGHT, 0.6)
            c.over(im, LIGHT)
        else:
            c.over(shift(c, im, 0, -0.35), BLACK, 0.5)
            c.over(im, INK)
    return m


# --- icons: functions (canvas, cx, cy) -> coverage ------------------------------------
def icon_chevron(direction, size=3.6, stroke=0.85):
    def draw(c, cx, cy):
        s = -size * direction         # the tip points in the direction
        d = np.minimum(sd_segment(c, cx + s * 0.35, cy - size, cx - s * 0.45, cy, stroke),
                       sd_segment(c, cx - s * 0.45, cy, cx + s * 0.35, cy + size, stroke))
        return c.cov(d)
    return draw


def icon_triangle(size, dx=0.0):
    def draw(c, cx, cy):
        x = cx + dx
        pts = [(x - size * 0.55, cy - size), (x + size * 0.95, cy), (x - size * 0.55, cy + size)]
        return c.cov(sd_polygon(c, pts) - 0.25)
    return draw


def icon_back(size):
    def draw(c, cx, cy):
        bar = sd_rrect(c, cx - size * 0.95, cy - size, size * 0.32, size * 2, 0.2)
        tri = sd_polygon(c, [(cx + size * 0.85, cy - size), (cx - size * 0.45, cy),
                             (cx + size * 0.85, cy + size)])
        return c.cov(np.minimum(bar, tri - 0.2))
    return draw


def icon_arc_arrow(direction, r=4.2, stroke=0.8):
    """Undo (direction -1) and redo (+1): an open arc with an arrow head."""
    def draw(c, cx, cy):
        ring = np.abs(np.hypot(c.X - cx, c.Y - cy + 0.4) - r) - stroke
        ang = np.degrees(np.arctan2(c.X - cx, -(c.Y - cy + 0.4))) * direction
        arc = np.where((ang > -150) & (ang < 70), ring, 10.0)
        a0 = np.radians(70) * direction
        hx, hy = cx + r * np.sin(a0), cy - 0.4 - r * np.cos(a0)
        head = sd_polygon(c, [(hx - 2.0 * direction, hy - 1.6), (hx + 1.8 * direction, hy + 1.2),
                              (hx - 1.6 * direction, hy + 2.6)])
        return c.cov(np.minimum(arc, head - 0.1))
    return draw


def icon_dots(gap=3.6, r=1.05):
    def draw(c, cx, cy):
        d = np.minimum(np.minimum(sd_circle(c, cx - gap, cy, r), sd_circle(c, cx, cy, r)),
                       sd_circle(c, cx + gap, cy, r))
        return c.cov(d)
    return draw


def icon_cross(size=3.4, stroke=0.75):
    def draw(c, cx, cy):
        d = np.minimum(sd_segment(c, cx - size, cy - size, cx + size, cy + size, stroke),
                       sd_segment(c, cx - size, cy + size, cx + size, cy - size, stroke))
        return c.cov(d)
    return draw


def ticks(c, cx, cy, r0, r1, angles, stroke=0.35):
    d = np.full(c.X.shape, np.inf, np.float32)
    for a in angles:
        t = np.radians(a)
        sx, sy = np.sin(t), -np.cos(t)
        d = np.minimum(d, sd_segment(c, cx + sx * r0, cy + sy * r0, cx + sx * r1, cy + sy * r1,
                                     stroke))
    return c.cov(d)


def lamp_light(c, cx, cy, r, core=0.45):
    """A round light source: a bright core and a soft falloff, as added light."""
    dist = np.hypot(c.X - cx, c.Y - cy) / r
    m = np.clip(1.0 - dist, 0, 1) ** 1.6
    hot = np.clip(1.0 - dist / core, 0, 1) ** 0.8
    return np.clip(0.55 * m + 0.6 * hot, 0, 1)
