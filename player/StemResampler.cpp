#include "player/StemResampler.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumerand::player
{
namespace
{
constexpr int kPhases = 512;
constexpr int kTaps = 64;
constexpr int kCentreTap = 31;
constexpr double kCutoffScale = 0.97;
constexpr double kPi = 3.14159265358979323846;

struct KernelTable
{
    std::vector<float> taps;  // (kPhases + 1) rows of kTaps
    double cutoff = -1.0;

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

/** Where output sample i reads: its first input sample and its interpolated kernel. */
struct Tap
{
    long long first;
    float kernel[kTaps];
};

long long firstTap (int i, double ratio) noexcept { return (long long) std::floor (double (i) * ratio) - kCentreTap; }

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
} // namespace

double resampleCutoff (double ratio) noexcept { return kCutoffScale * std::min (1.0, 1.0 / ratio); }

ResampleInput resampleInputFor (int begin, int end, double ratio, int inputFrames) noexcept
{
    if (end <= begin)
        return {};
    const long long first = std::clamp<long long> (firstTap (begin, ratio), 0, inputFrames);
    const long long last = std::clamp<long long> (firstTap (end - 1, ratio) + kTaps, first, inputFrames);
    return { first, last };
}

void resampleRange (const float* window, long long windowStart, int inputFrames, float* output, int begin, int end,
                    double ratio)
{
    const double c = resampleCutoff (ratio);
    if (table.cutoff != c)
        table.build (c);
    const float* rows = table.taps.data();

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

void resampleChannel (const float* input, int inputFrames, float* output, int outputFrames, double ratio)
{
    resampleRange (input, 0, inputFrames, output, 0, outputFrames, ratio);
}
} // namespace lumerand::player
