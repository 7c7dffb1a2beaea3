// Drawing the room pictures: the test set the build draws, one glossy room's full set (the
// echo chamber: the plates' mirror image is most of their cost), and the whole full set the
// install draws on a first run. Process CPU time is the figure to compare: the drawing runs on
// every thread the pool has. Run with --benchmark_filter to pick one; the full set takes minutes.

#include "tools/stagegen/StageSet.h"

#include <benchmark/benchmark.h>

namespace
{
namespace stagegen = lumerand::stagegen;

/** The threads the published figures were measured with. */
constexpr int kWorkers = 3;
constexpr int kGlossyRoom = 3;

void drawSet (benchmark::State& state, stagegen::SetOptions options)
{
    options.workers = kWorkers;
    const juce::TemporaryFile folder;
    for (auto _ : state)
    {
        const auto report = stagegen::writeStageSet (folder.getFile(), options);
        benchmark::DoNotOptimize (report.bytes);
    }
    folder.getFile().deleteRecursively();
}

void testSet (benchmark::State& state) { drawSet (state, stagegen::SetOptions::test()); }

void glossyRoomFullSet (benchmark::State& state)
{
    auto options = stagegen::SetOptions::full();
    options.rooms = { kGlossyRoom };
    drawSet (state, options);
}

void fullSet (benchmark::State& state) { drawSet (state, stagegen::SetOptions::full()); }
} // namespace

BENCHMARK (testSet)->Unit (benchmark::kSecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations (3);
BENCHMARK (glossyRoomFullSet)->Unit (benchmark::kSecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations (1);
BENCHMARK (fullSet)->Unit (benchmark::kSecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations (1);
