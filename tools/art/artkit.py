"""Small raster toolkit for the interface art: shapes as signed distances in design units,
analytic antialiasing at the target density, premultiplied RGBA in floating point."""
from functools import lru_cache
from pathlib import Path

import numpy as np
from PIL import Image, ImageFont
from scipy import ndimage

FONT_DIR = Path(__file__).resolve().parents[2] / "resources" / "fonts"

# Inks shared by every surface (straight sRGB, 0..1).
def hexrgb(v):
    return np.array([(v >> 16) & 255, (v >> 8) & 255, v & 255], np.float32) / 255.0

LIGHT = hexrgb(0xE4E0FF)      # lit ink
LIGHT_DIM = hexrgb(0xABA3DD)
INK = hexrgb(0x8C88A0)        # engraved captions
INK_FAINT = hexrgb(0x4A4858)
WHITE = np.ones(3, np.float32)
BLACK = np.zeros(3, np.float32)


class Canvas:
    """A picture of `wu` x `hu` design units rendered into exactly `wp` x `hp` pixels."""

    def __init__(self, wu, hu, wp, hp):
        self.wu, self.hu, self.wp, self.hp = wu, hu, wp, hp
        self.sx, self.sy = wp / wu, hp / hu
        self.density = min(self.sx, self.sy)
        self.px = 1.0 / self.density                      # one pixel in units
        xs = ((np.arange(wp, dtype=np.float32) + 0.5) / self.sx)
        ys = ((np.arange(hp, dtype=np.float32) + 0.5) / self.sy)
        self.X, self.Y = np.meshgrid(xs, ys)
        self.rgb = np.zeros((hp, wp, 3), np.float32)     # premultiplied
        self.a = np.zeros((hp, wp), np.float32)
        self.ox_px = self.oy_px = 0                      # this window's pixel offset in its root

    def sub(self, x, y, w, h):
        """A window onto the pixels covering units (x, y, w, h), sharing this picture's
        pixels and coordinates, so that local work stays local."""
        # Pixel bounds relative to this window, which may itself sit inside a larger picture.
        x0 = max(0, int(np.floor(x * self.sx)) - self.ox_px)
        y0 = max(0, int(np.floor(y * self.sy)) - self.oy_px)
        x1 = min(self.wp, int(np.ceil((x + w) * self.sx)) - self.ox_px)
        y1 = min(self.hp, int(np.ceil((y + h) * self.sy)) - self.oy_px)
        if x1 <= x0 or y1 <= y0:
            x0, y0, x1, y1 = 0, 0, 1, 1
        win = object.__new__(Canvas)
        win.__dict__.update(self.__dict__)
        win.wp, win.hp = x1 - x0, y1 - y0
        win.X, win.Y = self.X[y0:y1, x0:x1], self.Y[y0:y1, x0:x1]
        win.rgb, win.a = self.rgb[y0:y1, x0:x1], self.a[y0:y1, x0:x1]
        win.ox_px, win.oy_px = self.ox_px + x0, self.oy_px + y0
        return win

    # --- coverage -----------------------------------------------------------------
    def cov(self, sd, soft=0.0):
        """Antialiased coverage of the inside (sd < 0) of a distance field in units;
        `soft` widens the edge by that many units."""
        width = self.px + soft
        return np.clip(0.5 - sd / width, 0.0, 1.0)

    def blur(self, m, sigma_units):
        s = (sigma_units * self.sy, sigma_units * self.sx)
        return ndimage.gaussian_filter(m, s, mode="constant")

    # --- compositing ---------------------------------------------------------------
    def over(self, m, colour, alpha=1.0):
        """Paints straight colour (3-vector or H x W x 3) with coverage m over the picture."""
        a = np.clip(m * alpha, 0.0, 1.0).astype(np.float32)
        col = np.asarray(colour, np.float32)
        self.rgb *= (1.0 - a)[..., None]
        self.rgb += col * a[..., None]
        self.a *= (1.0 - a)
        self.a += a

    def light(self, m, colour, amount=1.0):
        """Adds light: colour x m x amount to the colour and, so that premultiplied colour
        never exceeds alpha, raises alpha to at least the brightest channel."""
        add = np.asarray(colour, np.float32) * (m * amount)[..., None]
        self.rgb += add
        np.minimum(self.rgb, 1.0, out=self.rgb)
        np.maximum(self.a, self.rgb.max(axis=2), out=self.a)

    def multiply(self, m, factor):
        """Darkens (factor < 1) or brightens the colour under coverage m."""
        k = 1.0 + m * (factor - 1.0)
        self.rgb *= k[..., None]
        np.minimum(self.rgb, self.a[..., None], out=self.rgb)

    # --- output ----------------------------------------------------------------------
    def image(self, alpha=True):
        rgb = np.clip(self.rgb, 0, 1)
        a = np.clip(self.a, 0, 1)
        if not alpha:
            return Image.fromarray(np.round(rgb * 255).astype(np.uint8), "RGB")
        # PNG stores straight alpha: undo the premultiplication.
        safe = np.where(a > 1e-6, a, 1.0)
        straight = np.where(a[..., None] > 1e-6, rgb / safe[..., None], 0)
        out = np.dstack([np.clip(straight, 0, 1), a])
        return Image.fromarray(np.round(out * 255).astype(np.uint8), "RGBA")


