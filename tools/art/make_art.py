#!/usr/bin/python3
"""Draws the interface art: the rail deck, header, footer and collision drawer sets at two
densities, the knob film strips, and the maker's mark.

Usage:
  make_art.py --list                 print every file name this tool writes, one a line
  make_art.py --out DIR [--jobs N]   write them all into DIR
  make_art.py --out DIR --only NAME  write one file (for looking at a single picture)
"""
import argparse
import multiprocessing
import os
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

from artkit import (BLACK, INK, INK_FAINT, LIGHT, WHITE, Canvas, angle_deg, glow, hexrgb,  # noqa: E402
                    sd_circle, sd_rrect, sd_segment, text_mask)
from parts import (CAPTION_FACE, EDGE, drop_shadow, engraved, icon_arc_arrow, icon_back,  # noqa: E402
                   icon_chevron, icon_cross, icon_dots, icon_triangle, key_cap, lamp_light,
                   lit_text, plate, round_button, shift, ticks, well)
import mark  # noqa: E402

# Pixel sizes per density. Rounding differs between pictures, so this is a table, not a formula.
# base: ((w, h) at 2x, (w, h) at 3.6x, (w, h) in design units)
SIZES = {
    "deck":         ((784, 1392), (1411, 2506), (392, 696)),
    "jewel":        ((68, 68), (122, 122), (34, 34)),
    "arc_00":       ((208, 208), (375, 375), (104, 104)),
    "arc_01":       ((208, 208), (375, 375), (104, 104)),
    "arc_02":       ((208, 208), (375, 375), (104, 104)),
    "arc_10":       ((208, 208), (375, 374), (104, 104)),
    "arc_11":       ((208, 208), (375, 374), (104, 104)),
    "arc_12":       ((208, 208), (375, 374), (104, 104)),
    "key_lock":     ((108, 84), (195, 151), (54, 42)),
    "key_solo":     ((108, 84), (195, 151), (54, 42)),
    "key_roomonly": ((108, 84), (195, 151), (54, 42)),
    "header":       ((2880, 156), (5184, 281), (1440, 78)),
    "hseat":        ((224, 24), (403, 43), (112, 12)),
    "hcap":         ((36, 52), (65, 94), (18, 26)),
    "hlamp":        ((38, 38), (68, 68), (19, 19)),
    "hkey_scene_A": ((56, 60), (101, 108), (28, 30)),
    "hkey_scene_B": ((56, 60), (101, 108), (28, 30)),
    "hkey_scene_C": ((56, 60), (101, 108), (28, 30)),
    "hkey_scene_D": ((56, 60), (101, 108), (28, 30)),
    "hkey_plots":   ((140, 68), (252, 122), (70, 34)),
    "hkey_stage":   ((116, 68), (209, 122), (58, 34)),
    "hkey_plan":    ((108, 68), (194, 122), (54, 34)),
    "footer":       ((2880, 112), (5184, 202), (1440, 56)),
    "fkey_open":    ((160, 72), (288, 130), (80, 36)),
    "fkey_loop":    ((136, 72), (245, 130), (68, 36)),
    "fkey_export":  ((204, 72), (367, 130), (102, 36)),
    "fplay":        ((84, 84), (151, 151), (42, 42)),
    "ftime":        ((1360, 24), (2448, 43), (680, 12)),
    "drawer":       ((2208, 488), (3974, 878), (1104, 244)),
    "drows":        ((2112, 280), (3802, 504), (1056, 140)),
    "drows_na":     ((2112, 280), (3802, 504), (1056, 140)),
    "dlamp":        ((38, 38), (67, 67), (19, 19)),
    "dmeter":       ((128, 24), (230, 43), (64, 12)),
    "dapply":       ((164, 60), (295, 108), (82, 30)),
    "chip":         ((448, 160), (806, 288), (224, 80)),
    "chiplamp":     ((40, 40), (72, 72), (20, 20)),
    "pointer":      ((116, 116), (209, 209), (58, 58)),
}
DENSITY_SUFFIX = ((0, "@2x.png"), (1, "@3.6x.png"))
KNOB_STRIPS = ("knob_secondary", "knob_secondary_lens", "knob_secondary_lensidle")
KNOB_FRAMES = 61
KNOB_SIZES = ((192, "_x2.png"), (346, "_x36.png"))
KNOB_UNITS = 96
MARK_FILES = ("ostrel-mark-320.png", "ostrel-wordmark-ondark.svg")

