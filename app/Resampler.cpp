/*
 * Converts one channel to another sample rate by weighing 64 input samples around each output
 * position. resampleChannel() takes its weights from a table of 513 kernel rows, kept per thread
 * and rebuilt when the cutoff differs from the last one. Positions between two rows blend both.
 */
#include "app/Resampler.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumerand::standalone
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
    // The extra row, for a fraction of exactly 1, gives the last phase a neighbour to blend with.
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
        // Swapped in with its cutoff once complete, so a failed allocation leaves the old table
        // usable.
        taps.swap (t);
        cutoff = c;
    }
};

thread_local KernelTable table;
} // namespace

double resampleCutoff (double ratio) noexcept { return kCutoffScale * std::min (1.0, 1.0 / ratio); }

void resampleChannel (const float* input, int inputFrames, float* output, int outputFrames, double ratio)
{
    const double c = resampleCutoff (ratio);
    if (table.cutoff != c)
        table.build (c);
    const float* rows = table.taps.data();

    float kernel[kTaps];
    for (int i = 0; i < outputFrames; ++i)
    {
        // At ratio 0.91875 (44.1 to 48 kHz), output 1 lies at 0.91875: phase is 470.4, so rows 470
        // and 471 blend with f = 0.4.
        const double x = double (i) * ratio;
        const double b = std::floor (x);
        const double phase = (x - b) * kPhases;
        const int r = std::min (int (phase), kPhases - 1);
        const float f = float (phase - r);
        const float* row0 = rows + size_t (r) * kTaps;
        const float* row1 = row0 + kTaps;
        for (int k = 0; k < kTaps; ++k)
            kernel[k] = row0[k] + (row1[k] - row0[k]) * f;

        const long long first = (long long) b - kCentreTap;
        // Near the edges the missing taps are left out: at b = 0, first is -31 and the sum starts
        // at tap 31.
        const int kBegin = int (std::max (0LL, -first));
        const int kEnd = int (std::min<long long> (kTaps, (long long) inputFrames - first));
        double sum = 0.0;
        for (int k = kBegin; k < kEnd; ++k)
            sum += double (input[first + k]) * double (kernel[k]);
        output[i] = float (sum);
    }
}
} // namespace lumerand::standalone
