// Cost of one late tank: per sample, and of refitting its decay (done once per control tick while
// the room size or brightness glides).

#include "dsp/RoomModels.h"
#include "dsp/Tank.h"
#include "dsp/TankTuning.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace lumerand::dsp;

namespace
{
// Readies a tank for a room at a sample rate. The layout is computed first because prepare takes
// its main total, line total and longest chain stage, and the same layout is then installed. The
// decay times come last, as three values derived from the room's model.
void prepareTank (Tank& tank, int room, double rate)
{
    const TankLayout layout = tanks::scaledLayout (room, rate, 0);
    tank.prepare (rate, layout.mainTotal(), layout.lineTotal(), layout.longestChainStage());
    tank.setLayout (layout);
    rooms::Model m;
    rooms::build (m, room, 1.0, 0.0);
    float decay[3];
    tanks::decayTimes (m, decay);
    tank.setDecay (decay);
}

// Drives the tank one sample per call. The argument is the room number passed to prepareTank.
void TankProcess (benchmark::State& state)
{
    Tank tank;
    prepareTank (tank, (int) state.range (0), 48000.0);
    constexpr int kBlock = 256;
    std::vector<float> in (kBlock, 0.0f), out (kBlock);
    // The same input block is fed on every iteration, so this impulse returns every 256 samples
    // and keeps feeding the tank instead of letting it ring out.
    in[0] = 1.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < kBlock; ++i)
            out[(size_t) i] = tank.process (in[(size_t) i]);
        benchmark::DoNotOptimize (out.data());
        // Together with the escaped pointer above, this makes the compiler treat the output as
        // read, so the writes to it cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * kBlock);
    // The rate flag divides the sample count by the elapsed time and the invert flag flips it,
    // leaving seconds per sample, printed with an n suffix at nanosecond size.
    state.counters["ns/sample"] = benchmark::Counter ((double) state.iterations() * kBlock,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (TankProcess)->Arg (0)->Arg (5);

// Same set-up and input as TankProcess but with one processBlock call per 256 samples, so the two
// results compare directly.
void TankProcessBlock (benchmark::State& state)
{
    Tank tank;
    prepareTank (tank, (int) state.range (0), 48000.0);
    constexpr int kBlock = 256;
    std::vector<float> in (kBlock, 0.0f), out (kBlock);
    in[0] = 1.0f;
    for (auto _ : state)
    {
        tank.processBlock (in.data(), out.data(), kBlock);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * kBlock);
    state.counters["ns/sample"] = benchmark::Counter ((double) state.iterations() * kBlock,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (TankProcessBlock)->Arg (0)->Arg (5);

// The tanks of 64 tracks, each running its block in turn, as the engine runs them: every tank's
// lines come in cold.
void TankProcessBlockCold (benchmark::State& state)
{
    constexpr int kTanks = 128, kBlock = 256;
    std::vector<Tank> tanks (kTanks);
    for (auto& tank : tanks)
        prepareTank (tank, (int) state.range (0), 48000.0);
    std::vector<float> in (kBlock, 0.0f), out (kBlock);
    in[0] = 1.0f;
    for (auto _ : state)
    {
        for (auto& tank : tanks)
            tank.processBlock (in.data(), out.data(), kBlock);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    // One iteration covers 128 tanks of 256 samples, 32768 in all, so the figure is still the cost
    // of one sample in one tank.
    state.counters["ns/sample"] = benchmark::Counter ((double) state.iterations() * kBlock * kTanks,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (TankProcessBlockCold)->Arg (0)->Arg (5);

void TankSetDecay (benchmark::State& state)
{
    Tank tank;
    prepareTank (tank, 3, 48000.0);
    float rt[3] = { 2.0f, 1.5f, 1.0f };
    for (auto _ : state)
    {
        // Alternates the middle time between 1.5 and 1.6, so no call in the loop repeats the times
        // of the one before. The exact float comparison holds because the value is only ever
        // assigned from these literals.
        rt[1] = rt[1] == 1.5f ? 1.6f : 1.5f;
        tank.setDecay (rt);
        benchmark::DoNotOptimize (tank.lineGain);
    }
}
BENCHMARK (TankSetDecay);
} // namespace

BENCHMARK_MAIN();
