// The loads' sample-rate conversion, per output sample of one channel: the scalar form (what
// loads ran before the vector code, kept as its reference) against the vector code, for one
// channel and for a stereo pair, at the ratios users bring most. The vector code runs on the
// process's instruction set (the label); LUMERAND_ISA=baseline|avx2|avx512 picks another, e.g.
//   for s in baseline avx2 avx512; do LUMERAND_ISA=$s bench/dsp_resampler; done

#include "dsp/simd/InstructionSet.h"
#include "dsp/simd/SincResampler.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

/** Seconds `convert` takes. */
template <typename Convert>
double timed (Convert&& convert)
{
    const auto start = std::chrono::steady_clock::now();
    convert();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

/** The scalar and the vector conversion of the same channels one after the other in every
    iteration, so that a machine busy with other work slows both alike: "scalar" and "vector" are
    seconds per output sample of one channel, "speedUp" the one over the other. */
void ScalarAgainstVector (benchmark::State& state)
{
    const double ratio = ratioOf (state);
    const int channels = (int) state.range (2);
    Channels c (ratio);
    const float* in[2] = { c.in[0].data(), c.in[1].data() };
    float* out[2] = { c.out[0].data(), c.out[1].data() };
    double scalarSeconds = 0.0, vectorSeconds = 0.0;
    for (auto _ : state)
    {
        scalarSeconds += timed ([&] {
            for (int ch = 0; ch < channels; ++ch)
                resampling::resampleScalar (in[ch], 0, kInputFrames, out[ch], 0, c.outputFrames, ratio);
        });
        benchmark::DoNotOptimize (c.out[0].data());
        vectorSeconds += timed ([&] { resampling::resample (in, channels, 0, kInputFrames, out, 0, c.outputFrames, ratio); });
        benchmark::DoNotOptimize (c.out[0].data());
    }
    const double samples = double (state.iterations()) * c.outputFrames * channels;
    state.SetLabel (simd::nameOf (simd::activeIsa()));
    state.counters["scalar"] = scalarSeconds / samples;
    state.counters["vector"] = vectorSeconds / samples;
    state.counters["speedUp"] = scalarSeconds / vectorSeconds;
}

void ratesAndChannels (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "from", "to", "channels" });
    // The last pair's phases do not repeat within a block: every output interpolates its own taps.
    for (auto [from, to] : { std::pair { 44100, 48000 }, { 48000, 44100 }, { 96000, 48000 }, { 22050, 48000 }, { 44100, 47999 } })
        for (int channels : { 1, 2 })
            b->Args ({ from, to, channels });
}
} // namespace

BENCHMARK (ScalarAgainstVector)->Apply (ratesAndChannels)->Unit (benchmark::kMillisecond)->MinTime (1.0);

BENCHMARK_MAIN();
