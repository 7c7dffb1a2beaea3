#include "dsp/simd/SincResampler.h"

#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumerand::dsp::resampling
{
namespace
{
constexpr int kCentreTap = 31;
constexpr double kCutoffScale = 0.97;
constexpr double kPi = 3.14159265358979323846;

struct KernelTable
{
    std::vector<float> taps;  // (kPhases + 1) rows of kTaps
    double cutoff = -1.0;

    const float* rowsFor (double c)
    {
        if (cutoff != c)
            build (c);
        return taps.data();
    }

    void build (double c)
    {
        std::vector<float> t (size_t (kPhases + 1) * kTaps);
        for (int p = 0; p <= kPhases; ++p)
        {
            for (int k = 0; k < kTaps; ++k)
            {
                const double x = double (k - kCentreTap) - double (p) / kPhases;
                const double arg = c * x;
                const double sinc = std::abs (arg) < 1e-12 ? 1.0 : std::sin (kPi * arg) / (kPi * arg);
                const double u = std::clamp ((x + 32.0) / 64.0, 0.0, 1.0);
                const double w = 0.35875 - 0.48829 * std::cos (2 * kPi * u) + 0.14128 * std::cos (4 * kPi * u)
                               - 0.01168 * std::cos (6 * kPi * u);
                t[size_t (p) * kTaps + size_t (k)] = float (c * sinc * w);
            }
        }
        taps.swap (t);
        cutoff = c;
    }
};

thread_local KernelTable table;

long long firstTap (int i, double ratio) noexcept { return (long long) std::floor (double (i) * ratio) - kCentreTap; }

// ---- the scalar conversion -------------------------------------------------------------------

/** Where output sample i reads: its first input sample and its interpolated kernel. */
struct Tap
{
    long long first;
    float kernel[kTaps];
};

void tapFor (const float* rows, int i, double ratio, Tap& tap) noexcept
{
    const double x = double (i) * ratio;
    const double b = std::floor (x);
    const double phase = (x - b) * kPhases;
    const int r = std::min (int (phase), kPhases - 1);
    const float f = float (phase - r);
    const float* row0 = rows + size_t (r) * kTaps;
    const float* row1 = row0 + kTaps;
    for (int k = 0; k < kTaps; ++k)
        tap.kernel[k] = row0[k] + (row1[k] - row0[k]) * f;
    tap.first = (long long) b - kCentreTap;
}

/** One output sample whose taps may reach past either end of the input. */
float edgeSample (const float* window, long long windowStart, int inputFrames, const Tap& tap) noexcept
{
    const int kBegin = int (std::max (0LL, -tap.first));
    const int kEnd = int (std::min<long long> (kTaps, (long long) inputFrames - tap.first));
    const float* in = window + (tap.first - windowStart);
    double sum = 0.0;
    for (int k = kBegin; k < kEnd; ++k)
        sum += double (in[k]) * double (tap.kernel[k]);
    return float (sum);
}

constexpr int kGroup = 8;

/** kGroup output samples whose taps all lie inside the input. Each sum still adds its taps one
    after the other from the first, so every sample is the one edgeSample gives; running the sums
    side by side only stops each addition from waiting for the one before. */
void innerGroup (const float* window, long long windowStart, const Tap* taps, float* output) noexcept
{
    // The products are exact in double whatever order they are made in; only the sums' order counts.
    double products[kGroup][kTaps];
    for (int j = 0; j < kGroup; ++j)
    {
        const float* in = window + (taps[j].first - windowStart);
        for (int k = 0; k < kTaps; ++k)
            products[j][k] = double (in[k]) * double (taps[j].kernel[k]);
    }
    double sum[kGroup] = {};
    for (int k = 0; k < kTaps; ++k)
        for (int j = 0; j < kGroup; ++j)
            sum[j] += products[j][k];
    for (int j = 0; j < kGroup; ++j)
        output[j] = float (sum[j]);
}

// ---- the vector conversion -------------------------------------------------------------------

/** Output samples per block: the block's input, widened to double, stays in the first cache. */
constexpr int kBlockInput = 4096;

/** Where one output sample of a block reads: its table row (as an offset), the fraction towards
    the next row, and its first input sample within the block's widened input. Worked out for a
    whole block first, so that the long chain from an index to its row is off the sums' path. */
struct Reach
{
    int row;
    float fraction;
    int at;
};

/** What a thread converts with: the widened input of a block per channel, and its reaches. */
struct Work
{
    std::vector<double> input[2];
    std::vector<Reach> reaches;
};

thread_local Work work;

/** The sums of `count` channels (1 or 2) for the block's outputs. Lane l of the eight-lane sum
    adds the products of taps l, l + 8, ..., l + 56 in that order, and the eight lanes are
    joined as ((0 + 4) + (2 + 6)) + ((1 + 5) + (3 + 7)): on every set the same order, held in
    vectors of the set's width (two, four or eight doubles). */
template <typename T, int Channels>
LUMERAND_SIMD_INLINE void sumBlock (const float* rows, const Reach* reaches, int n, const double* const* input,
                                    float* const* outputs) noexcept
{
    constexpr int W = T::kBits / 64;  // doubles per vector
    using D = simd::Doubles<W>;
    using F = simd::Floats<2 * W>;
    constexpr int kSums = 8 / W;
    for (int i = 0; i < n; ++i)
    {
        const float* row0 = rows + reaches[i].row;
        const F fraction = F {} + reaches[i].fraction;
        const int at = reaches[i].at;
        D sums[Channels][kSums] = {};
#pragma GCC unroll 16
        for (int k = 0; k < kTaps; k += 2 * W)
        {
            const F a = simd::load<F> (row0 + k), b = simd::load<F> (row0 + kTaps + k);
            const F kernel = a + (b - a) * fraction;
            const D lower = simd::widen<T, 0> (kernel), upper = simd::widen<T, 1> (kernel);
            for (int ch = 0; ch < Channels; ++ch)
            {
                sums[ch][(k / W) % kSums] += lower * simd::load<D> (input[ch] + at + k);
                sums[ch][(k / W + 1) % kSums] += upper * simd::load<D> (input[ch] + at + k + W);
            }
        }
        for (int ch = 0; ch < Channels; ++ch)
        {
            const auto lane = [&] (int l) { return sums[ch][l / W][l % W]; };
            outputs[ch][i] = float (((lane (0) + lane (4)) + (lane (2) + lane (6))) + ((lane (1) + lane (5)) + (lane (3) + lane (7))));
        }
    }
}

/** Up to two channels, block by block. */
void resampleTogether (const float* const* windows, int channels, long long windowStart, int inputFrames,
                       float* const* outputs, int begin, int end, double ratio, const float* rows)
{
    const int block = std::clamp (int (kBlockInput / std::max (ratio, 1.0)), 16, kBlockInput);
    for (int b0 = begin; b0 < end; b0 += block)
    {
        const int b1 = std::min (end, b0 + block);
        const long long first = firstTap (b0, ratio), last = firstTap (b1 - 1, ratio) + kTaps;
        // Outside the input the taps read silence: zeros here, so that every sample is summed alike.
        const long long inFirst = std::clamp<long long> (first, 0, inputFrames);
        const long long inLast = std::clamp<long long> (last, inFirst, inputFrames);
        for (int ch = 0; ch < channels; ++ch)
        {
            auto& in = work.input[ch];
            in.assign (size_t (last - first), 0.0);
            const float* from = windows[ch] - windowStart;
            for (long long j = inFirst; j < inLast; ++j)
                in[size_t (j - first)] = double (from[j]);
        }
        auto& reaches = work.reaches;
        reaches.resize (size_t (b1 - b0));
        for (int i = b0; i < b1; ++i)
        {
            // The scalar conversion's arithmetic, step by step (x is never negative: truncating
            // is flooring, without a call on the baseline build).
            const double x = double (i) * ratio;
            const double b = double ((long long) x);
            const double phase = (x - b) * kPhases;
            const int r = std::min (int (phase), kPhases - 1);
            reaches[size_t (i - b0)] = { r * kTaps, float (phase - r), int ((long long) b - kCentreTap - first) };
        }
        const double* input[2] = { work.input[0].data(), work.input[1].data() };
        float* out[2] = { outputs[0] + (b0 - begin), channels > 1 ? outputs[1] + (b0 - begin) : nullptr };
        if (channels > 1)
            simd::dispatch ([&] (auto tag) LUMERAND_SIMD_LAMBDA
                            { sumBlock<decltype (tag), 2> (rows, reaches.data(), b1 - b0, input, out); });
        else
            simd::dispatch ([&] (auto tag) LUMERAND_SIMD_LAMBDA
                            { sumBlock<decltype (tag), 1> (rows, reaches.data(), b1 - b0, input, out); });
    }
}
} // namespace

double cutoffFor (double ratio) noexcept { return kCutoffScale * std::min (1.0, 1.0 / ratio); }

InputSpan inputFor (int begin, int end, double ratio, int inputFrames) noexcept
{
    if (end <= begin)
        return {};
    const long long first = std::clamp<long long> (firstTap (begin, ratio), 0, inputFrames);
    const long long last = std::clamp<long long> (firstTap (end - 1, ratio) + kTaps, first, inputFrames);
    return { first, last };
}

void resampleScalar (const float* window, long long windowStart, int inputFrames, float* output, int begin, int end,
                     double ratio)
{
    const float* rows = table.rowsFor (cutoffFor (ratio));
    Tap taps[kGroup];
    for (int i = begin; i < end;)
    {
        int n = 0;
        bool inside = true;
        for (; n < kGroup && i + n < end && inside; ++n)
        {
            tapFor (rows, i + n, ratio, taps[n]);
            inside = taps[n].first >= 0 && taps[n].first + kTaps <= inputFrames;
        }
        if (n == kGroup && inside)
            innerGroup (window, windowStart, taps, output + (i - begin));
        else
            for (int j = 0; j < n; ++j)
                output[i + j - begin] = edgeSample (window, windowStart, inputFrames, taps[j]);
        i += n;
    }
}

void resample (const float* const* windows, int channels, long long windowStart, int inputFrames, float* const* outputs,
               int begin, int end, double ratio)
{
    if (end <= begin)
        return;
    const float* rows = table.rowsFor (cutoffFor (ratio));
    for (int ch = 0; ch < channels; ch += 2)
        resampleTogether (windows + ch, std::min (2, channels - ch), windowStart, inputFrames, outputs + ch, begin, end,
                          ratio, rows);
}
} // namespace lumerand::dsp::resampling
