#include "ui/stage/CueSolver.h"

#include "dsp/DepthEngine.h"
#include "stage/TrackFields.h"

#include <algorithm>

namespace lumerand::ui
{
namespace
{
// The probe hands the engine a source's percent values as the processor does.
constexpr float kPercent = stage::kFractionScale;
}

CueSolver::CueSolver()
    : engine (std::make_unique<dsp::DepthEngine>()), left ((size_t) kBlock, 0.0f), right ((size_t) kBlock, 0.0f)
{
    engine->prepare (kSampleRate, kBlock);
}

CueSolver::~CueSolver() = default;

const dsp::Cues& CueSolver::probe (const stage::Source& source, float x, float z, bool levelLock,
                                   const ProbeRoom& room) noexcept
{
    engine->reset();
    auto& p = engine->params;
    p = {};
    p.x = x;
    p.z = z;
    p.width = source.width * kPercent;
    p.aim = source.aim * kPercent;
    p.levelLock = levelLock;
    p.air = 1.0f;
    p.erTrim = source.erTrim;
    p.tailTrim = source.tailTrim;
    p.output = 0.0f;
    p.eco = 0;
    p.monitor = 0;
    p.room = room.room;
    p.size = room.settings[0] * kPercent;
    p.bright = room.settings[1] * kPercent;
    p.amount = room.settings[2] * kPercent;
    p.seat = room.settings[3] * kPercent;
    p.array = room.array;
    p.preDelayMs = 0.0f;
    p.bypass = false;
    std::fill (left.begin(), left.end(), 0.0f);
    std::fill (right.begin(), right.end(), 0.0f);
    engine->process (left.data(), source.stereo ? right.data() : nullptr, left.data(), right.data(), kBlock, 0);
    return engine->cues;
}
} // namespace lumerand::ui
