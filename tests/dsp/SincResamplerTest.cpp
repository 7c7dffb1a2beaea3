#include "dsp/simd/SincResampler.h"
#include "dsp/simd/InstructionSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace lumerand::dsp;
using namespace lumerand::dsp::resampling;

namespace
{
constexpr double kPi = 3.14159265358979323846;

/** Loud noise with a tone, an impulse at each end and a silent stretch: sums with strong
    cancellation, taps that reach past both ends, and samples that must come out exactly zero. */
std::vector<float> testSignal (int frames, unsigned seed)
{
    std::vector<float> v (size_t (frames), 0.0f);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-0.7f, 0.7f);
    for (int i = 0; i < frames; ++i)
        v[size_t (i)] = noise (random) + 0.29f * float (std::sin (2 * kPi * 0.0123 * i));
    v.front() = 1.0f;
    v.back() = -1.0f;
    std::fill (v.begin() + frames / 2, v.begin() + frames / 2 + 400, 0.0f);
    return v;
}

int outputFramesFor (int inputFrames, double ratio) { return int (std::floor (double (inputFrames) / ratio)); }

std::vector<float> scalar (const std::vector<float>& in, double ratio)
{
    std::vector<float> out (size_t (outputFramesFor (int (in.size()), ratio)));
    resampleScalar (in.data(), 0, int (in.size()), out.data(), 0, int (out.size()), ratio);
    return out;
}

/** Both channels through the vector code at once. */
std::vector<std::vector<float>> vector (const std::vector<float>& left, const std::vector<float>& right, double ratio)
{
    const int frames = outputFramesFor (int (left.size()), ratio);
    std::vector<std::vector<float>> out (2, std::vector<float> (size_t (frames)));
    const float* in[2] = { left.data(), right.data() };
    float* to[2] = { out[0].data(), out[1].data() };
    resample (in, 2, 0, int (left.size()), to, 0, frames, ratio);
    return out;
}

/** Samples further than one float step from the reference. */
int beyondOneStep (const std::vector<float>& got, const std::vector<float>& reference)
{
    int far = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != reference[i] && std::nextafter (reference[i], got[i]) != got[i])
            ++far;
    return far;
}
} // namespace

TEST (SincResampler, EverySampleIsWithinOneFloatStepOfTheScalarConversion)
{
    std::printf ("instruction set: %s\n", simd::nameOf (simd::activeIsa()));
    const auto left = testSignal (40011, 1), right = testSignal (40011, 2);
    // The last ratio's phases never repeat within a block.
    const double ratios[] = { 44100.0 / 48000.0, 48000.0 / 44100.0, 96000.0 / 48000.0, 22050.0 / 48000.0,
                              8000.0 / 48000.0,  192000.0 / 44100.0, 192000.0 / 8000.0, 1.0, 0.5,
                              44100.0 / 47999.0 };
    for (double ratio : ratios)
    {
        SCOPED_TRACE ("ratio " + std::to_string (ratio));
        const auto got = vector (left, right, ratio);
        const auto wantLeft = scalar (left, ratio), wantRight = scalar (right, ratio);
        ASSERT_EQ (got[0].size(), wantLeft.size());
        EXPECT_EQ (beyondOneStep (got[0], wantLeft), 0);
        EXPECT_EQ (beyondOneStep (got[1], wantRight), 0);
        // Where every tap reads the silent stretch, the sum is exactly zero.
        int silent = 0;
        for (size_t i = 0; i < got[0].size(); ++i)
        {
            const long long first = (long long) std::floor (double (i) * ratio) - 31;
            if (first >= 20005 && first + 64 <= 20405)
            {
                EXPECT_EQ (got[0][i], 0.0f) << i;
                ++silent;
            }
        }
        EXPECT_GT (silent, 0);
    }
}

TEST (SincResampler, AChannelIsTheSameAloneBesideAnotherAndInPieces)
{
    const auto left = testSignal (30011, 3), right = testSignal (30011, 4);
    for (double ratio : { 44100.0 / 48000.0, 96000.0 / 48000.0, 8000.0 / 48000.0 })
    {
        SCOPED_TRACE ("ratio " + std::to_string (ratio));
        const auto both = vector (left, right, ratio);
        const int frames = int (both[0].size());
        std::vector<float> alone (size_t (frames), std::nanf (""));
        for (int begin = 0; begin < frames; begin += 777)
        {
            const int end = std::min (frames, begin + 777);
            // Only the piece's window exists: a tap outside it would read the poison around it.
            const auto span = inputFor (begin, end, ratio, int (right.size()));
            std::vector<float> window (size_t (span.last - span.first) + 2 * 64, std::nanf (""));
            std::copy (right.begin() + span.first, right.begin() + span.last, window.begin() + 64);
            const float* in = window.data() + 64;
            float* out = alone.data() + begin;
            resample (&in, 1, span.first, int (right.size()), &out, begin, end, ratio);
        }
        EXPECT_EQ (std::memcmp (alone.data(), both[1].data(), alone.size() * sizeof (float)), 0);
    }
}

TEST (SincResampler, OutputsOfOnePhaseWhoseFractionsComeOutAFloatStepApartKeepTheirOwnTaps)
{
    // At 48 kHz to 44.1 kHz the phases repeat every 147 outputs, but an index times the ratio is
    // rounded, and now and then two outputs of one phase get fractions a float step apart (32 of
    // the first 30,000; fewer further in). A block that shares taps between the outputs of a phase
    // must still give each the taps of its own fraction: the same bytes as pieces too short to
    // share any. Also a million outputs in, converted from a window as a load converts pieces.
    const double ratio = 48000.0 / 44100.0;
    const int inputFrames = 1 << 24;
    for (int begin : { 0, 1000000 })
    {
        SCOPED_TRACE ("from output " + std::to_string (begin));
        const int end = begin + 30000;
        const auto span = inputFor (begin, end, ratio, inputFrames);
        const auto window = testSignal (int (span.last - span.first), 5);
        const float* in = window.data();
        std::vector<float> want (size_t (end - begin)), whole (size_t (end - begin)), pieces (size_t (end - begin));
        resampleScalar (in, span.first, inputFrames, want.data(), begin, end, ratio);
        float* out = whole.data();
        resample (&in, 1, span.first, inputFrames, &out, begin, end, ratio);
        for (int b = begin; b < end; b += 100)
        {
            out = pieces.data() + (b - begin);
            resample (&in, 1, span.first, inputFrames, &out, b, std::min (end, b + 100), ratio);
        }
        EXPECT_EQ (beyondOneStep (whole, want), 0);
        EXPECT_EQ (std::memcmp (whole.data(), pieces.data(), whole.size() * sizeof (float)), 0);
    }
}
