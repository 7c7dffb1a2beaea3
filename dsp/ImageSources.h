#pragma once
// Image sources of a source in a convex room: every mirror image up to third order whose
// reflection path, walked back from the listener, meets each boundary inside its face.

#include "dsp/RoomModels.h"

#include <cstdint>

namespace lumerand::dsp
{
/** One valid image source. */
struct Image
{
    V3 position;
    /** Reflection point on the first plane the sound meets after leaving the source. */
    V3 firstHit;
    /** The path's planes as base-11 digits (plane + 1), first plane most significant. */
    uint16_t pathId;
    uint8_t order;
    uint8_t plane[3];
    /** Product of the path's octave reflection amplitudes, 125 Hz to 8 kHz. */
    float reflection[rooms::kBands];
};

/** The images of one source, in depth-first path order. */
struct ImageSet
{
    static constexpr int kCapacity = 160;

    int32_t count = 0;
    Image images[kCapacity];
    /** Valid images found after the set was full. */
    int32_t dropped = 0;
};

/** Base of the path id digits: one more than the most planes a room has. */
inline constexpr int kPathIdBase = 11;

/** Fills `set` with the valid images of orders 1 .. min(maxOrder, 3) of `source` heard at
    `listener` (maxOrder below 2 gives first order only). */
void computeImages (const rooms::Model& model, const V3& source, const V3& listener, int maxOrder, ImageSet& set) noexcept;
} // namespace lumerand::dsp
