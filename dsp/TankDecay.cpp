// The tank's decay: each line's shelves and loss fitted to the room's reverberation times.

#include "dsp/Constants.h"
#include "dsp/Tank.h"
#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>

namespace lumerand::dsp
{
using simd::D4;
using simd::D8;

namespace
{
// Corners of the per-line shelves and the points the decay is fitted at.
constexpr double kLowShelfHz = 400.0;
constexpr double kHighShelfHz = 2500.0;
constexpr double kFitHz[3] = { 150.0, 1000.0, 6000.0 };
constexpr int kFitPasses = 5;
constexpr double kMinShelfDb = -40.0;
constexpr double kMaxShelfDb = 20.0;
constexpr float kShortestRt = 0.03f;
constexpr double kHighestFraction = 0.45;

// The fit runs five passes on each of 16 lines of two tanks every tick of a room glide: decibels
// go through exp and log, which cost a fraction of pow and log10.
constexpr double kLn10 = 2.30258509299404568402;
double fromDb40 (double db) noexcept { return std::exp (db * (kLn10 / 40.0)); }
double powerDb (double power) noexcept { return (10.0 / kLn10) * std::log (power); }

// Rounds to the single-precision coefficient the tank stores, and back: the fit measures the
// response of the filters that will run.
LUMERAND_SIMD_INLINE D8 asFloat (const D8& x) noexcept
{
    return __builtin_convertvector (__builtin_convertvector (x, simd::F8), D8);
}

// |H|² of (b0 + b1 z^-1) / (1 + a1 z^-1) at the unit-circle point (cos w, sin w), for eight lines.
LUMERAND_SIMD_INLINE D8 magnitudeSquared (const D8& b0, const D8& b1, const D8& a1, double cw, double sw) noexcept
{
    const D8 num = (b0 + b1 * cw) * (b0 + b1 * cw) + (b1 * sw) * (b1 * sw);
    const D8 den = (1.0 + a1 * cw) * (1.0 + a1 * cw) + (a1 * sw) * (a1 * sw);
    return num / den;
}

// std::clamp's comparisons, lane by lane, on 256-bit halves (see simd::byHalves).
LUMERAND_SIMD_INLINE D8 clampDb (const D8& v) noexcept
{
    return simd::byHalves (v, [] (const D4& h) LUMERAND_SIMD_LAMBDA {
        const D4 lo = h < kMinShelfDb ? D4 {} + kMinShelfDb : h;
        return kMaxShelfDb < lo ? D4 {} + kMaxShelfDb : lo;
    });
}
} // namespace

// Eight lines to a vector: every value goes through the same operations in the same order as
// the line-by-line fit, only the plain arithmetic runs in vector lanes. exp, log and pow are
// still libm's, called for all sixteen lines in a row from plain arrays, so that the vectors are
// not saved and restored around every call.
LUMERAND_SIMD_INLINE void Tank::fitLossFilters (const float rt[3]) noexcept
{
    const double sr = sampleRate;
    double times[3];
    for (int j = 0; j < 3; ++j)
        times[j] = (rt[j] >= kShortestRt) ? (double) rt[j] : (double) kShortestRt; // NaN too

    // Corners and fit points stay below Nyquist: at very low rates (under about 13 kHz) the
    // fixed frequencies would otherwise fold over and the fit would diverge.
    const double ceiling = kHighestFraction * sr;
    const double wl = 2.0 * sr * std::tan (kPi * std::min (kLowShelfHz, ceiling) / sr);
    const double wh = 2.0 * sr * std::tan (kPi * std::min (kHighShelfHz, ceiling) / sr);
    double cw[3], sw[3];
    for (int j = 0; j < 3; ++j)
    {
        const double w = 2.0 * kPi * std::min (kFitHz[j], ceiling) / sr;
        cw[j] = std::cos (w);
        sw[j] = std::sin (w);
    }
    const double sr2 = 2.0 * sr;

    static_assert (kLines % 8 == 0);
    // Per line: the target losses at the fit points, the two shelf gains and the broadband loss.
    alignas (64) double t150[kLines], t1k[kLines], t6k[kLines], gl[kLines], gh[kLines], e[kLines];
    // Per pass: the shelf gains as ratios, and the measured response at the fit points.
    alignas (64) double kl[kLines], kh[kLines], response[3][kLines];
    D8 lowB0v[kLines / 8], lowB1v[kLines / 8], lowA1v[kLines / 8], highB0v[kLines / 8], highB1v[kLines / 8],
        highA1v[kLines / 8];

    for (int i0 = 0; i0 < kLines; i0 += 8)
    {
        D8 loop;
        for (int k = 0; k < 8; ++k)
            loop[k] = (double) mainLength[i0 + k] + (double) lineLength[i0 + k];
        const D8 a150 = -60.0 * loop / (times[0] * sr);
        const D8 a1k = -60.0 * loop / (times[1] * sr);
        const D8 a6k = -60.0 * loop / (times[2] * sr);
        simd::store (t150 + i0, a150);
        simd::store (t1k + i0, a1k);
        simd::store (t6k + i0, a6k);
        simd::store (gl + i0, a150 - a1k);
        simd::store (gh + i0, a6k - a1k);
        simd::store (e + i0, a1k);
    }

    for (int pass = 0; pass < kFitPasses; ++pass)
    {
        // After the last pass only the broadband loss is used.
        const bool last = pass + 1 == kFitPasses;
        for (int i = 0; i < kLines; ++i)
        {
            kl[i] = fromDb40 (gl[i]);
            kh[i] = fromDb40 (gh[i]);
        }
        for (int h = 0; h < kLines / 8; ++h)
        {
            const D8 klv = simd::load<D8> (kl + 8 * h), khv = simd::load<D8> (kh + 8 * h);
            const D8 dl = sr2 + wl / klv;
            lowB0v[h] = asFloat ((sr2 + klv * wl) / dl);
            lowB1v[h] = asFloat ((klv * wl - sr2) / dl);
            lowA1v[h] = asFloat ((wl / klv - sr2) / dl);
            const D8 dh = wh + sr2 / khv;
            highB0v[h] = asFloat ((sr2 * khv + wh) / dh);
            highB1v[h] = asFloat ((wh - sr2 * khv) / dh);
            highA1v[h] = asFloat ((wh - sr2 / khv) / dh);
            for (int j = 0; j < 3; ++j)
                if (j == 1 || ! last)
                    simd::store (response[j] + 8 * h, magnitudeSquared (lowB0v[h], lowB1v[h], lowA1v[h], cw[j], sw[j])
                                                     * magnitudeSquared (highB0v[h], highB1v[h], highA1v[h], cw[j], sw[j]));
        }
        for (int j = 0; j < 3; ++j)
            if (j == 1 || ! last)
                for (int i = 0; i < kLines; ++i)
                    response[j][i] = powerDb (response[j][i]);
        for (int i0 = 0; i0 < kLines; i0 += 8)
        {
            const D8 ev = simd::load<D8> (e + i0), r1 = simd::load<D8> (response[1] + i0);
            if (! last)
            {
                const D8 r0 = simd::load<D8> (response[0] + i0), r2 = simd::load<D8> (response[2] + i0);
                simd::store (gl + i0, clampDb (simd::load<D8> (gl + i0) + simd::load<D8> (t150 + i0) - (ev + r0)));
                simd::store (gh + i0, clampDb (simd::load<D8> (gh + i0) + simd::load<D8> (t6k + i0) - (ev + r2)));
            }
            simd::store (e + i0, ev + (simd::load<D8> (t1k + i0) - (ev + r1)));
        }
    }

    for (int i = 0; i < kLines; ++i)
    {
        const int h = i / 8, k = i % 8;
        lowB0[i] = (float) lowB0v[h][k];
        lowB1[i] = (float) lowB1v[h][k];
        lowA1[i] = (float) lowA1v[h][k];
        highB0[i] = (float) highB0v[h][k];
        highB1[i] = (float) highB1v[h][k];
        highA1[i] = (float) highA1v[h][k];
        lineGain[i] = (float) std::pow (10.0, e[i] / 20.0);
    }
}

void Tank::setDecay (const float rt[3]) noexcept
{
    simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA { fitLossFilters (rt); });
}

} // namespace lumerand::dsp
