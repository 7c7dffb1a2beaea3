#include "dsp/Tank.h"
#include "dsp/Constants.h"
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

uint32_t nextPowerOfTwo (uint32_t n)
{
    uint32_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// The fit runs five passes on each of 16 lines of two tanks every tick of a room glide: decibels
// go through exp and log, which cost a fraction of pow and log10.
constexpr double kLn10 = 2.30258509299404568402;
double fromDb40 (double db) noexcept { return std::exp (db * (kLn10 / 40.0)); }
double powerDb (double power) noexcept { return (10.0 / kLn10) * std::log (power); }
typedef float F8 __attribute__ ((vector_size (32)));

__attribute__ ((always_inline)) inline F8 loadF8 (const float* p) noexcept
{
    F8 v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

__attribute__ ((always_inline)) inline void storeF8 (float* p, const F8& v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}

// Copies a short run in place, without a library call.
__attribute__ ((always_inline)) inline void copyRun (float* to, const float* from, int n) noexcept
{
    int t = 0;
    for (; t + 8 <= n; t += 8)
        storeF8 (to + t, loadF8 (from + t));
    for (; t < n; ++t)
        to[t] = from[t];
}

// Runs n samples through one diffuser stage, with the per-sample arithmetic of
// ChainStage::process, straight on the ring. A sample written at step t is read again at t + delay
// (or was read already, delay - size steps earlier), so with a delay of at least 8 the samples can
// go eight at a time; runs are cut where the read or the write position wraps.
__attribute__ ((always_inline)) inline void runChainStage (Tank::ChainStage& stage, float* x, int n)
{
    const int delay = stage.delay;
    if (delay < 8)
    {
        for (int t = 0; t < n; ++t)
            x[t] = stage.process (x[t]);
        return;
    }
    float* const ring = stage.buffer.data();
    const uint32_t mask = stage.mask;
    const int size = (int) stage.size;
    const float g = stage.gain;
    for (int done = 0; done < n;)
    {
        const int readAt = (int) ((uint32_t) (stage.writeIndex - delay + 1) & mask);
        const int writeAt = (int) ((uint32_t) (stage.writeIndex + 1) & mask);
        const int len = std::min ({ n - done, size - readAt, size - writeAt });
        const float* const r = ring + readAt;
        float* const w = ring + writeAt;
        float* const io = x + done;
        int t = 0;
        for (; t + 8 <= len; t += 8)
        {
            const F8 rv = loadF8 (r + t);
            const F8 v = g * rv + loadF8 (io + t);
            storeF8 (w + t, v);
            storeF8 (io + t, rv - g * v);
        }
        for (; t < len; ++t)
        {
            const float rs = r[t];
            const float v = g * rs + io[t];
            w[t] = v;
            io[t] = rs - g * v;
        }
        stage.writeIndex = (int32_t) ((uint32_t) (stage.writeIndex + len) & mask);
        done += len;
    }
}
} // namespace

void Tank::prepare (double newSampleRate, int mainTotal, int lineTotal, int maxChainAllpass)
{
    sampleRate = newSampleRate;
    mainCapacity = std::max (0, mainTotal) + kLines;
    lineCapacity = std::max (0, lineTotal) + kLines;
    mainBuffer.assign ((size_t) mainCapacity, 0.0f);
    // Twice over (see lineAllpassBuffer), and room for processChunk's whole 8-sample steps, which
    // read up to 7 samples past a run.
    lineAllpassBuffer.assign (2 * (size_t) lineCapacity + 8, 0.0f);

    const uint32_t chainSize = nextPowerOfTwo ((uint32_t) std::max (0, maxChainAllpass) + 8u);
    chainCapacity = (int) chainSize;
    for (auto& stage : inputChain)
    {
        stage.buffer.assign (chainSize, 0.0f);
        stage.size = chainSize;
        stage.mask = chainSize - 1;
        stage.writeIndex = 0;
    }
    clear();
}

bool Tank::setLayout (const TankLayout& newLayout) noexcept
{
    // Refuse a layout the buffers cannot hold rather than run past their ends.
    long mainSum = 0, lineSum = 0;
    for (int i = 0; i < kLines; ++i)
    {
        mainSum += std::max (1, newLayout.mainLength[i]);
        lineSum += std::max (1, newLayout.lineAllpassLength[i]);
    }
    bool fits = mainSum <= mainCapacity && lineSum <= lineCapacity;
    for (int k = 0; k < kChainStages; ++k)
        fits = fits && std::max (1, newLayout.chainAllpassLength[k]) < chainCapacity;
    if (! fits)
    {
        clear();
        return false;
    }

    layout = newLayout;
    int32_t mainRun = 0, lineRun = 0;
    for (int i = 0; i < kLines; ++i)
    {
        mainOffset[i] = mainRun;
        mainLength[i] = std::max (1, newLayout.mainLength[i]);
        mainRun += mainLength[i];
        lineOffset[i] = lineRun;
        lineLength[i] = std::max (1, newLayout.lineAllpassLength[i]);
        lineRun += 2 * lineLength[i];
        lineAllpassGains[i] = (i % 2 == 0) ? newLayout.lineAllpassGain : -newLayout.lineAllpassGain;
    }
    shortestLine = std::min (*std::min_element (mainLength, mainLength + kLines),
                             *std::min_element (lineLength, lineLength + kLines));
    for (int k = 0; k < kChainStages; ++k)
    {
        inputChain[k].delay = std::max (1, newLayout.chainAllpassLength[k]);
        inputChain[k].gain = (k % 2 == 0) ? newLayout.chainAllpassGain : -newLayout.chainAllpassGain;
    }
    clear();
    return true;
}

namespace
{
// Rounds to the single-precision coefficient the tank stores, and back: the fit measures the
// response of the filters that will run.
__attribute__ ((always_inline)) inline D8 asFloat (const D8& x) noexcept
{
    return __builtin_convertvector (__builtin_convertvector (x, F8), D8);
}

// |H|² of (b0 + b1 z^-1) / (1 + a1 z^-1) at the unit-circle point (cos w, sin w), for eight lines.
__attribute__ ((always_inline)) inline D8 magnitudeSquared (const D8& b0, const D8& b1, const D8& a1, double cw, double sw) noexcept
{
    const D8 num = (b0 + b1 * cw) * (b0 + b1 * cw) + (b1 * sw) * (b1 * sw);
    const D8 den = (1.0 + a1 * cw) * (1.0 + a1 * cw) + (a1 * sw) * (a1 * sw);
    return num / den;
}

__attribute__ ((always_inline)) inline D4 clampDb (const D4& v) noexcept
{
    // std::clamp's comparisons, lane by lane.
    const D4 lo = v < kMinShelfDb ? D4 {} + kMinShelfDb : v;
    return kMaxShelfDb < lo ? D4 {} + kMaxShelfDb : lo;
}

// On 256-bit halves: the compiler keeps comparisons of those in vector code for every
// instruction set, where on whole 512-bit vectors it falls back to one lane at a time on some.
__attribute__ ((always_inline)) inline D8 clampDb (const D8& v) noexcept
{
    const D4 lo = clampDb (D4 (__builtin_shufflevector (v, v, 0, 1, 2, 3)));
    const D4 hi = clampDb (D4 (__builtin_shufflevector (v, v, 4, 5, 6, 7)));
    return __builtin_shufflevector (lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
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

void Tank::processBlock (const float* in, float* out, int n) noexcept
{
    // Runs of whole 8-sample steps keep the line traffic in full vectors; only lines shorter than
    // 8 samples (very low rates) leave runs that short.
    const int shortest = std::min ((int) kChunk, (int) shortestLine);
    const int chunk = std::max (1, shortest >= 8 ? shortest & ~7 : shortest);
    while (n > 0)
    {
        // The diffuser does not depend on the network, so it runs over the whole span first.
        const int span = std::min (n, (int) kSpan);
        alignas (32) float c[kSpan];
        copyRun (c, in, span);
        simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA { diffuse (c, span); });
        for (int done = 0; done < span;)
        {
            const int len = std::min (span - done, chunk);
            processChunk (c + done, out + done, len);
            done += len;
        }
        in += span;
        out += span;
        n -= span;
    }
}

LUMERAND_SIMD_INLINE void Tank::diffuse (float* c, int n) noexcept
{
    for (auto& stage : inputChain)
        runChainStage (stage, c, n);
}

namespace
{
// Transposes an 8 x 8 block: reads eight vectors, one from each src[i], and hands row i (lane i
// of every one of them) to sink (i, row). Turns eight lines' runs of eight samples into eight
// samples of eight lines, and back. Named values rather than arrays, so that nothing goes through
// memory.
template <typename Sink>
__attribute__ ((always_inline)) inline void transpose8To (const float* const* src, Sink&& sink) noexcept
{
    const F8 r0 = loadF8 (src[0]), r1 = loadF8 (src[1]), r2 = loadF8 (src[2]), r3 = loadF8 (src[3]);
    const F8 r4 = loadF8 (src[4]), r5 = loadF8 (src[5]), r6 = loadF8 (src[6]), r7 = loadF8 (src[7]);

    const F8 t0 = __builtin_shufflevector (r0, r1, 0, 8, 1, 9, 4, 12, 5, 13);
    const F8 t1 = __builtin_shufflevector (r0, r1, 2, 10, 3, 11, 6, 14, 7, 15);
    const F8 t2 = __builtin_shufflevector (r2, r3, 0, 8, 1, 9, 4, 12, 5, 13);
    const F8 t3 = __builtin_shufflevector (r2, r3, 2, 10, 3, 11, 6, 14, 7, 15);
    const F8 t4 = __builtin_shufflevector (r4, r5, 0, 8, 1, 9, 4, 12, 5, 13);
    const F8 t5 = __builtin_shufflevector (r4, r5, 2, 10, 3, 11, 6, 14, 7, 15);
    const F8 t6 = __builtin_shufflevector (r6, r7, 0, 8, 1, 9, 4, 12, 5, 13);
    const F8 t7 = __builtin_shufflevector (r6, r7, 2, 10, 3, 11, 6, 14, 7, 15);

    const F8 u0 = __builtin_shufflevector (t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    const F8 u1 = __builtin_shufflevector (t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    const F8 u2 = __builtin_shufflevector (t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    const F8 u3 = __builtin_shufflevector (t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    const F8 u4 = __builtin_shufflevector (t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
    const F8 u5 = __builtin_shufflevector (t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
    const F8 u6 = __builtin_shufflevector (t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
    const F8 u7 = __builtin_shufflevector (t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);

    sink (0, __builtin_shufflevector (u0, u4, 0, 1, 2, 3, 8, 9, 10, 11));
    sink (1, __builtin_shufflevector (u1, u5, 0, 1, 2, 3, 8, 9, 10, 11));
    sink (2, __builtin_shufflevector (u2, u6, 0, 1, 2, 3, 8, 9, 10, 11));
    sink (3, __builtin_shufflevector (u3, u7, 0, 1, 2, 3, 8, 9, 10, 11));
    sink (4, __builtin_shufflevector (u0, u4, 4, 5, 6, 7, 12, 13, 14, 15));
    sink (5, __builtin_shufflevector (u1, u5, 4, 5, 6, 7, 12, 13, 14, 15));
    sink (6, __builtin_shufflevector (u2, u6, 4, 5, 6, 7, 12, 13, 14, 15));
    sink (7, __builtin_shufflevector (u3, u7, 4, 5, 6, 7, 12, 13, 14, 15));
}

// The same network on 512-bit vectors: transposes the 8 x 8 block in each 256-bit half of r[0..7]
// at once (lane i of the lower half of r[j] goes to lane j of the lower half of row i, and
// likewise for the upper halves). With line j's run in the lower half of r[j] and line j + 8's in
// the upper one, row i is sample i of all 16 lines, and back.
typedef float F16 __attribute__ ((vector_size (64)));
typedef int32_t I16 __attribute__ ((vector_size (64)));

__attribute__ ((always_inline)) inline F16 joinF8 (const F8& lo, const F8& hi) noexcept
{
    return __builtin_shufflevector (lo, hi, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

template <typename Sink>
__attribute__ ((always_inline)) inline void transpose16Of (const F16& r0, const F16& r1, const F16& r2, const F16& r3,
                                                           const F16& r4, const F16& r5, const F16& r6, const F16& r7,
                                                           Sink&& sink) noexcept
{
#define LUMERAND_LO1 0, 16, 1, 17, 4, 20, 5, 21, 8, 24, 9, 25, 12, 28, 13, 29
#define LUMERAND_HI1 2, 18, 3, 19, 6, 22, 7, 23, 10, 26, 11, 27, 14, 30, 15, 31
#define LUMERAND_LO2 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12, 13, 28, 29
#define LUMERAND_HI2 2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14, 15, 30, 31
#define LUMERAND_LO3 0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27
#define LUMERAND_HI3 4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31
    const F16 t0 = __builtin_shufflevector (r0, r1, LUMERAND_LO1);
    const F16 t1 = __builtin_shufflevector (r0, r1, LUMERAND_HI1);
    const F16 t2 = __builtin_shufflevector (r2, r3, LUMERAND_LO1);
    const F16 t3 = __builtin_shufflevector (r2, r3, LUMERAND_HI1);
    const F16 t4 = __builtin_shufflevector (r4, r5, LUMERAND_LO1);
    const F16 t5 = __builtin_shufflevector (r4, r5, LUMERAND_HI1);
    const F16 t6 = __builtin_shufflevector (r6, r7, LUMERAND_LO1);
    const F16 t7 = __builtin_shufflevector (r6, r7, LUMERAND_HI1);

    const F16 u0 = __builtin_shufflevector (t0, t2, LUMERAND_LO2);
    const F16 u1 = __builtin_shufflevector (t0, t2, LUMERAND_HI2);
    const F16 u2 = __builtin_shufflevector (t1, t3, LUMERAND_LO2);
    const F16 u3 = __builtin_shufflevector (t1, t3, LUMERAND_HI2);
    const F16 u4 = __builtin_shufflevector (t4, t6, LUMERAND_LO2);
    const F16 u5 = __builtin_shufflevector (t4, t6, LUMERAND_HI2);
    const F16 u6 = __builtin_shufflevector (t5, t7, LUMERAND_LO2);
    const F16 u7 = __builtin_shufflevector (t5, t7, LUMERAND_HI2);

    sink (0, __builtin_shufflevector (u0, u4, LUMERAND_LO3));
    sink (1, __builtin_shufflevector (u1, u5, LUMERAND_LO3));
    sink (2, __builtin_shufflevector (u2, u6, LUMERAND_LO3));
    sink (3, __builtin_shufflevector (u3, u7, LUMERAND_LO3));
    sink (4, __builtin_shufflevector (u0, u4, LUMERAND_HI3));
    sink (5, __builtin_shufflevector (u1, u5, LUMERAND_HI3));
    sink (6, __builtin_shufflevector (u2, u6, LUMERAND_HI3));
    sink (7, __builtin_shufflevector (u3, u7, LUMERAND_HI3));
#undef LUMERAND_LO1
#undef LUMERAND_HI1
#undef LUMERAND_LO2
#undef LUMERAND_HI2
#undef LUMERAND_LO3
#undef LUMERAND_HI3
}

template <typename Source, typename Sink>
__attribute__ ((always_inline)) inline void transpose16To (Source&& source, Sink&& sink) noexcept
{
    transpose16Of (source (0), source (1), source (2), source (3), source (4), source (5), source (6), source (7), sink);
}

// One butterfly of the Hadamard mix on whole runs: x + y and x − y.
__attribute__ ((always_inline)) inline void butterfly (F16& x, F16& y) noexcept
{
    const F16 s = x + y, d = x - y;
    x = s;
    y = d;
}

// The transpose into memory: row i goes to dst[i] and, with kTwice, to twin[i] as well (a line
// allpass's other copy of its ring).
template <bool kTwice = false>
__attribute__ ((always_inline)) inline void transpose8 (const float* const* src, float* const* dst,
                                                        float* const* twin = nullptr) noexcept
{
    transpose8To (src, [&] (int i, const F8& row) LUMERAND_SIMD_LAMBDA {
        storeF8 (dst[i], row);
        if constexpr (kTwice)
            storeF8 (twin[i], row);
    });
}
} // namespace

// The block loop, built once per instruction set through processChunk. No build contracts
// multiplies and adds, so all give the same samples.
template <bool kWide>
__attribute__ ((always_inline)) inline void Tank::runChunk (const float* c, float* out, int n) noexcept
{
    // Each of the 32 lines (16 main lines, then 16 line allpasses) reads and writes n consecutive
    // positions. The line allpasses' doubled rings always hold the run in one piece. A main line's
    // run is used in place too unless it wraps at the ring's end: then it is copied into its own
    // row of wrapRuns, which gets written back afterwards. Whole 8-sample steps read up to 7
    // samples past a run, which are never used; a main line whose steps would read past the end of
    // its buffer is copied too.
    constexpr int kAll = 2 * kLines;
    const int steps = (n + 7) / 8;
    float* run[kAll];
    float* const mainBase = mainBuffer.data();
    float* const lineBase = lineAllpassBuffer.data();
    const float* const mainEnd = mainBase + mainBuffer.size();
    uint32_t copied = 0;
    for (int k = 0; k < kLines; ++k)
    {
        run[kLines + k] = lineBase + lineOffset[k] + linePos[k];
        float* const at = mainBase + mainOffset[k] + mainPos[k];
        run[k] = at;
        copied |= (uint32_t) (n > mainLength[k] - mainPos[k] || mainEnd - at < 8 * steps) << k;
    }
    for (uint32_t left = copied; left != 0; left &= left - 1)
    {
        const int i = __builtin_ctz (left);
        float* const line = mainBase + mainOffset[i];
        const float* const end = mainEnd;
        const int p = mainPos[i];
        const int length = mainLength[i];
        const int first = std::min (n, length - p);
        float* const w = wrapRuns[i];
        if (end - (line + length) >= 8)
        {
            for (int t = 0; t < first; t += 8)
                storeF8 (w + t, loadF8 (line + p + t));
            for (int t = 0; t < n - first; t += 8)
                storeF8 (w + first + t, loadF8 (line + t));
        }
        else
        {
            copyRun (w, line + p, first);
            copyRun (w + first, line, n - first);
        }
        run[i] = w;
    }

    // The output taps the main lines' reads (see tapOut), here for eight samples at a time,
    // straight into out but for a last partial step.
    for (int s = 0; s < steps; ++s)
    {
        F8 x[4];
        for (int k = 0; k < 4; ++k)
            x[k] = loadF8 (run[k] + 8 * s) - loadF8 (run[4 + k] + 8 * s) + loadF8 (run[8 + k] + 8 * s)
                   - loadF8 (run[12 + k] + 8 * s);
        const F8 tap = 0.25f * (x[0] + x[1] + x[2] + x[3]);
        if (8 * s + 8 <= n)
        {
            storeF8 (out + 8 * s, tap);
            continue;
        }
        for (int t = 0; t < n - 8 * s; ++t)
            out[8 * s + t] = tap[t];
    }

    // Back into the runs (worked out here, done further down and, in the 512-bit build, partly
    // in the reading): whole steps as vectors, the last partial step sample by sample, since
    // the positions past the run hold samples still to be read. A line allpass writes its other
    // copy of the ring at the same time: a position below the ring's length sits again one length
    // up, one past it (the run crossed into the second copy) one length down. The step in which a
    // run crosses is mirrored afterwards.
    int32_t below[kLines];
    uint32_t crossing = 0;
    for (int k = 0; k < kLines; ++k)
    {
        below[k] = std::min (n, lineLength[k] - linePos[k]);
        crossing |= (uint32_t) (below[k] < n) << k;
    }
    // Where each whole step of a line allpass's run is mirrored: one length up while it lies
    // below the length, one down once it lies past it, in place (a harmless second write) where
    // it crosses. Worked out ahead, without branches, for all 16 lines at once.
    alignas (64) int32_t twinShift[kChunk / 8][kLines];
    {
        I16 length, first;
        std::memcpy (&length, lineLength, sizeof length);
        std::memcpy (&first, below, sizeof first);
        for (int s = 0; 8 * s + 8 <= n; ++s)
        {
            const I16 up = (8 * s + 8 <= first) & length, down = (8 * s >= first) & length;
            const I16 shift = up - down;
            std::memcpy (twinShift[s], &shift, sizeof shift);
        }
    }

    // In the baseline and 256-bit builds row t of m (and of a) holds what the 16 lines (the 16
    // line allpasses) read at sample t of the run, already through the first butterfly of the mix
    // (the sums of lines i and i + 8, then their differences): that step couples the two groups of
    // eight lines, and done here, eight samples at a time, it keeps the sample loop free of moves
    // between them. The 512-bit build goes further (see there).
    alignas (64) float m[kChunk * kLines];
    alignas (64) float a[kChunk * kLines];
    int done = 0;
    if constexpr (kWide)
    {
        // Within a chunk the main lines' reads, and the line allpasses' reads and writes, do not
        // depend on the network's state: only the shelves form a chain from sample to sample.
        // So the Hadamard mix, the input, the scaling and the line allpasses run here on the runs,
        // eight samples of two lines per vector (r[j] holds line j's run in its lower half and
        // line j + 8's in its upper one), with the arithmetic of mixHalves and halfNetwork lane by
        // lane. The allpasses' writes go straight back into their runs (for a last partial step
        // into the rows of a, for the write-back below), the shelves' input into the rows of m.
        F16 apGain[8];
        for (int j = 0; j < 8; ++j)
            apGain[j] = joinF8 (F8 {} + lineAllpassGains[j], F8 {} + lineAllpassGains[j + 8]);
        for (int s = 0; s < steps; ++s)
        {
            const int o = 8 * s;
            F8 cv {};
            if (o + 8 <= n)
                cv = loadF8 (c + o);
            else
                for (int t = 0; t < n - o; ++t)
                    cv[t] = c[o + t];
            const F16 cw = joinF8 (cv, cv);
            const auto half = [&] (int j) LUMERAND_SIMD_LAMBDA
            {
                const F8 h0 = loadF8 (run[j] + o), h1 = loadF8 (run[j + 8] + o);
                return joinF8 (h0 + h1, h0 - h1);
            };
            F16 r0 = half (0), r1 = half (1), r2 = half (2), r3 = half (3);
            F16 r4 = half (4), r5 = half (5), r6 = half (6), r7 = half (7);
            butterfly (r0, r4);
            butterfly (r1, r5);
            butterfly (r2, r6);
            butterfly (r3, r7);
            butterfly (r0, r2);
            butterfly (r1, r3);
            butterfly (r4, r6);
            butterfly (r5, r7);
            butterfly (r0, r1);
            butterfly (r2, r3);
            butterfly (r4, r5);
            butterfly (r6, r7);
            const bool whole = o + 8 <= n;
            float* const aRows = a + o * kLines;
            F16 v[8];
            // The input enters even lines with a plus, odd ones with a minus.
            const auto line = [&] (int j, const F16& h) LUMERAND_SIMD_LAMBDA
            {
                const F16 u = 0.25f * ((j & 1) == 0 ? h + cw : h - cw);
                float* const rLo = run[kLines + j] + o;
                float* const rHi = run[kLines + j + 8] + o;
                const F16 ai = joinF8 (loadF8 (rLo), loadF8 (rHi));
                const F16 vj = apGain[j] * ai + u;
                v[j] = vj;
                if (whole)
                {
                    const F8 lo = __builtin_shufflevector (vj, vj, 0, 1, 2, 3, 4, 5, 6, 7);
                    const F8 hi = __builtin_shufflevector (vj, vj, 8, 9, 10, 11, 12, 13, 14, 15);
                    storeF8 (rLo, lo);
                    storeF8 (rHi, hi);
                    storeF8 (rLo + twinShift[s][j], lo);
                    storeF8 (rHi + twinShift[s][j + 8], hi);
                }
                return ai - apGain[j] * vj;
            };
            const F16 y0 = line (0, r0), y1 = line (1, r1), y2 = line (2, r2), y3 = line (3, r3);
            const F16 y4 = line (4, r4), y5 = line (5, r5), y6 = line (6, r6), y7 = line (7, r7);
            float* const mRows = m + o * kLines;
            transpose16Of (y0, y1, y2, y3, y4, y5, y6, y7,
                           [mRows] (int t, const F16& row) LUMERAND_SIMD_LAMBDA { store16 (mRows + t * kLines, row); });
            if (! whole)
                transpose16Of (v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                               [aRows] (int t, const F16& row) LUMERAND_SIMD_LAMBDA { store16 (aRows + t * kLines, row); });
        }

        // The shelves, all 16 lines in one vector; their states stay in registers throughout.
        Lanes l;
        loadLanes (l);
        for (int t = 0; t < n; ++t)
        {
            float* const mr = m + t * kLines;
            F16 h = load16 (mr);
            lanesShelves (l, h);
            store16 (mr, h);
        }
        storeLanes (l);

        for (; 8 * done + 8 <= n; ++done)
        {
            const int o = 8 * done;
            const float* const mRows = m + o * kLines;
            transpose16To ([mRows] (int t) LUMERAND_SIMD_LAMBDA { return load16 (mRows + t * kLines); },
                           [&] (int j, const F16& w) LUMERAND_SIMD_LAMBDA
                           {
                               storeF8 (run[j] + o, __builtin_shufflevector (w, w, 0, 1, 2, 3, 4, 5, 6, 7));
                               storeF8 (run[j + 8] + o, __builtin_shufflevector (w, w, 8, 9, 10, 11, 12, 13, 14, 15));
                           });
        }
    }
    else
    {
        for (int g = 0; g < 4; ++g)
        {
            float* const rows = (g < 2 ? m : a) + 8 * (g & 1);
            float* const* const src = run + 8 * g;
            for (int s = 0; s < steps; ++s)
            {
                const float* from[8];
                for (int j = 0; j < 8; ++j)
                    from[j] = src[j] + 8 * s;
                float* const at = rows + 8 * s * kLines;
                if (g == 1)
                    transpose8To (from, [at] (int j, const F8& h1) LUMERAND_SIMD_LAMBDA
                                  {
                                      float* const row = at + j * kLines - 8;
                                      const F8 h0 = loadF8 (row);
                                      storeF8 (row, h0 + h1);
                                      storeF8 (row + 8, h0 - h1);
                                  });
                else
                    transpose8To (from, [at] (int j, const F8& w) LUMERAND_SIMD_LAMBDA
                                  { storeF8 (at + j * kLines, w); });
            }
        }

        // Both halves go through each sample together: a half's shelves form a chain from sample
        // to sample that is several operations long, and two independent chains keep the
        // processor busy where one would leave it waiting. The filter states stay in registers
        // throughout.
        Half l0, l1;
        loadHalf (l0, 0);
        loadHalf (l1, 1);
        for (int t = 0; t < n; ++t)
        {
            float* const mr = m + t * kLines;
            float* const ar = a + t * kLines;
            F8 h0 = load (mr), h1 = load (mr + 8);
            mixQuarters (h0);
            mixQuarters (h1);
            F8 a0 = load (ar), a1 = load (ar + 8), inject;
            injection (c[t], inject);
            halfNetwork (l0, h0, a0, inject);
            halfNetwork (l1, h1, a1, inject);
            store (mr, h0);
            store (mr + 8, h1);
            store (ar, a0);
            store (ar + 8, a1);
        }
        storeState (l0, 0);
        storeState (l1, 1);
    }
    for (int g = 0; g < 4; ++g)
    {
        const float* const rows = (g < 2 ? m : a) + 8 * (g & 1);
        float* const* const dst = run + 8 * g;
        const int line0 = 8 * (g - 2);
        for (int s = done; s < steps; ++s)
        {
            const float* from[8];
            const int count = std::min (8, n - 8 * s);
            for (int j = 0; j < 8; ++j)
                from[j] = rows + (8 * s + j) * kLines;
            if (count == 8)
            {
                float* to[8];
                for (int j = 0; j < 8; ++j)
                    to[j] = dst[j] + 8 * s;
                if (g < 2)
                {
                    transpose8 (from, to);
                    continue;
                }
                float* to2[8];
                for (int j = 0; j < 8; ++j)
                    to2[j] = to[j] + twinShift[s][line0 + j];
                transpose8<true> (from, to, to2);
                continue;
            }
            float* to[8];
            alignas (32) float part[8][8];
            for (int j = 0; j < 8; ++j)
                to[j] = part[j];
            transpose8 (from, to);
            for (int j = 0; j < 8; ++j)
                for (int t = 0; t < count; ++t)
                    dst[j][8 * s + t] = part[j][t];
            if (g >= 2)
                for (int j = 0; j < 8; ++j)
                {
                    const int k = line0 + j, length = lineLength[k];
                    for (int t = 8 * s; t < n; ++t)
                        dst[j][t + (t < below[k] ? length : -length)] = dst[j][t];
                }
        }
    }

    for (uint32_t left = copied; left != 0; left &= left - 1)
    {
        const int k = __builtin_ctz (left);
        const int pos = mainPos[k];
        float* const line = mainBase + mainOffset[k];
        const float* const w = wrapRuns[k];
        const int first = std::min (n, mainLength[k] - pos);
        copyRun (line + pos, w, first);
        copyRun (line, w + first, n - first);
    }
    for (uint32_t left = crossing; left != 0; left &= left - 1)
    {
        // The step in which the run crossed the ring's length. The second copy now holds the
        // whole ring as it should be, so its first eight samples are the first copy's; and the
        // first copy's last eight samples are the second copy's. A step with samples past the
        // run (or a run shorter than a step) goes sample by sample.
        const int k = __builtin_ctz (left);
        const int length = lineLength[k];
        float* const r = run[kLines + k];
        const int from = below[k] & ~7, to = std::min (n, from + 8);
        if (to - from == 8)
        {
            float* const ring = lineBase + lineOffset[k];
            storeF8 (ring, loadF8 (ring + length));
            storeF8 (ring + 2 * length - 8, loadF8 (ring + length - 8));
            continue;
        }
        for (int t = from; t < to; ++t)
            r[t + (t < below[k] ? length : -length)] = r[t];
    }
    for (int k = 0; k < kLines; ++k)
    {
        const int nextMain = mainPos[k] + n;
        mainPos[k] = nextMain >= mainLength[k] ? nextMain - mainLength[k] : nextMain;
        const int nextLine = linePos[k] + n;
        linePos[k] = nextLine >= lineLength[k] ? nextLine - lineLength[k] : nextLine;
    }
}

void Tank::processChunk (const float* c, float* out, int n) noexcept
{
    simd::dispatch ([&] (auto target) LUMERAND_SIMD_LAMBDA { runChunk<decltype (target)::kWide> (c, out, n); });
}

void Tank::clear() noexcept
{
    std::fill (mainBuffer.begin(), mainBuffer.end(), 0.0f);
    std::fill (lineAllpassBuffer.begin(), lineAllpassBuffer.end(), 0.0f);
    for (int i = 0; i < kLines; ++i)
    {
        mainPos[i] = 0;
        linePos[i] = 0;
        lowX1[i] = lowY1[i] = 0.0f;
        highX1[i] = highY1[i] = 0.0f;
    }
    for (auto& stage : inputChain)
    {
        std::fill (stage.buffer.begin(), stage.buffer.end(), 0.0f);
        stage.writeIndex = 0;
    }
}
} // namespace lumerand::dsp
