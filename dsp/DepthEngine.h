#pragma once
// The room engine of one track: renders a mono or stereo source into a modelled room as heard by
// a two-microphone array. A plain record without virtual operations; `prepare` sizes everything
// for the worst case of every room, size, seat and array, so nothing allocates afterwards.
//
// The engine owns one record per stage, each with its own prepare and reset and its share of the
// rendering: the direct path, the early field stage, the late tanks, the output stage, the
// loudness model and the control tick that sets them all. The engine cuts each block at the
// control grid and runs them in order on shared work buffers.
//
// One engine is driven by one thread. The only process-wide state it touches is the tank
// calibration, measured once at the first `prepare` of the process, and the tables of results
// engines share (SharedResults.h).
//
// Its face is the parameter block, the cue block, prepare, process and reset. Tests reach the
// records through DepthEngineProbe (tests/dsp/DepthEngineProbe.h).

#include "dsp/ControlTick.h"
#include "dsp/Cues.h"
#include "dsp/DirectPath.h"
#include "dsp/EarlyStage.h"
#include "dsp/EngineParams.h"
#include "dsp/EngineWork.h"
#include "dsp/LateTanks.h"
#include "dsp/LoudnessModel.h"
#include "dsp/OutputStage.h"
#include "dsp/RoomModels.h"

#include <cstdint>

namespace lumerand::dsp
{
class DepthEngine
{
public:
    /** The parameter block: the caller writes every field before every `process`. */
    using Params = EngineParams;
    /** The cue block, rewritten at every control tick that recomputes the scene. */
    using Cues = dsp::Cues;

    DepthEngine();
    ~DepthEngine();
    DepthEngine (const DepthEngine&) = delete;
    DepthEngine& operator= (const DepthEngine&) = delete;

    /** Makes the engine ready for a sample rate; the only call that allocates. May be called
        again at any time outside process. Ends with reset. */
    void prepare (double sampleRate, int maxBlock);

    /** Silences all audio state; the next control tick starts from the parameter block as if new. */
    void reset() noexcept;

    /** Renders one block in place: inL and both outputs hold n samples (any n; the inputs and
        outputs may be the same arrays), inR is null for a mono source, position is the absolute
        sample position of the block's first sample. The block is cut at multiples of the control
        block (controlBlockFor), with a control tick before each such stretch, which rewrites the
        cue block. An output that is not a number or exceeds kOutputLimit in magnitude resets the
        engine and silences the whole block. Never allocates. */
    void process (const float* inL, const float* inR, float* outL, float* outR, int n, int64_t position) noexcept;

    Params params;
    Cues cues;

    /** The control block length for a sample rate: 256 × max(1, round(rate / 48000)). */
    static int controlBlockFor (double sampleRate) noexcept;

    /** Largest output magnitude that process lets through; anything above (or not a number) is
        taken as a runaway and silenced. */
    static constexpr float kOutputLimit = 10000.0f;

    /** The depth law every reader of "z" shares (see Cues.h). */
    static double depthFor (const rooms::Model& m, double z) noexcept { return dsp::depthFor (m, z); }
    static constexpr double kDepthExponent = dsp::kDepthExponent;

    // Read by the track processor's tests, which reach no further inside; not for other callers.
    double sampleRate = 48000.0;
    int32_t inputChannels = 1;
    bool smoothersPrimed = false;

private:
    friend struct DepthEngineProbe;

    /** Control block at 48 kHz; it grows with the sample rate so a tick always spans ~5.3 ms. */
    static constexpr int kBaseControlBlock = 256;
    /** Filter glides above this rate are interpolated exactly in double precision. */
    static constexpr double kExactGlideAboveHz = 96000.0;

    /** Runs the control tick on the parameter block. */
    void controlTick() noexcept;

    /** Renders n samples (at most one control block) with the current ramps and filters; called
        by process right after a control tick or between two ticks. */
    void processSegment (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;
    /** Whether nothing would change a stereo input this stretch. */
    bool passesThrough (bool stereo) noexcept;
    void fillOutputGains (int n, bool monoFold, bool bypassing) noexcept;

    int32_t controlBlock = kBaseControlBlock;
    int32_t maxBlock = 0;

    // The state every stretch reads is small and sits in two runs: the direct path with the
    // output stage, and the early stage's end with the late tanks' start. The frames, images and
    // tank tables lie around those runs.
    EngineWork work;
    DirectPath direct;
    OutputStage output;
    EarlyStage early;
    LateTanks late;
    LoudnessModel loudness;
    ControlTick tick { { direct, early, late, loudness, output } };
};
} // namespace lumerand::dsp
