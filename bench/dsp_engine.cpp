// Cost of the room engine as a host runs it: 48 kHz, blocks of 256, a stereo source, denormals
// flushed. `realTime` is the share of one core the work takes (seconds spent per second of
// audio): one engine in three rooms, 64 engines interleaved block by block with their own buffers
// (as the stem player runs them, so every engine meets cold caches), and the worst block of those
// 64 engines while the whole stage glides through room sizes, where every tick rebuilds the room
// (with the mean and the 99th percentile of its blocks beside it): on a stage in each room, and
// with every room and array mixed on one stage, which no real stage does.

#include "dsp/DepthEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>
#include <xmmintrin.h>

using namespace lumerand::dsp;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr double kBlockSeconds = kBlock / kRate;
constexpr int kTracks = 64;
/** Blocks each size glide runs before it turns round (the smoother never comes to rest). */
constexpr int kGlideBlocks = 40;

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

void flushDenormals()
{
    // Flush to zero and denormals are zero, as audio threads run.
    _mm_setcsr (_mm_getcsr() | 0x8040);
}

std::vector<float> noise (size_t n, uint32_t seed)
{
    std::vector<float> v (n);
    uint32_t s = seed * 2654435761u + 1u;
    for (float& x : v)
    {
        s = s * 1664525u + 1013904223u;
        x = (float) ((double) (s >> 8) / 8388608.0 - 1.0) * 0.25f;
    }
    return v;
}

/** One track: its engine and its own input and output buffers. */
struct Track
{
    std::unique_ptr<DepthEngine> engine = std::make_unique<DepthEngine>();
    std::vector<float> inL, inR, outL, outR;
    int64_t position = 0;
    size_t offset = 0;

    Track (int room, int index)
    {
        engine->prepare (kRate, kBlock);
        DepthEngine::Params& p = engine->params;
        p.room = room;
        p.x = (float) std::sin (0.9 * index);
        p.z = (float) (0.5 + 0.45 * std::cos (1.3 * index));
        p.width = 0.5f;
        p.amount = 0.5f;
        p.aim = 0.2f;
        p.array = index % arrays::kCount;
        // A second of source material per track, played in a loop.
        inL = noise ((size_t) kRate, (uint32_t) (2 * index + 1));
        inR = noise ((size_t) kRate, (uint32_t) (2 * index + 2));
        outL.assign (kBlock, 0.0f);
        outR.assign (kBlock, 0.0f);
    }

    void block()
    {
        if (offset + kBlock > inL.size())
            offset = 0;
        engine->process (inL.data() + offset, inR.data() + offset, outL.data(), outR.data(), kBlock, position);
        position += kBlock;
        offset += kBlock;
    }

    /** Lets crossfades and ramps of the start settle and the tail fill. */
    void warmUp (int blocks = 400)
    {
        for (int i = 0; i < blocks; ++i)
            block();
    }
};

void setRealTime (benchmark::State& state, double blocks)
{
    state.counters["realTime"] = benchmark::Counter (blocks * kBlockSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_OneEngine (benchmark::State& state)
{
    flushDenormals();
    Track track ((int) state.range (0), 3);
    track.warmUp();
    for (auto _ : state)
    {
        track.block();
        benchmark::DoNotOptimize (track.outL.data());
    }
    setRealTime (state, (double) state.iterations());
    state.SetLabel (rooms::kNames[state.range (0)]);
}

std::vector<std::unique_ptr<Track>> stage()
{
    std::vector<std::unique_ptr<Track>> tracks;
    for (int i = 0; i < kTracks; ++i)
        tracks.push_back (std::make_unique<Track> (i % rooms::kCount, i));
    for (auto& t : tracks)
        t->warmUp();
    return tracks;
}

void BM_SixtyFourEngines (benchmark::State& state)
{
    flushDenormals();
    auto tracks = stage();
    for (auto _ : state)
        for (auto& t : tracks)
        {
            t->block();
            benchmark::DoNotOptimize (t->outL.data());
        }
    setRealTime (state, (double) state.iterations());
}

/** Runs 64 engines through size glides that turn round every kGlideBlocks blocks (the smoother
    never comes to rest), timing every block. */
void measureGlide (benchmark::State& state, std::vector<std::unique_ptr<Track>>& tracks)
{
    int blockCount = 0;
    double worst = 0.0, total = 0.0, worstCpu = 0.0, totalCpu = 0.0;
    // Every block's CPU time, for the tail of the distribution: one worst block may be a
    // preemption, a p99 that stays high is the engines' own.
    std::vector<double> blockCpu;
    blockCpu.reserve ((size_t) state.max_iterations);
    for (auto _ : state)
    {
        const bool up = (blockCount++ / kGlideBlocks) % 2 == 0;
        const auto start = std::chrono::steady_clock::now();
        const double startCpu = threadCpuSeconds();
        for (auto& t : tracks)
        {
            t->engine->params.size = up ? 1.4f : 0.7f;
            t->block();
            benchmark::DoNotOptimize (t->outL.data());
        }
        const double cpu = threadCpuSeconds() - startCpu;
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (seconds);
        worst = std::max (worst, seconds);
        total += seconds;
        worstCpu = std::max (worstCpu, cpu);
        totalCpu += cpu;
        blockCpu.push_back (cpu);
    }
    // Wall-clock figures include whatever else the machine runs; the CPU figures are the
    // engines' own work.
    const double blocks = std::max (1, blockCount);
    state.counters["worstBlock"] = worst / kBlockSeconds;
    state.counters["meanBlock"] = total / blocks / kBlockSeconds;
    state.counters["worstBlockCpu"] = worstCpu / kBlockSeconds;
    state.counters["meanBlockCpu"] = totalCpu / blocks / kBlockSeconds;
    if (! blockCpu.empty())
    {
        const size_t rank = std::min (blockCpu.size() - 1, (size_t) std::ceil (0.99 * (double) blockCpu.size()) - 1);
        std::nth_element (blockCpu.begin(), blockCpu.begin() + (std::ptrdiff_t) rank, blockCpu.end());
        state.counters["p99BlockCpu"] = blockCpu[rank] / kBlockSeconds;
    }
}

/** The harder mix: every room and array at once, six of each figure to fit per tick. */
void BM_SixtyFourEnginesSizeGlide (benchmark::State& state)
{
    flushDenormals();
    auto tracks = stage();
    measureGlide (state, tracks);
}

/** A real stage: one room and one array for every track; widths and aims as tracks set them. */
void BM_StageSizeGlide (benchmark::State& state)
{
    flushDenormals();
    const int room = (int) state.range (0);
    std::vector<std::unique_ptr<Track>> tracks;
    for (int i = 0; i < kTracks; ++i)
    {
        auto t = std::make_unique<Track> (room, i);
        t->engine->params.array = 0;
        t->engine->params.width = i % 3 == 0 ? 1.0f : i % 3 == 1 ? 0.8f : 0.5f;
        t->engine->params.aim = i % 2 == 0 ? 0.0f : 0.2f;
        tracks.push_back (std::move (t));
    }
    for (auto& t : tracks)
        t->warmUp();
    measureGlide (state, tracks);
    state.SetLabel (rooms::kNames[room]);
}
} // namespace

BENCHMARK (BM_OneEngine)->Arg (0)->Arg (3)->Arg (5)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_SixtyFourEngines)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_SixtyFourEnginesSizeGlide)->UseManualTime()->Iterations (2000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_StageSizeGlide)->DenseRange (0, rooms::kCount - 1)->UseManualTime()->Iterations (2000)->Unit (benchmark::kMicrosecond);
BENCHMARK_MAIN();
