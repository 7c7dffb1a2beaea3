#pragma once
// The stage view's own room engine. The view asks it where a source stands and what the listener
// hears of it there (distance, direction, direct-to-room ratio, first reflections, the level
// lock's make-up): one control tick on 64 samples of silence, after a reset, so an answer depends
// only on the question. Message thread only; it is the engine's only user.

#include "dsp/Cues.h"
#include "stage/StageModel.h"

#include <array>
#include <memory>
#include <vector>

namespace lumerand::dsp
{
class DepthEngine;
}

namespace lumerand::ui
{
/** The stage-wide room of a probe: the indices the engine renders (see rooms::indexFor) and the
    size, brightness, amount and seat in percent. */
struct ProbeRoom
{
    int room = 0;
    int array = 0;
    std::array<float, 4> settings { 100.0f, 0.0f, 45.0f, 30.0f };
};

class CueSolver
{
public:
    static constexpr double kSampleRate = 48000.0;
    static constexpr int kBlock = 64;

    /** Prepares the engine; the only allocation. */
    CueSolver();
    ~CueSolver();

    /** The cues of `source` standing at (x, z) in `room`, with the level lock as given. The
        source gives its width, aim, trims and whether it is stereo; everything else is the
        neutral setting (air 100 %, output 0 dB, normal monitor, not bypassed). The result stays
        valid until the next probe. */
    const dsp::Cues& probe (const stage::Source& source, float x, float z, bool levelLock, const ProbeRoom& room) noexcept;

    /** Held apart, so that the view's readers of cues do not take in the engine's records. */
    std::unique_ptr<dsp::DepthEngine> engine;
    std::vector<float> left, right;
};
} // namespace lumerand::ui
