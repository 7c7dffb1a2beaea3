#include "dsp/simd/SincResampler.h"

#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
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

int blockFor (double ratio) noexcept { return std::clamp (int (kBlockInput / std::max (ratio, 1.0)), 16, kBlockInput); }

/** Where the outputs of a block read, a field to an array: each output's table row (as an
    offset), its fraction towards the next row, and its first input sample within the block's
    widened input. Worked out for a whole block first, so that the long chain from an index to its
    row is off the sums' path. */
struct Reaches
{
    std::vector<int> row;
    std::vector<float> fraction;
    std::vector<int> at;

    void resize (int n)
    {
        row.resize (size_t (n));
        fraction.resize (size_t (n));
        at.resize (size_t (n));
    }

    bool sameTaps (int i, int j) const noexcept
    {
        return row[size_t (i)] == row[size_t (j)]
            && std::bit_cast<uint32_t> (fraction[size_t (i)]) == std::bit_cast<uint32_t> (fraction[size_t (j)]);
    }
};

/** What a thread converts with: the widened input of a block per channel, its reaches, and the
    interpolated taps that outputs of one phase share (in memory of its own: on the stack the
    compiler copies them into registers and back for every output). */
struct Work
{
    std::vector<double> input[2];
    Reaches reaches;
    std::vector<double> taps = std::vector<double> (kTaps);
};

thread_local Work work;

/** W ints and W floats, beside W doubles. */
template <int W> struct NarrowLanes;
template <> struct NarrowLanes<2>
{
    using Ints = int32_t __attribute__ ((vector_size (8)));
    using Floats = float __attribute__ ((vector_size (8)));
};
template <> struct NarrowLanes<4>
{
    using Ints = simd::I4;
    using Floats = simd::F4;
};
template <> struct NarrowLanes<8>
{
    using Ints = simd::I8;
    using Floats = simd::F8;
};

/** The reaches of the block's outputs [b0, b0 + n), `first` being the block's first input
    sample: the scalar conversion's arithmetic, lane by lane. x is never negative and stays below
    2^52, so adding and taking away 2^52 rounds it to an integer and one step down where that
    rounded up floors it; the row and the first sample are truncations of values well inside int. */
template <typename T>
LUMERAND_SIMD_INLINE void reachBlock (int b0, int n, double ratio, long long first, Reaches& reaches) noexcept
{
    constexpr int W = T::kBits / 64;
    using D = simd::Doubles<W>;
    using I = typename NarrowLanes<W>::Ints;
    using Fw = typename NarrowLanes<W>::Floats;
    constexpr double kRound = 0x1p52;
    D lane;
    for (int l = 0; l < W; ++l)
        lane[l] = l;
    const double firstAt = double (first + kCentreTap);
    int j = 0;
    for (; j + W <= n; j += W)
    {
        const D x = (lane + double (b0 + j)) * ratio;
        const D nearest = (x + kRound) - kRound;
        const D b = nearest > x ? nearest - 1.0 : nearest;
        const D phase = (x - b) * double (kPhases);
        I r = __builtin_convertvector (phase, I);
        r = r > kPhases - 1 ? kPhases - 1 : r;
        simd::store (reaches.row.data() + j, r * kTaps);
        simd::store (reaches.fraction.data() + j, __builtin_convertvector (phase - __builtin_convertvector (r, D), Fw));
        simd::store (reaches.at.data() + j, __builtin_convertvector (b - firstAt, I));
    }
    for (; j < n; ++j)
    {
        const double x = double (b0 + j) * ratio;
        const double b = double ((long long) x);
        const double phase = (x - b) * kPhases;
        const int r = std::min (int (phase), kPhases - 1);
        reaches.row[size_t (j)] = r * kTaps;
        reaches.fraction[size_t (j)] = float (phase - r);
        reaches.at[size_t (j)] = int ((long long) b - kCentreTap - first);
    }
}

/** count floats widened to doubles. */
template <typename T>
LUMERAND_SIMD_INLINE void widenInto (const float* from, double* to, long long count) noexcept
{
    constexpr int W = T::kBits / 64;
    using F = simd::Floats<2 * W>;
    long long j = 0;
    for (; j + 2 * W <= count; j += 2 * W)
    {
        const F f = simd::load<F> (from + j);
        simd::store (to + j, simd::widen<T, 0> (f));
        simd::store (to + j + W, simd::widen<T, 1> (f));
    }
    for (; j < count; ++j)
        to[j] = double (from[j]);
}