# Rail geometry shared with the drawing code (design units of the 392 x 696 deck).
KNOB_COLS = (68.0, 168.0, 268.0)
KNOB_ROWS = (246.0, 432.0)
KNOB_CAPTIONS = ("WIDTH", "AIM", "AIR", "REFLECTIONS", "ROOM SEND", "OUTPUT")
KEY_LABELS = ("LEVEL LOCK", "SOLO", "ROOM ONLY")
KEY_Y = 602.0
ARC_RADIUS = 45.0
ARC_SWEEP = 135.0


# ------------------------------------------------------------------------------ helpers
def rule(c, x0, y0, x1, y1):
    """An engraved hairline: a dark cut with a lit edge below or right of it."""
    c = c.sub(min(x0, x1) - 2, min(y0, y1) - 2, abs(x1 - x0) + 4, abs(y1 - y0) + 4)
    c.over(c.cov(sd_segment(c, x0, y0, x1, y1, 0.25)), BLACK, 0.8)
    c.light(c.cov(sd_segment(c, x0 + (0.6 if x0 == x1 else 0), y0 + (0.6 if y0 == y1 else 0),
                             x1 + (0.6 if x0 == x1 else 0), y1 + (0.6 if y0 == y1 else 0), 0.2)),
            EDGE, 0.09)


def sweep_mask(c, cx, cy, soft=1.2):
    """1 inside the knob's 270-degree travel, fading over `soft` degrees at both ends."""
    ang = np.abs(angle_deg(c, cx, cy))
    return np.clip((ARC_SWEEP - ang) / soft + 0.5, 0, 1)


def arc_track(c, cx, cy):
    c = c.sub(cx - 54, cy - 54, 108, 108)
    ring = np.abs(np.hypot(c.X - cx, c.Y - cy) - ARC_RADIUS)
    sweep = sweep_mask(c, cx, cy)
    groove = c.cov(ring - 1.5) * sweep
    c.over(groove, hexrgb(0x040407), 0.95)
    c.light(c.cov(np.abs(np.hypot(c.X - cx, c.Y - cy) - (ARC_RADIUS + 1.7)) - 0.25) * sweep,
            EDGE, 0.06)
    angles = [-ARC_SWEEP + 27.0 * k for k in range(11)]
    c.over(ticks(c, cx, cy, 48.8, 51.2, angles, 0.3), INK_FAINT, 0.9)


def arc_light(c, cx, cy):
    """The value arc as light: a thin hot ring with a soft bloom, along the whole travel."""
    r = np.hypot(c.X - cx, c.Y - cy)
    sweep = sweep_mask(c, cx, cy, 1.5)
    core = c.cov(np.abs(r - ARC_RADIUS) - 0.9) * sweep
    bloom = glow(c, core, 1.8, 1.5)
    c.light(np.clip(0.9 * core + 0.55 * bloom, 0, 1), WHITE)


