// The loads' sample-rate conversion, per output sample of one channel: the scalar form (what
// loads ran before the vector code, kept as its reference) against the vector code with one
// channel and with a stereo pair, at the ratios users bring most. The vector code runs on the
// process's instruction set (the label); LUMERAND_ISA=baseline|avx2|avx512 picks another, e.g.
//   for s in baseline avx2 avx512; do LUMERAND_ISA=$s bench/dsp_resampler; done

#include "dsp/simd/InstructionSet.h"
#include "dsp/simd/SincResampler.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace lumerand::dsp;

namespace
{
constexpr int kInputFrames = 1 << 18;

struct Channels
{
    std::vector<float> in[2], out[2];
    int outputFrames = 0;

    explicit Channels (double ratio) : outputFrames (int (std::floor (kInputFrames / ratio)))
    {
        std::mt19937 random (5);
        std::normal_distribution<float> noise (0.0f, 0.2f);
        for (auto& channel : in)
        {
            // Pink-ish: noise through a leaky integrator.
            float state = 0.0f;
            channel.resize (kInputFrames);
            for (auto& s : channel)
                s = state = 0.95f * state + 0.3f * noise (random);
        }
        for (auto& channel : out)
            channel.resize (size_t (outputFrames));
    }
};

double ratioOf (const benchmark::State& state) { return double (state.range (0)) / double (state.range (1)); }

void perOutputSample (benchmark::State& state, int channels, int outputFrames)
{
    state.SetLabel (simd::nameOf (simd::activeIsa()));
    state.counters["perOutputSample"] = benchmark::Counter (double (outputFrames) * channels,
                                                              benchmark::Counter::kIsIterationInvariantRate
                                                                  | benchmark::Counter::kInvert);
}

void Scalar (benchmark::State& state)
{
    Channels c (ratioOf (state));
    for (auto _ : state)
    {
        resampling::resampleScalar (c.in[0].data(), 0, kInputFrames, c.out[0].data(), 0, c.outputFrames, ratioOf (state));
        benchmark::DoNotOptimize (c.out[0].data());
    }
    perOutputSample (state, 1, c.outputFrames);
}

void Vector (benchmark::State& state)
{
    const int channels = (int) state.range (2);
    Channels c (ratioOf (state));
    const float* in[2] = { c.in[0].data(), c.in[1].data() };
    float* out[2] = { c.out[0].data(), c.out[1].data() };
    for (auto _ : state)
    {
        resampling::resample (in, channels, 0, kInputFrames, out, 0, c.outputFrames, ratioOf (state));
        benchmark::DoNotOptimize (c.out[0].data());
    }
    perOutputSample (state, channels, c.outputFrames);
}

void rates (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "from", "to" });
    for (auto [from, to] : { std::pair { 44100, 48000 }, { 48000, 44100 }, { 96000, 48000 }, { 22050, 48000 } })
        b->Args ({ from, to });
}

void ratesAndChannels (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "from", "to", "channels" });
    for (auto [from, to] : { std::pair { 44100, 48000 }, { 48000, 44100 }, { 96000, 48000 }, { 22050, 48000 } })
        for (int channels : { 1, 2 })
            b->Args ({ from, to, channels });
}
} // namespace

BENCHMARK (Scalar)->Apply (rates)->Unit (benchmark::kMillisecond)->MinTime (0.5);
BENCHMARK (Vector)->Apply (ratesAndChannels)->Unit (benchmark::kMillisecond)->MinTime (0.5);
BENCHMARK_MAIN();