# --- signed distances (units; negative inside) ---------------------------------------
def sd_circle(c, cx, cy, r):
    return np.hypot(c.X - cx, c.Y - cy) - r


def sd_rrect(c, x, y, w, h, r):
    cx, cy = x + w / 2, y + h / 2
    qx = np.abs(c.X - cx) - (w / 2 - r)
    qy = np.abs(c.Y - cy) - (h / 2 - r)
    outside = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
    inside = np.minimum(np.maximum(qx, qy), 0)
    return outside + inside - r


def sd_segment(c, x0, y0, x1, y1, r):
    px, py = c.X - x0, c.Y - y0
    dx, dy = x1 - x0, y1 - y0
    t = np.clip((px * dx + py * dy) / max(dx * dx + dy * dy, 1e-9), 0, 1)
    return np.hypot(px - t * dx, py - t * dy) - r


def sd_polygon(c, pts):
    """Distance to a closed polygon (list of (x, y)), negative inside (even-odd)."""
    d = np.full(c.X.shape, np.inf, np.float32)
    inside = np.zeros(c.X.shape, bool)
    n = len(pts)
    for i in range(n):
        (x0, y0), (x1, y1) = pts[i], pts[(i + 1) % n]
        d = np.minimum(d, sd_segment(c, x0, y0, x1, y1, 0))
        cond = ((y0 > c.Y) != (y1 > c.Y)) & \
               (c.X < (x1 - x0) * (c.Y - y0) / ((y1 - y0) if y1 != y0 else 1e-9) + x0)
        inside ^= cond
    return np.where(inside, -d, d)


def vgrad(c, y0, y1, top, bottom):
    t = np.clip((c.Y - y0) / max(y1 - y0, 1e-6), 0, 1)[..., None]
    return np.asarray(top, np.float32) * (1 - t) + np.asarray(bottom, np.float32) * t


def angle_deg(c, cx, cy):
    """0 straight up, growing clockwise, -180..180."""
    return np.degrees(np.arctan2(c.X - cx, -(c.Y - cy)))


# --- text --------------------------------------------------------------------------
@lru_cache(maxsize=64)
def _font(face, px):
    return ImageFont.truetype(str(FONT_DIR / face), px)


def text_mask(c, text, face, size_units, x, y, align="centre", tracking=0.0):
    """Coverage of one line of text. (x, y): the anchor in units, y the middle of the
    capitals; align: "left", "centre" or "right"; tracking in ems between letters."""
    px = max(4, int(round(size_units * c.sy)))
    font = _font(face, px)
    advances = [font.getlength(ch) for ch in text]
    track = tracking * px
    width = sum(advances) + track * (len(text) - 1)
    cap_top, cap_bottom = font.getbbox("H")[1], font.getbbox("H")[3]
    ox = x * c.sx - c.ox_px
    if align == "centre":
        ox -= width / 2
    elif align == "right":
        ox -= width
    oy = y * c.sy - c.oy_px - (cap_top + cap_bottom) / 2
    img = Image.new("L", (c.wp, c.hp), 0)
    from PIL import ImageDraw
    draw = ImageDraw.Draw(img)
    pen = ox
    for ch, adv in zip(text, advances):
        draw.text((pen, oy), ch, font=font, fill=255)
        pen += adv + track
    return np.asarray(img, np.float32) / 255.0


def glow(c, m, sigma_units, strength=1.0):
    return np.clip(c.blur(m, sigma_units) * strength, 0, 1)