/** The interpolated taps k .. k + 2W - 1 of one output sample, as doubles: two vectors of W. */
template <typename T>
struct TapPair
{
    simd::Doubles<T::kBits / 64> lower, upper;
};

template <typename T>
LUMERAND_SIMD_INLINE TapPair<T> interpolated (const float* row0, float fraction, int k) noexcept
{
    using F = simd::Floats<T::kBits / 32>;
    const F a = simd::load<F> (row0 + k), b = simd::load<F> (row0 + kTaps + k);
    const F kernel = a + (b - a) * (F {} + fraction);
    return { simd::widen<T, 0> (kernel), simd::widen<T, 1> (kernel) };
}

/** The eight lanes of a sum, held in vectors of W, joined as ((0 + 4) + (2 + 6)) + ((1 + 5) +
    (3 + 7)): halves added until one lane is left. */
template <int W>
LUMERAND_SIMD_INLINE double joined (const simd::Doubles<W>* sums) noexcept
{
    simd::D4 fours;
    if constexpr (W == 2)
        fours = simd::join (sums[0] + sums[2], sums[1] + sums[3]);
    else if constexpr (W == 4)
        fours = sums[0] + sums[1];
    else
        fours = simd::lowerHalf (sums[0]) + simd::upperHalf (sums[0]);
    const simd::D2 twos = simd::lowerHalf (fours) + simd::upperHalf (fours);
    return twos[0] + twos[1];
}

/** The sums of `Count` outputs (1 or 2) that share their taps (the same output of two channels,
    or two outputs of one channel at the same phase), their taps from tapsAt (k) and their first
    input samples at in[0 .. Count). Lane l of an output's eight-lane sum adds the products of
    taps l, l + 8, ..., l + 56 in that order, then the lanes are joined: on every set the same
    order, held in vectors of the set's width (two, four or eight doubles). */
template <typename T, int Count, typename TapsAt>
LUMERAND_SIMD_INLINE void sumShared (TapsAt&& tapsAt, const double* const (&in)[Count], float* const (&out)[Count]) noexcept
{
    constexpr int W = T::kBits / 64;  // doubles per vector
    using D = simd::Doubles<W>;
    constexpr int kSums = 8 / W;
    D sums[Count][kSums] = {};
#pragma GCC unroll 16
    for (int k = 0; k < kTaps; k += 2 * W)
    {
        const TapPair<T> taps = tapsAt (k);
        for (int c = 0; c < Count; ++c)
        {
            sums[c][(k / W) % kSums] += taps.lower * simd::load<D> (in[c] + k);
            sums[c][(k / W + 1) % kSums] += taps.upper * simd::load<D> (in[c] + k + W);
        }
    }
    for (int c = 0; c < Count; ++c)
        *out[c] = float (joined<W> (sums[c]));
}

/** The block's outputs one after the other, each interpolating its own taps. */
template <typename T, int Channels>
LUMERAND_SIMD_INLINE void sumBlock (const float* rows, const Reaches& reaches, int n, const double* const* input,
                                    float* const* outputs) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float* row0 = rows + reaches.row[size_t (i)];
        const float fraction = reaches.fraction[size_t (i)];
        const int at = reaches.at[size_t (i)];
        const auto taps = [&] (int k) LUMERAND_SIMD_LAMBDA { return interpolated<T> (row0, fraction, k); };
        if constexpr (Channels == 2)
            sumShared<T, 2> (taps, { input[0] + at, input[1] + at }, { outputs[0] + i, outputs[1] + i });
        else
            sumShared<T, 1> (taps, { input[0] + at }, { outputs[0] + i });
    }
}

/** The block's outputs when the ratio repeats its phases every `period` outputs: outputs i,
    i + period, i + 2 period, ... mostly read the same row at the same fraction, so their taps are
    interpolated once and summed from memory, two outputs at a time in one channel. An output whose
    row or fraction differs by a rounding gets taps of its own; every sample is the one sumBlock
    gives. */
