#include "ui/stage/CueSolver.h"

#include "dsp/DepthEngine.h"
#include "stage/EngineMapping.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace lumerand::ui
{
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
    // The neutral setting (air 100 %, output 0 dB, normal monitor, no pre-delay, not bypassed) is
    // the block's default; the source's and the room's values go in as the processor hands a
    // track's parameters over, in the engine units of the track-field table.
    auto& p = engine->params;
    p = {};
    const std::pair<std::string_view, float> values[] = {
        { "x", x },
        { "z", z },
        { "levelLock", levelLock ? 1.0f : 0.0f },
        { "width", source.width },
        { "aim", source.aim },
        { "erTrim", source.erTrim },
        { "tailTrim", source.tailTrim },
        { "room", static_cast<float> (room.room) },
        { "size", room.settings[0] },
        { "bright", room.settings[1] },
        { "amount", room.settings[2] },
        { "seat", room.settings[3] },
        { "array", static_cast<float> (room.array) },
    };
    for (const auto& [id, value] : values)
        stage::setEngineValue (p, id, value);
    std::fill (left.begin(), left.end(), 0.0f);
    std::fill (right.begin(), right.end(), 0.0f);
    engine->process (left.data(), source.stereo ? right.data() : nullptr, left.data(), right.data(), kBlock, 0);
    return engine->cues;
}
} // namespace lumerand::ui
