#pragma once
// The room engine's early field stage: the send into the early reflections, the renderer of the
// frame each changed control tick builds from the image sources, and whether the stage is idle.

#include "dsp/EarlyField.h"
#include "dsp/EarlyTaps.h"
#include "dsp/EngineWork.h"
#include "dsp/GainRamp.h"
#include "dsp/ImageSources.h"
#include "dsp/TickFigures.h"

#include <cstdint>

namespace lumerand::dsp
{
class EarlyStage
{
public:
    /** Sizes the renderer's history for the longest early path over every room, size, seat and
        source position; allocates. */
    void prepare (double sampleRate, int controlBlock);

    /** Silences the renderer; the stage counts as idle until its send opens. */
    void reset() noexcept;

    /** Sends n samples of the work's inputs through the send gain into the renderer, which adds
        the reflections to the work's room pair. */
    void process (EngineWork& work, int n, bool stereo) noexcept;

    /** Falls idle once the send stays silent for longer than any path, letting go of the
        renderer's contents; wakes when it opens. An idle stage's send ramp rests. */
    void trackActivity (int n) noexcept;

    /** Fills the frame with the taps of the tick's source channels (the first channel's strongest
        ones into `marks`) and the buses' tone; `acc` takes what the loudness model reads. */
    void buildFrame (TickFigures& t, const MarkSink& marks, BusAcc* acc) noexcept;

    /** Hands the new frame to the renderer: a glide over a control block, a longer crossfade on a
        room or array change, at once when idle. A frame that arrives mid-crossfade is dropped. */
    void handOverFrame (const TickFigures& t, int controlBlock, int changeBlocks) noexcept;

    /** The longest path (metres) from an image source to the listener that any room, size, seat
        and source position can produce, plus the allowance for the largest pre-delay. */
    static double longestPathMetres (ImageSet& scratch) noexcept;

    EarlyField field;
    /** The frame each changed control tick builds, and the image sources it is built from. */
    EarlyField::Frame frame;
    ImageSet images;
    // Last, so that what every stretch reads sits beside the late tanks' own (see DepthEngine.h).
    GainRamp gain;
    bool active = false;
    int64_t idleCount = 0, idleLimit = 0;
    double longestPath = 0.0;
};
} // namespace lumerand::dsp
