#pragma once
// What surfaces are made of: a colour pattern (planks, bricks, plaster, tiles...) evaluated at a
// surface point, its light if it gives any, and how glossy it is. Patterns are pure functions of
// the point, so every picture of a room agrees at every size; detail finer than the picture's
// pixel footprint fades to its mean instead of flickering.

#include "tools/stagegen/Vec.h"

#include <cstdint>

namespace lumerand::stagegen
{
enum class Pattern : uint8_t
{
    plain,
    planks,   ///< floor boards along u, `size` wide
    bricks,   ///< running bond, `size` long
    plaster,  ///< blotchy render
    tiles,    ///< square ceiling tiles of `size` with dark joints
    slats,    ///< vertical timber slats of period `size` with dark gaps
    carpet,   ///< fine woven noise
    rug,      ///< a bordered rug with a medallion, in its own rectangle
    concrete, ///< mottled, with fine speckle
    fabric,   ///< panels and upholstery: faint weave
    grille    ///< perforated metal
};

struct Finish
{
    Pattern pattern = Pattern::plain;
    Rgb base;
    Rgb alt;
    Rgb line;
    double size = 1.0;
    float variation = 0.1f;
    Rgb emission;
    /** Strength of the highlight of the lights on the surface. */
    float gloss = 0.0f;
    /** Strength of the mirror image in a polished floor. */
    float mirror = 0.0f;
    /** How far the mirror image spreads, in radians about the mirror direction: one roughness
        for everything the floor mirrors, windows, columns and lamps alike. */
    float roughness = 0.05f;
};

/** Surface coordinates in metres: u along the surface, v across it (up, on a wall). For a rug,
    `extentU` and `extentV` are its size and (u, v) run from its corner. */
struct SurfacePoint
{
    double u = 0.0, v = 0.0;
    double footprint = 0.0; ///< metres one picture pixel covers there
    double extentU = 0.0, extentV = 0.0;
    uint32_t seed = 0;
};

Rgb albedoOf (const Finish& finish, const SurfacePoint& p);

/** Smooth value noise in 0..1 and its fractal sum; fixed hash, no state. */
double noise2 (double x, double y, uint32_t seed);
double fbm2 (double x, double y, uint32_t seed, int octaves);
/** A number in 0..1 for an integer cell. */
double hash01 (int64_t a, int64_t b, uint32_t seed);
} // namespace lumerand::stagegen
