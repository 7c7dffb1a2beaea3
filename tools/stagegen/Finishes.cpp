/*
 * Turns a Finish and a surface point into a colour. albedoOf picks a routine by pattern; each
 * routine finds the cell it is in (board, brick, slat), tints it from a hash of the cell's
 * indices, adds noise, and mixes in the joint colour last. The noise builds up in layers: hash01
 * gives lattice values, noise2 blends them and fbm2 sums octaves. No state is kept, so equal
 * points and seeds give equal colours. The footprint governs filtering: jointCover averages joints
 * over it and detail fades fine noise by it.
 */
#include "tools/stagegen/Finishes.h"

#include <cmath>

namespace lumerand::stagegen
{
namespace
{
/** The rug's border band, in metres in from its edge. */
constexpr double kBorderIn = 0.08, kBorderOut = 0.32;

// This is the 64-bit finalizer of MurmurHash3, cut to its low 32 bits. Changing a constant or a
// shift reshuffles every board, brick and noise value in all patterns.
uint32_t mixBits (uint64_t v)
{
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    v *= 0xc4ceb9fe1a85ec53ULL;
    v ^= v >> 33;
    return (uint32_t) v;
}

/** How much of a window `footprint` wide around x is covered by joints `width` wide that start at
    every multiple of `period`: a box-filtered pulse train, so thin joints fade to grey instead of
    aliasing once a pixel spans several of them. */
double jointCover (double x, double period, double width, double footprint)
{
    // Joint length between 0 and t: whole periods passed plus the part of the current joint. The
    // difference between the window's two ends is the length covered. With period 0.1, width 0.01
    // and footprint 0.1 the result is 0.01 / 0.1 = 0.1 wherever the window lies.
    const auto integral = [&] (double t) {
        const double cell = std::floor (t / period);
        return cell * width + std::clamp (t - cell * period, 0.0, width);
    };
    // A zero footprint would divide by zero below, so the point itself is tested: inside a joint
    // or not.
    if (footprint <= 1e-9)
    {
        const double f = x - std::floor (x / period) * period;
        return f < width ? 1.0 : 0.0;
    }
    return std::clamp ((integral (x + 0.5 * footprint) - integral (x - 0.5 * footprint)) / footprint, 0.0, 1.0);
}

/** Weight of a detail of feature size `scale` at this footprint: 1 while pixels resolve it,
    fading to 0 when a pixel covers it. */
double detail (double scale, double footprint) { return 1.0 - smoothstep (0.3 * scale, 1.5 * scale, footprint); }

Rgb vary (const Finish& f, double k) { return mix (f.base, f.alt, (float) std::clamp (k, 0.0, 1.0)); }

Rgb planks (const Finish& f, const SurfacePoint& p)
{
    const double w = f.size, len = 14.0 * w;
    const double row = std::floor (p.v / w);
    // Each row slides by its own hashed part of a board length, so the end joints of neighbouring
    // rows do not line up.
    const double shift = hash01 ((int64_t) row, 7, p.seed) * len;
    const double col = std::floor ((p.u + shift) / len);
    const double board = hash01 ((int64_t) row, (int64_t) col, p.seed);
    Rgb c = vary (f, board);
    // Grain is sampled far more densely across the board than along it, which stretches it into
    // streaks; the board's hash shifts it so that neighbours do not share a streak.
    const double grain = fbm2 ((p.u + shift) * 1.5, p.v * 40.0 + board * 13.0, p.seed + 3, 3);
    c = c * (float) (1.0 + f.variation * (grain - 0.5) * 2.0 * detail (0.02, p.footprint) + (board - 0.5) * 0.25);
    // End joints count only in the part the long seams leave free, so a crossing is not darkened
    // twice.
    const double gap = std::max (jointCover (p.v, w, 0.004, p.footprint),
                                 jointCover (p.u + shift, len, 0.004, p.footprint) * (1.0 - jointCover (p.v, w, 0.004, p.footprint)));
    return mix (c, f.line, (float) gap);
}

Rgb bricks (const Finish& f, const SurfacePoint& p)
{
    const double len = f.size, course = len * 0.333, mortar = len * 0.045;
    const double row = std::floor (p.v / course);
    // Odd courses shift by half a brick. The test also holds below v = 0: fmod gives -1 for row -3
    // and a zero for row -2.
    const double offset = std::fmod (row, 2.0) == 0.0 ? 0.0 : 0.5 * len;
    const double col = std::floor ((p.u + offset) / len);
    const double k = hash01 ((int64_t) row, (int64_t) col, p.seed);
    Rgb c = vary (f, k);
    const double grit = fbm2 (p.u * 30.0, p.v * 30.0, p.seed + 11, 2);
    c = c * (float) (1.0 + f.variation * (grit - 0.5) * detail (0.03, p.footprint) + 0.25 * (hash01 ((int64_t) col, (int64_t) row, p.seed + 5) - 0.5));
    // Soot and wear in large patches, as old brick has.
    c = c * (float) (0.85 + 0.3 * fbm2 (p.u * 0.6, p.v * 0.6, p.seed + 17, 3));
    const double h = jointCover (p.v, course, mortar, p.footprint);
    const double v = jointCover (p.u + offset, len, mortar, p.footprint);
    return mix (c, f.line, (float) std::max (h, v * (1.0 - h)));
}

Rgb tiles (const Finish& f, const SurfacePoint& p)
{
    Rgb c = f.base * (float) (1.0 + f.variation * (fbm2 (p.u * 25.0, p.v * 25.0, p.seed, 2) - 0.5) * detail (0.04, p.footprint));
    const double j = std::max (jointCover (p.u, f.size, 0.012, p.footprint), jointCover (p.v, f.size, 0.012, p.footprint));
    return mix (c, f.line, (float) j);
}

Rgb slats (const Finish& f, const SurfacePoint& p)
{
    const double idx = std::floor (p.u / f.size);
    Rgb c = vary (f, hash01 ((int64_t) idx, 3, p.seed));
    c = c * (float) (1.0 + f.variation * (fbm2 (p.u * 60.0, p.v * 2.0, p.seed, 2) - 0.5) * detail (0.02, p.footprint));
    // The gap takes the first 30% of each period, so from far away the wall settles at 30% line
    // colour.
    return mix (c, f.line, (float) jointCover (p.u, f.size, f.size * 0.3, p.footprint));
}

/** The rug's border band: a running chain of diamonds, each with a dark heart, along whichever
    edge is nearest, between two guard lines. Edges are filtered by the pixel's footprint, so the
    chain stays crisp up close and fades to its mean far away instead of turning into dots. */
Rgb rugBorder (const Finish& f, const SurfacePoint& p, double edge)
{
    constexpr double kBand = kBorderOut - kBorderIn, kPeriod = 0.24, kGuard = 0.025;
    const bool acrossU = std::min (p.u, p.extentU - p.u) < std::min (p.v, p.extentV - p.v);
    const double along = acrossU ? p.v : p.u;
    const double t = (edge - kBorderIn) / kBand;
    // Edge softness in band widths, with a floor of 0.02 that keeps a soft step even at a tiny
    // footprint.
    const double soft = std::max (p.footprint / kBand, 0.02);
    const double inGuard = std::min (t, 1.0 - t) * kBand;
    const double guard = 1.0 - smoothstep (kGuard - 0.5 * p.footprint, kGuard + 0.5 * p.footprint, inGuard);
    const double phase = along / kPeriod - std::floor (along / kPeriod);
    // Diamond-shaped distance: 0 at a cell's centre, growing towards its edges. The last factor,
    // 0.24 / 0.19, makes it reach 1 exactly at the guard lines' inner edge: 0.025 m in, t is 0.104
    // and 0.792 * 1.263 = 1.
    const double shape = std::abs (phase - 0.5) * 2.0 + std::abs (t - 0.5) * 2.0 * (kBand / (kBand - 2.0 * kGuard));
    const double diamond = 1.0 - smoothstep (0.85 - soft, 0.85 + soft, shape);
    const double heart = 1.0 - smoothstep (0.35 - soft, 0.35 + soft, shape);
    const double fade = detail (0.05, p.footprint);
    // As fade drops to 0 the pattern gives way to fixed shares, 0.45 here and 0.1 for the heart;
    // change them along with the 0.85 and 0.35 thresholds.
    Rgb c = mix (f.alt, f.base, (float) (diamond * fade + 0.45 * (1.0 - fade)));
    c = mix (c, f.line, (float) (heart * fade + 0.1 * (1.0 - fade)));
    return mix (c, f.line, (float) guard);
}

Rgb rug (const Finish& f, const SurfacePoint& p)
{
    // Distance in from the nearest edge, and the position relative to the centre.
    const double edge = std::min ({ p.u, p.v, p.extentU - p.u, p.extentV - p.v });
    const double cu = (p.u - 0.5 * p.extentU) / (0.5 * p.extentU), cv = (p.v - 0.5 * p.extentV) / (0.5 * p.extentV);
    Rgb c = f.base;
    if (edge < kBorderIn)
        c = f.line;
    else if (edge < kBorderOut)
        c = rugBorder (f, p, edge);
    else if (edge < 0.38)
        c = f.line;
    else
    {
        const double r = std::sqrt (cu * cu * 1.4 + cv * cv);
        const double diamond = std::abs (cu) + std::abs (cv);
        const double ring = 0.5 + 0.5 * std::cos (diamond * 18.0) * detail (0.1, p.footprint);
        // Rings have full strength inside the central ellipse and a quarter of it outside.
        c = mix (f.base, f.alt, (float) (smoothstep (0.55, 0.5, r) * ring + 0.25 * ring * (1.0 - smoothstep (0.55, 0.5, r))));
    }
    const double wear = fbm2 (p.u * 1.5, p.v * 1.5, p.seed + 9, 3);
    return c * (float) (0.8 + 0.35 * wear + 0.1 * (fbm2 (p.u * 90.0, p.v * 90.0, p.seed, 1) - 0.5) * detail (0.01, p.footprint));
}

Rgb speckled (const Finish& f, const SurfacePoint& p, double blotch, double speck)
{
    const double big = fbm2 (p.u * blotch, p.v * blotch, p.seed, 4);
    const double fine = fbm2 (p.u * speck, p.v * speck, p.seed + 23, 2);
    // Noise from 0.3 to 0.7 is stretched over 0..1, then scaled by four times the variation: the
    // default 0.1 lets at most 40% of alt in.
    Rgb c = mix (f.base, f.alt, (float) std::clamp ((big - 0.5) * 2.5 + 0.5, 0.0, 1.0) * f.variation * 4.0f);
    return c * (float) (1.0 + 0.18 * (fine - 0.5) * detail (2.0 / speck, p.footprint));
}
} // namespace

double hash01 (int64_t a, int64_t b, uint32_t seed)
{
    // Negative cells wrap to large unsigned values, which is well defined. Dividing by 2^32 keeps
    // the result below 1.
    return mixBits ((uint64_t) a * 0x9E3779B97F4A7C15ULL ^ (uint64_t) b * 0xC2B2AE3D27D4EB4FULL ^ seed) / 4294967296.0;
}

double noise2 (double x, double y, uint32_t seed)
{
    // Floor, not truncation, keeps cells continuous across zero: x = -0.3 lies in cell -1 at 0.7.
    const double fx = std::floor (x), fy = std::floor (y);
    const double tx = x - fx, ty = y - fy;
    const double sx = tx * tx * (3.0 - 2.0 * tx), sy = ty * ty * (3.0 - 2.0 * ty);
    const auto ix = (int64_t) fx, iy = (int64_t) fy;
    const double a = hash01 (ix, iy, seed), b = hash01 (ix + 1, iy, seed);
    const double c = hash01 (ix, iy + 1, seed), d = hash01 (ix + 1, iy + 1, seed);
    return (a + (b - a) * sx) * (1.0 - sy) + (c + (d - c) * sx) * sy;
}

double fbm2 (double x, double y, uint32_t seed, int octaves)
{
    double sum = 0.0, amp = 0.5, norm = 0.0;
    for (int i = 0; i < octaves; ++i)
    {
        sum += amp * noise2 (x, y, seed + (uint32_t) i * 101u);
        norm += amp;
        x = x * 2.03 + 17.1;
        y = y * 2.03 + 5.3;
        amp *= 0.5;
    }
    // Dividing by the summed weights (0.875 for three octaves) keeps the range 0..1. At least one
    // octave is needed, or this is 0 / 0.
    return sum / norm;
}

Rgb albedoOf (const Finish& f, const SurfacePoint& p)
{
    switch (f.pattern)
    {
        case Pattern::plain: return f.base * (float) (1.0 + f.variation * (fbm2 (p.u * 2.0, p.v * 2.0, p.seed, 3) - 0.5));
        case Pattern::planks: return planks (f, p);
        case Pattern::bricks: return bricks (f, p);
        case Pattern::plaster: return speckled (f, p, 0.8, 40.0);
        case Pattern::tiles: return tiles (f, p);
        case Pattern::slats: return slats (f, p);
        case Pattern::carpet: return speckled (f, p, 1.2, 150.0);
        case Pattern::rug: return rug (f, p);
        case Pattern::concrete: return speckled (f, p, 0.5, 60.0);
        case Pattern::fabric: return speckled (f, p, 3.0, 200.0);
        case Pattern::grille:
        {
            // A hole is where both pulse trains overlap, so their covers multiply: half times half
            // gives a quarter from afar.
            const double holes = std::max (jointCover (p.u, 0.008, 0.004, p.footprint), 0.0) * jointCover (p.v, 0.008, 0.004, p.footprint);
            return mix (f.base, f.line, (float) holes);
        }
    }
    return f.base;
}
} // namespace lumerand::stagegen
