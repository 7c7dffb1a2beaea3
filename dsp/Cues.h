#pragma once
// The cue block a room engine publishes and the depth law every reader of "z" shares: all that
// the stage view and the editor need of the engine, without its records.

#include "dsp/RoomModels.h"

#include <cstdint>

namespace lumerand::dsp
{
/** Acoustic figures of a source's current position, rewritten at every control tick that
    recomputes the scene. Its layout is shared with readers in other components. */
struct Cues
{
    static constexpr int kMaxMarks = 7;

    int32_t room = 0;
    int32_t array = 0;
    int32_t inputChannels = 1;
    double distance = 0.0;
    double referenceDistance = 0.0;
    double azimuthDeg = 0.0;
    double pan[2] {};
    double distanceGainDb = 0.0;
    double levelLockDb = 0.0;
    double airLossDb = 0.0;
    double proximityDb = 0.0;
    double facingDb = 0.0;
    double drrDb = 0.0;
    double naturalDrrDb = 0.0;
    double firstReflectionMs = 0.0;
    double appliedPreDelayMs = 0.0;
    int32_t tankDelaySamples = 0;
    double earlyLevelDb = -200.0;
    double tailLevelDb = -200.0;
    double rtMid = 0.0;
    double criticalDistance = 0.0;
    double tailSend[2] {};
    int32_t imageCount = 0;
    int32_t tapCount = 0;
    int32_t markCount = 0;
    V3 source;
    V3 listener;
    V3 markPosition[kMaxMarks] {};
    double markLevelDb[kMaxMarks] {};
};

// Readers elsewhere copy the cue block whole and rely on its size.
static_assert (sizeof (Cues) == 472);

/** Exponent of the depth law: equal Depth steps are equal steps of distance^0.54. */
inline constexpr double kDepthExponent = 0.54;

/** The depth law: the depth (y, metres) of a source at stage depth z. Depth 0 is the stage front,
    and equal steps of z are equal steps of (distance from the front seat line)^kDepthExponent. */
double depthFor (const rooms::Model& m, double z) noexcept;
} // namespace lumerand::dsp