template <typename T, int Channels>
LUMERAND_SIMD_INLINE void sumBlockByPhase (const float* rows, const Reaches& reaches, int n, int period,
                                           const double* const* input, float* const* outputs, double* taps) noexcept
{
    constexpr int W = T::kBits / 64;
    using D = simd::Doubles<W>;
    const auto held = [&] (int k) LUMERAND_SIMD_LAMBDA {
        // Loaded once for both outputs: the compiler would read each tap from memory at each use.
        TapPair<T> pair { simd::load<D> (taps + k), simd::load<D> (taps + k + W) };
        simd::inRegisters (pair.lower, pair.upper);
        return pair;
    };
    for (int first = 0; first < std::min (period, n); ++first)
    {
        int heldFor = -1;
        for (int i = first; i < n; i += period)
        {
            if (heldFor < 0 || ! reaches.sameTaps (heldFor, i))
            {
                heldFor = i;
                const float* row0 = rows + reaches.row[size_t (i)];
#pragma GCC unroll 16
                for (int k = 0; k < kTaps; k += 2 * W)
                {
                    const TapPair<T> pair = interpolated<T> (row0, reaches.fraction[size_t (i)], k);
                    simd::store (taps + k, pair.lower);
                    simd::store (taps + k + W, pair.upper);
                }
            }
            const int at = reaches.at[size_t (i)];
            if constexpr (Channels == 2)
                sumShared<T, 2> (held, { input[0] + at, input[1] + at }, { outputs[0] + i, outputs[1] + i });
            else
            {
                const int next = i + period;
                if (next < n && reaches.sameTaps (heldFor, next))
                {
                    sumShared<T, 2> (held, { input[0] + at, input[0] + reaches.at[size_t (next)] },
                                     { outputs[0] + i, outputs[0] + next });
                    i = next;
                }
                else
                    sumShared<T, 1> (held, { input[0] + at }, { outputs[0] + i });
            }
        }
    }
}

/** The fewest outputs after which the ratio's phases repeat, if that is at most kMaxPeriod: the
    common rates are small fractions of one another (44.1 kHz to 48 kHz every 160 outputs). */
constexpr int kMaxPeriod = 1024;

int phasePeriod (double ratio) noexcept
{
    for (int p = 1; p <= kMaxPeriod; ++p)
    {
        const double steps = ratio * p;
        if (std::abs (steps - std::round (steps)) < 1e-9 * std::max (1.0, steps))
            return p;
    }
    return 0;
}

/** Up to two channels, block by block. */
template <typename T, int Channels>
LUMERAND_SIMD_INLINE void resampleTogether (const float* const* windows, long long windowStart, int inputFrames,
                                            float* const* outputs, int begin, int end, double ratio,
                                            const float* rows) noexcept
{
    const int block = blockFor (ratio);
    const int period = phasePeriod (ratio);
    for (int b0 = begin; b0 < end; b0 += block)
    {
        const int b1 = std::min (end, b0 + block);
        const long long first = firstTap (b0, ratio), last = firstTap (b1 - 1, ratio) + kTaps;
        // Outside the input the taps read silence: zeros here, so that every sample is summed alike.
        const long long inFirst = std::clamp<long long> (first, 0, inputFrames);
        const long long inLast = std::clamp<long long> (last, inFirst, inputFrames);
        const double* input[2] = {};
        for (int ch = 0; ch < Channels; ++ch)
        {
            double* in = work.input[ch].data();
            std::fill (in, in + (inFirst - first), 0.0);
            widenInto<T> (windows[ch] - windowStart + inFirst, in + (inFirst - first), inLast - inFirst);
            std::fill (in + (inLast - first), in + (last - first), 0.0);
            input[ch] = in;
        }
        const int n = b1 - b0;
        reachBlock<T> (b0, n, ratio, first, work.reaches);
        float* out[2] = { outputs[0] + (b0 - begin), Channels > 1 ? outputs[1] + (b0 - begin) : nullptr };
        // Taps shared by fewer than four outputs are not worth the trip through memory.
        if (period > 0 && period * 4 <= n)
            sumBlockByPhase<T, Channels> (rows, work.reaches, n, period, input, out, work.taps.data());
        else
            sumBlock<T, Channels> (rows, work.reaches, n, input, out);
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
    // The most input a block reads, and its reaches: made here, so that the conversion itself
    // cannot fail.
    const int block = blockFor (ratio);
    const size_t inputSize = size_t (std::ceil (block * ratio)) + kTaps + 2;
    for (auto& in : work.input)
        if (in.size() < inputSize)
            in.resize (inputSize);
    work.reaches.resize (block);
    for (int ch = 0; ch < channels; ch += 2)
        simd::dispatch ([&] (auto tag) LUMERAND_SIMD_LAMBDA {
            using T = decltype (tag);
            if (channels - ch > 1)
                resampleTogether<T, 2> (windows + ch, windowStart, inputFrames, outputs + ch, begin, end, ratio, rows);
            else
                resampleTogether<T, 1> (windows + ch, windowStart, inputFrames, outputs + ch, begin, end, ratio, rows);
        });
}
} // namespace lumerand::dsp::resampling
