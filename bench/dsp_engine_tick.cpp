// Cost of one control tick of the room engine. The worst case is a stage-wide glide of room size
// or brightness: every track rebuilds its room model, repeats the front-centre reference pass,
// builds a new early frame and retunes both tanks in the same tick. For comparison: a tick of a
// moving source (the reference stays cached) and a quiet tick.

#include "tests/dsp/DepthEngineProbe.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace lumerand::dsp;

namespace
{
constexpr double kRate = 48000.0;
/** Ticks before a glide turns round: the smoothers never come to rest. */
constexpr int kGlideTicks = 40;

std::unique_ptr<DepthEngineProbe> engineFor (benchmark::State& state)
{
    auto e = std::make_unique<DepthEngineProbe>();
    e->prepare (kRate, 256);
    e->params.room = (int) state.range (0);
    e->params.x = 0.6f;
    e->params.z = 0.4f;
    e->params.width = 0.5f;
    e->params.levelLock = true;
    e->inputChannels = 2; // a stereo source makes two image passes per frame
    e->controlTick();
    return e;
}

enum class Glide { sizeAndBrightness, position, none };

void runTicks (benchmark::State& state, Glide glide)
{
    auto e = engineFor (state);
    int tick = 0;
    const int64_t passesBefore = e->referencePasses;
    for (auto _ : state)
    {
        const bool up = (tick++ / kGlideTicks) % 2 == 0;
        if (glide == Glide::sizeAndBrightness)
        {
            e->params.size = up ? 1.4f : 0.7f;
            e->params.bright = up ? 1.0f : -1.0f;
        }
        else if (glide == Glide::position)
        {
            e->params.x = up ? 1.0f : -1.0f;
            e->params.z = up ? 1.0f : 0.0f;
        }
        e->controlTick();
        benchmark::DoNotOptimize (e->cues);
    }
    state.counters["referencePasses"] = benchmark::Counter ((double) (e->referencePasses - passesBefore), benchmark::Counter::kAvgIterations);
}

void BM_TickSizeBrightnessGlide (benchmark::State& state) { runTicks (state, Glide::sizeAndBrightness); }
void BM_TickPositionGlide (benchmark::State& state) { runTicks (state, Glide::position); }
void BM_TickQuiet (benchmark::State& state) { runTicks (state, Glide::none); }
} // namespace

BENCHMARK (BM_TickSizeBrightnessGlide)->DenseRange (0, 5)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TickPositionGlide)->DenseRange (0, 5)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TickQuiet)->Arg (0)->Unit (benchmark::kMicrosecond);
BENCHMARK_MAIN();