# ------------------------------------------------------------------------------ deck set
def paint_deck(c):
    deck = c
    plate(c, 28, 28, 336, 640, 22)
    # Identity strip: jewel socket, name window, close key.
    well(c, 41, 46, 38, 38, 19, depth=0.8)
    well(c, 84, 43, 224, 44, 8, depth=0.7, fill=hexrgb(0x0A0B0F))
    round_button(c, 330, 65, 11, icon_cross(3.0, 0.7))
    # Read-outs window.
    well(c, 44, 98, 304, 80, 9, fill=hexrgb(0x08090C))
    rule(c, 200, 106, 200, 170)
    rule(c, 52, 139.5, 340, 139.5)
    rule(c, 48, 192, 344, 192)
    rule(c, 48, 562, 344, 562)
    for i, cap in enumerate(KNOB_CAPTIONS):
        cx, cy = KNOB_COLS[i % 3] + 28, KNOB_ROWS[i // 3] + 28
        engraved(c, cap, CAPTION_FACE, 7.2, cx, cy - 62, tracking=0.16)
        well(c, cx - 41, cy - 41, 82, 82, 41, depth=1.4, fill=hexrgb(0x060609))
        arc_track(c, cx, cy)
        well(c, cx - 40, cy + 49, 80, 22, 6, depth=0.6, fill=hexrgb(0x09090D))
    for j, label in enumerate(KEY_LABELS):
        kx = KNOB_COLS[j] + 28
        well(c, kx - 20, KEY_Y - 14, 40, 28, 7, depth=0.7)
        key_cap(c, kx - 17, KEY_Y - 11, 34, 22, 4.5)
        # The lamp window the key's light shines through.
        c.over(c.cov(sd_rrect(c, kx - 9, KEY_Y - 7.5, 18, 2.6, 1.3)), hexrgb(0x050508), 0.9)
        engraved(c, label, CAPTION_FACE, 6.6, kx, KEY_Y + 26, tracking=0.16)
    # Vent slots along the foot of the deck.
    for k in range(14):
        x = 126 + k * 10
        c = deck.sub(x - 2, 646, 9, 16)
        c.over(c.cov(sd_rrect(c, x, 650, 5, 7, 2.5)), BLACK, 0.75)
        c.light(c.cov(sd_segment(c, x + 1, 657.4, x + 4, 657.4, 0.2)), EDGE, 0.06)


def paint_jewel(c):
    cx = cy = 17.0
    r = np.hypot(c.X - cx, c.Y - cy)
    m = c.cov(r - 14.5)
    ang = np.degrees(np.arctan2(c.X - cx, -(c.Y - cy)))
    facet = np.floor((ang + 180.0) / 45.0)
    base = 0.22 + 0.16 * np.cos(np.radians(facet * 45.0 + 22.5 - 315.0))
    table = c.cov(r - 7.0)
    shade = base * (1 - table) + 0.42 * table
    grey = np.dstack([shade] * 3)
    c.over(m, grey, 0.9)
    c.light(lamp_light(c, cx - 4.5, cy - 5.0, 5.5, 0.3) * m, WHITE, 0.9)
    c.light(c.cov(np.abs(r - 13.8) - 0.5) * m * np.clip((c.Y - cy) / 14.0, 0, 1), WHITE, 0.5)


def paint_arc(c):
    arc_light(c, 52.0, 52.0)


def paint_key_light(c):
    cx, cy = 27.0, 21.0
    cap = c.cov(sd_rrect(c, cx - 17, cy - 11, 34, 22, 4.5))
    slot = c.cov(sd_rrect(c, cx - 9, cy - 7.5, 18, 2.6, 1.3))
    body = c.blur(cap, 2.2) * cap
    halo = np.clip(c.blur(cap, 3.5) - cap * 0.7, 0, 1)
    c.light(np.clip(0.28 * body + 0.3 * halo + 1.0 * slot + 0.6 * glow(c, slot, 1.4, 1.6), 0, 1),
            WHITE)


def frame_angle(frame):
    return -ARC_SWEEP + 2.0 * ARC_SWEEP * frame / (KNOB_FRAMES - 1)


def paint_knob_body(c, frame):
    cx, cy = 48.0, 47.3
    theta = np.radians(frame_angle(frame))
    r = np.hypot(c.X - cx, c.Y - cy)
    ang = np.arctan2(c.X - cx, -(c.Y - cy))
    skirt = c.cov(r - 37.5)
    drop_shadow(c, skirt, dy=2.8, sigma=2.6, alpha=0.9)
    # Knurled skirt: ridges turn with the knob, light stays with the room.
    ridges = 0.5 + 0.5 * np.cos(54 * (ang - theta))
    lightdir = np.clip(0.55 - 0.45 * (c.Y - cy) / 38.0, 0.1, 1.0)
    metal = (0.055 + 0.09 * ridges * lightdir)[..., None] * np.array([1.0, 1.0, 1.12], np.float32)
    c.over(skirt, metal)
    c.light(c.cov(np.abs(r - 37.1) - 0.35) * np.clip(-(c.Y - cy) / 37.0, 0, 1), EDGE, 0.35)
    # Cap: smoked glass over a turned dish.
    cap = c.cov(r - 32.5)
    dish = 0.075 + 0.045 * np.clip(1.0 - (c.Y - cy + 10) / 45.0, 0, 1) \
        + 0.006 * np.cos(r * 2.2)
    c.over(cap, np.dstack([dish, dish, dish * 1.12]))
    bevel = c.cov(np.abs(r - 32.5) - 0.7)
    c.light(bevel * np.clip(0.6 - (c.Y - cy) / 40.0, 0.08, 1), EDGE, 0.4)
    # Pointer: a groove cut into the cap from near the centre to the bevel.
    sx, sy = np.sin(theta), -np.cos(theta)
    groove = c.cov(sd_segment(c, cx + sx * 11, cy + sy * 11, cx + sx * 29.5, cy + sy * 29.5, 1.1))
    c.over(groove, hexrgb(0x020203), 0.95)
    c.light(c.cov(sd_segment(c, cx + sx * 11 + 0.5, cy + sy * 11 + 0.9, cx + sx * 29.5 + 0.5,
                             cy + sy * 29.5 + 0.9, 0.3)), EDGE, 0.12)
    # Specular reflection of a soft box above-left; it does not turn.
    spec = lamp_light(c, cx - 10, cy - 16, 17, 0.25) * cap
    c.light(spec, EDGE, 0.14)


def paint_knob_lens(c, frame, idle):
    cx, cy = 48.0, 47.3
    theta = np.radians(frame_angle(frame))
    sx, sy = np.sin(theta), -np.cos(theta)
    line = c.cov(sd_segment(c, cx + sx * 12, cy + sy * 12, cx + sx * 28.5, cy + sy * 28.5, 0.75))
    if idle:
        c.light(np.clip(0.7 * line + 0.25 * glow(c, line, 1.0, 1.5), 0, 1), WHITE)
        return
    tip = lamp_light(c, cx + sx * 28.5, cy + sy * 28.5, 3.2, 0.4)
    r = np.hypot(c.X - cx, c.Y - cy)
    ang = np.arctan2(c.X - cx, -(c.Y - cy))
    near = np.clip(np.cos(ang - theta), 0, 1) ** 6
    rim = c.cov(np.abs(r - 33.0) - 0.45) * (0.12 + 0.5 * near)
    c.light(np.clip(line + 0.6 * glow(c, line, 1.6, 1.8) + tip + rim, 0, 1), WHITE)


# ------------------------------------------------------------------------------ header set
HEADER_DIVIDERS = (340, 639, 842, 930.5, 1042.5, 1119, 1182, 1298, 1338)
SCENES = "ABCD"


def vgrad_bar(c, height):
    t = np.clip(c.Y / height, 0, 1)[..., None]
    top, bottom = hexrgb(0x16181F), hexrgb(0x0B0C11)
    return top * (1 - t) + bottom * t


def paint_header(c):
    body = c.cov(c.Y - 56.0)
    c.over(body, vgrad_bar(c, 56.0))
    c.light(body * np.clip(1.0 - c.Y / 22.0, 0, 1) ** 2, EDGE, 0.03)
    c.light(c.cov(np.abs(c.Y - 55.2) - 0.35), EDGE, 0.16)
    c.over(c.cov(np.abs(c.Y - 56.3) - 0.3), BLACK, 0.9)
    # Shadow the bar casts on the stage below it.
    t = np.clip((c.Y - 56.0) / 22.0, 0, 1)
    c.over((c.Y > 56.0) * (1 - t) ** 2, BLACK, 0.6)
    for x in HEADER_DIVIDERS:
        rule(c, x, 12, x, 44)
    round_button(c, 368, 28, 11.5, icon_chevron(-1))
    well(c, 386, 12, 202, 32, 8)
    round_button(c, 606, 28, 11.5, icon_chevron(1))
    well(c, 660, 14, 174, 28, 8, depth=0.8)
    well(c, 670, 26, 112, 4, 2, depth=0.5, fill=hexrgb(0x040406))
    seat_ticks = [sd_segment(c, 670 + 11.2 * k, 33.2, 670 + 11.2 * k, 35.0 if k % 5 else 36.2, 0.22)
                  for k in range(11)]
    c.over(c.cov(np.minimum.reduce(seat_ticks)), INK_FAINT)
    well(c, 850, 12, 76, 32, 8)
    for i, letter in enumerate(SCENES):
        key_cap(c, 935 + 26 * i, 16, 22, 24, 4, letter, size=8.0)
    key_cap(c, 1050, 14, 64, 28, 5, "PLOTS")
    round_button(c, 1136, 28, 11.5, icon_arc_arrow(-1))
    round_button(c, 1164, 28, 11.5, icon_arc_arrow(1))
    key_cap(c, 1188, 14, 52, 28, 5, "STAGE")
    key_cap(c, 1244, 14, 48, 28, 5, "PLAN")
    round_button(c, 1316, 28, 11.5, icon_dots())
    for caption, x in (("ROOM", 487), ("SEAT", 747), ("ARRAY", 888), ("SCENES", 985), ("VIEW", 1240)):
        engraved(c, caption, CAPTION_FACE, 4.6, x, 50.2, tracking=0.3, ink=INK_FAINT)
    bar = c
    for k in range(8):
        x = 1352 + k * 9
        c = bar.sub(x - 2, 16, 8, 24)
        c.over(c.cov(sd_rrect(c, x, 20, 4, 16, 2)), BLACK, 0.7)
        c.light(c.cov(sd_segment(c, x + 1, 36.4, x + 3, 36.4, 0.2)), EDGE, 0.07)


def lit_key_picture(label, w, h, radius, size=7.2):
    def paint(c):
        key_cap(c, 3, 3, w - 6, h - 6, radius, label, lit=True, size=size)
    return paint


def paint_hseat(c):
    core = c.cov(sd_rrect(c, 0.6, 5.0, 110.8, 2.0, 1.0))
    c.light(np.clip(0.95 * core + 0.6 * glow(c, core, 1.3, 1.6), 0, 1), WHITE)


def paint_hcap(c):
    m = key_cap(c, 2, 2, 14, 22, 3.5)
    line = c.cov(sd_rrect(c, 8.3, 6, 1.4, 14, 0.7))
    c.light(line, LIGHT, 0.9)
    c.light(glow(c, line, 1.0, 1.2) * m, LIGHT, 0.3)


def paint_lamp(c):
    cx, cy = c.wu / 2, c.hu / 2
    c.light(lamp_light(c, cx, cy, min(cx, cy) - 0.2, 0.45), WHITE)


# ------------------------------------------------------------------------------ footer set
def paint_footer(c):
    body = np.ones_like(c.X)
    c.over(body, vgrad_bar(c, 56.0))
    c.light(c.cov(np.abs(c.Y - 0.9) - 0.35), EDGE, 0.15)
    c.over(c.cov(np.abs(c.Y - 0.2) - 0.3), BLACK, 0.9)
    footer = c
    key_cap(c, 16, 13, 74, 30, 6, "OPEN")
    well(c, 104, 9, 226, 38, 9, fill=hexrgb(0x090A0D))
    round_button(c, 352, 28, 13, icon_back(3.4))
    round_button(c, 392, 28, 18, icon_triangle(5.4, dx=0.6))
    key_cap(c, 420, 13, 62, 30, 6, "LOOP")
    well(c, 494, 16, 58, 24, 7, depth=0.7)
    well(c, 566, 25, 676, 6, 3, depth=0.5, fill=hexrgb(0x040406))
    c = c.sub(560, 30, 690, 12)
    marks = [sd_segment(c, 566 + 676 * k / 16, 35.4, 566 + 676 * k / 16, 37.4 if k % 4 else 38.6, 0.22)
             for k in range(17)]
    c.over(c.cov(np.minimum.reduce(marks)), INK_FAINT)
    well(footer, 1256, 16, 58, 24, 7, depth=0.7)
    key_cap(footer, 1328, 13, 96, 30, 6, "EXPORT MIX")
    rule(footer, 491, 12, 491, 44)
    rule(footer, 1321, 12, 1321, 44)


def paint_fplay(c):
    round_button(c, 21, 21, 18, icon_triangle(5.4, dx=0.6), lit=True)
    ring = c.cov(np.abs(np.hypot(c.X - 21, c.Y - 21) - 17.6) - 0.6)
    c.light(np.clip(ring + 0.7 * glow(c, ring, 1.2, 1.5), 0, 1), LIGHT, 0.7)


def paint_ftime(c):
    core = c.cov(sd_rrect(c, 2.0, 4.2, 676.0, 3.6, 1.8))
    c.light(np.clip(0.85 * core + 0.55 * glow(c, core, 1.4, 1.5), 0, 1), WHITE)


# ------------------------------------------------------------------------------ drawer set
def paint_drawer(c):
    plate(c, 24, 24, 1056, 196, 14)
    engraved(c, "COLLISIONS", "Archivo-LRName.ttf", 8.6, 44, 50, align="left", tracking=0.2,
             ink=hexrgb(0xB4B0C6))
    engraved(c, "TRACKS THAT MASK EACH OTHER WHERE THEY STAND", CAPTION_FACE, 5.6, 150, 50,
             align="left", tracking=0.2, ink=INK_FAINT)
    round_button(c, 1047, 50, 12, icon_cross(3.2, 0.7))
    for caption, x in (("TRACKS", 74), ("WHERE", 280), ("HOW MUCH", 370), ("MOVE", 452)):
        engraved(c, caption, CAPTION_FACE, 4.8, x, 67, align="left", tracking=0.3, ink=INK_FAINT)
    well(c, 29, 71, 1037, 142, 9, fill=hexrgb(0x08090C))


def paint_rows(whole, with_apply):
    for i in range(4):
        y = 34 * i + 2
        c = whole.sub(0, y - 2, whole.wu, 38)
        cy = y + 17
        band = c.cov(sd_rrect(c, 9, y + 1.5, 1027, 31, 7))
        c.over(band, np.dstack([np.full_like(c.X, 0.075), np.full_like(c.X, 0.078),
                                np.full_like(c.X, 0.10)]), 0.92)
        c.light(c.cov(np.abs(sd_rrect(c, 9, y + 1.5, 1027, 31, 7) + 0.4) - 0.3)
                * np.clip(1 - (c.Y - y) / 14, 0, 1), EDGE, 0.12)
        for lx in (25, 39):
            well(c, lx - 5.6, cy - 5.6, 11.2, 11.2, 5.6, depth=0.5, fill=hexrgb(0x050507))
        well(c, 345, cy - 7, 66, 14, 3.5, depth=0.5, fill=hexrgb(0x040406))
        for k in range(1, 12):
            x = 346 + k * 64 / 12
            c.over(c.cov(sd_segment(c, x, cy - 5, x, cy + 5, 0.3)), hexrgb(0x101116), 0.9)
        if with_apply:
            key_cap(c, 960, cy - 12, 76, 24, 5, "APPLY", size=6.6)


def paint_dmeter(c):
    m = np.zeros_like(c.X)
    seg = 64.0 / 12
    for k in range(12):
        x = k * seg + 0.55
        m = np.maximum(m, c.cov(sd_rrect(c, x, 2.6, seg - 1.1, 6.8, 1.0)))
    c.light(np.clip(0.95 * m + 0.35 * glow(c, m, 1.1, 1.4), 0, 1), WHITE)


def paint_chip(c):
    plate(c, 24, 24, 176, 32, 16)
    well(c, 34, 33, 14, 14, 7, depth=0.5, fill=hexrgb(0x050507))
    engraved(c, "COLLISIONS", CAPTION_FACE, 6.4, 55, 40, align="left", tracking=0.2)
    well(c, 152, 29.5, 43, 21, 7, depth=0.6, fill=hexrgb(0x08090C))


def paint_pointer(c):
    cx = cy = 29.0
    r = np.hypot(c.X - cx, c.Y - cy)
    ring = c.cov(np.abs(r - 20) - 0.8)
    c.light(np.clip(ring + 0.6 * glow(c, ring, 2.0, 1.5) + lamp_light(c, cx, cy, 4, 0.4), 0, 1),
            WHITE, 0.9)


PAINTERS = {
    "deck": paint_deck, "jewel": paint_jewel,
    "arc_00": paint_arc, "arc_01": paint_arc, "arc_02": paint_arc,
    "arc_10": paint_arc, "arc_11": paint_arc, "arc_12": paint_arc,
    "key_lock": paint_key_light, "key_solo": paint_key_light, "key_roomonly": paint_key_light,
    "header": paint_header, "hseat": paint_hseat, "hcap": paint_hcap, "hlamp": paint_lamp,
    "hkey_scene_A": lit_key_picture("A", 28, 30, 4, 8.0),
    "hkey_scene_B": lit_key_picture("B", 28, 30, 4, 8.0),
    "hkey_scene_C": lit_key_picture("C", 28, 30, 4, 8.0),
    "hkey_scene_D": lit_key_picture("D", 28, 30, 4, 8.0),
    "hkey_plots": lit_key_picture("PLOTS", 70, 34, 5),
    "hkey_stage": lit_key_picture("STAGE", 58, 34, 5),
    "hkey_plan": lit_key_picture("PLAN", 54, 34, 5),
    "footer": paint_footer,
    "fkey_open": lit_key_picture("OPEN", 80, 36, 6),
    "fkey_loop": lit_key_picture("LOOP", 68, 36, 6),
    "fkey_export": lit_key_picture("EXPORT MIX", 102, 36, 6),
    "fplay": paint_fplay, "ftime": paint_ftime,
    "drawer": paint_drawer,
    "drows": lambda c: paint_rows(c, True), "drows_na": lambda c: paint_rows(c, False),
    "dlamp": paint_lamp, "dmeter": paint_dmeter,
    "dapply": lit_key_picture("APPLY", 82, 30, 5, 6.6),
    "chip": paint_chip, "chiplamp": paint_lamp, "pointer": paint_pointer,
}


# ------------------------------------------------------------------------------ jobs
def jobs():
    """Every file as (name, kind, arguments)."""
    out = [(MARK_FILES[0], "mark", ()), (MARK_FILES[1], "wordmark", ())]
    for base in sorted(SIZES):
        for index, suffix in DENSITY_SUFFIX:
            out.append((base + suffix, "set", (base, index)))
    for strip in KNOB_STRIPS:
        for frame in range(KNOB_FRAMES):
            for px, suffix in KNOB_SIZES:
                out.append((f"{strip}_{frame:03d}{suffix}", "knob", (strip, frame, px)))
    return out


def render(job):
    name, kind, args = job
    if kind == "mark":
        return name, mark.paint_mark()
    if kind == "wordmark":
        return name, mark.wordmark_svg()
    if kind == "set":
        base, index = args
        (wp, hp) = SIZES[base][index]
        wu, hu = SIZES[base][2]
        c = Canvas(wu, hu, wp, hp)
        PAINTERS[base](c)
        return name, c.image()
    strip, frame, px = args
    c = Canvas(KNOB_UNITS, KNOB_UNITS, px, px)
    if strip == "knob_secondary":
        paint_knob_body(c, frame)
        return name, c.image()
    paint_knob_lens(c, frame, idle=strip.endswith("idle"))
    return name, c.image(alpha=False)      # lens strips carry no alpha channel


def write(job_and_dir):
    job, out = job_and_dir
    name, result = render(job)
    path = Path(out) / name
    tmp = path.with_name(path.name + ".tmp")
    if isinstance(result, str):
        tmp.write_text(result, encoding="utf-8")
    else:
        result.save(tmp, format="PNG", compress_level=6)
    os.replace(tmp, path)
    return name


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--out")
    ap.add_argument("--only")
    ap.add_argument("--jobs", type=int, default=max(1, min(4, os.cpu_count() or 1)))
    a = ap.parse_args(argv[1:])
    all_jobs = jobs()
    if a.list:
        print("\n".join(j[0] for j in all_jobs))
        return 0
    if not a.out:
        ap.error("--out is needed")
    Path(a.out).mkdir(parents=True, exist_ok=True)
    todo = [j for j in all_jobs if a.only in (None, j[0])]
    if a.only and not todo:
        ap.error(f"no file named {a.only}")
    # Big plates first so the pool stays busy to the end.
    todo.sort(key=lambda j: 0 if j[2] and j[1] == "set" and j[2][0] in
              ("deck", "header", "footer", "drawer", "drows", "drows_na") else 1)
    if a.jobs <= 1 or len(todo) == 1:
        for j in todo:
            write((j, a.out))
    else:
        with multiprocessing.get_context("fork").Pool(a.jobs) as pool:
            for _ in pool.imap_unordered(write, [(j, a.out) for j in todo], chunksize=4):
                pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
