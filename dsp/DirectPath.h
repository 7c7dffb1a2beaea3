#pragma once
// The direct path of the room engine: the air, distance and facing filters of each source
// channel and the pans of both channels into the output pair. The distance filter runs in single
// precision up to 96 kHz and in double precision above; the one not in use stays pass-through.

#include "dsp/EngineWork.h"
#include "dsp/GainRamp.h"
#include "dsp/RampedBiquad.h"
#include "dsp/RampedOnePole.h"

namespace lumerand::dsp
{
class DirectPath
{
public:
    /** Readies the filters for exact (double-precision) glides or not, at identity, and the pan
        ramps for a rate. */
    void prepare (double sampleRate, bool exactGlides) noexcept;

    /** Empties the filters' memory. */
    void reset() noexcept;

    /** Filters and pans n samples of the work's inputs into its direct pair; the moving gains of
        the stretch (this path's and the others') are written on the way. */
    void process (EngineWork& work, int n, bool stereo, EngineWork::MovingGains& gains) noexcept;

    /** Drops the memory of every filter at identity; returns whether all of them are. */
    bool dropIdleMemory() noexcept;

    /** Whether the pans rest where a stereo input passes through unchanged. */
    bool pansPassThrough() const noexcept;

    /** Sets the filters' next coefficients: a glide over a control block, or at once when the
        engine is not primed. */
    void design (const OnePoleCoeffs& air, const BiquadCoeffsOf<double>& bass, const BiquadCoeffs& bassFloat,
                 const BiquadCoeffs& shelf, int controlBlock, bool primed) noexcept;

    /** Leaves the pans on their targets. */
    void holdPans() noexcept;

    RampedOnePole air[2];
    RampedBiquad bass[2];
    RampedBiquadPrecise bassPrecise[2];
    RampedBiquad shelf[2];
    /** The distance filter runs in double precision (above 96 kHz). */
    bool precise = false;
    bool exactGlides = false;
    /** Pan gains of each source channel into the left and right outputs. */
    GainRamp left[2], right[2];

private:
    void filterSettled (EngineWork& work, int n, bool stereo) noexcept;
};
} // namespace lumerand::dsp
