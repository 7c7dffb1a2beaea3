#include "dsp/Tank.h"
#include "dsp/Constants.h"
#include "dsp/WideVectors.h"

#include <algorithm>
#include <cmath>

// 256-bit vectors never cross a call here either (see Tank::load).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace lumerand::dsp
{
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

struct FirstOrder
{
    float b0, b1, a1;
};

// Magnitude of (b0 + b1 z^-1) / (1 + a1 z^-1) at the unit-circle point (cos w, sin w).
double magnitudeSquared (const FirstOrder& f, double cw, double sw)
{
    const double b0 = f.b0, b1 = f.b1, a1 = f.a1;
    const double num = (b0 + b1 * cw) * (b0 + b1 * cw) + (b1 * sw) * (b1 * sw);
    const double den = (1.0 + a1 * cw) * (1.0 + a1 * cw) + (a1 * sw) * (a1 * sw);
    return num / den;
}

// The fit runs five passes on each of 16 lines of two tanks every tick of a room glide: decibels
// go through exp and log, which cost a fraction of pow and log10.
constexpr double kLn10 = 2.30258509299404568402;
double fromDb40 (double db) noexcept { return std::exp (db * (kLn10 / 40.0)); }
double powerDb (double power) noexcept { return (10.0 / kLn10) * std::log (power); }
// Copies n samples of a circular line from position p into every kLines-th slot of rows.
inline void gatherRun (const float* line, int p, int length, float* rows, int n)
{
    const int first = std::min (n, length - p);
    for (int t = 0; t < first; ++t)
        rows[t * Tank::kLines] = line[p + t];
    for (int t = first; t < n; ++t)
        rows[t * Tank::kLines] = line[t - first];
}

// Runs n samples (n <= Tank's chunk) through one diffuser stage. Pieces no longer than the
// stage's delay read only samples written before the piece, so each piece copies its reads out
// of the ring, runs the allpass arithmetic as plain arrays (vectors) and copies its writes back,
// with the per-sample arithmetic of ChainStage::process.
template <int kMax>
inline void runChainStage (Tank::ChainStage& stage, float* x, int n)
{
    float* const ring = stage.buffer.data();
    const uint32_t mask = stage.mask;
    const float g = stage.gain;
    const int piece = std::max (1, (int) stage.delay);
    for (int done = 0; done < n;)
    {
        const int len = std::min (n - done, piece);
        float r[kMax], v[kMax];
        const uint32_t readAt = (uint32_t) (stage.writeIndex - stage.delay + 1) & mask;
        const int readFirst = std::min (len, (int) (stage.size - readAt));
        std::memcpy (r, ring + readAt, sizeof (float) * (size_t) readFirst);
        std::memcpy (r + readFirst, ring, sizeof (float) * (size_t) (len - readFirst));
        float* const io = x + done;
        for (int t = 0; t < len; ++t)
        {
            v[t] = g * r[t] + io[t];
            io[t] = r[t] - g * v[t];
        }
        const uint32_t writeAt = (uint32_t) (stage.writeIndex + 1) & mask;
        const int writeFirst = std::min (len, (int) (stage.size - writeAt));
        std::memcpy (ring + writeAt, v, sizeof (float) * (size_t) writeFirst);
        std::memcpy (ring, v + writeFirst, sizeof (float) * (size_t) (len - writeFirst));
        stage.writeIndex = (int32_t) ((uint32_t) (stage.writeIndex + len) & mask);
        done += len;
    }
}

// The reverse of gatherRun; returns the position n samples on.
inline int scatterRun (float* line, int p, int length, const float* rows, int n)
{
    const int first = std::min (n, length - p);
    for (int t = 0; t < first; ++t)
        line[p + t] = rows[t * Tank::kLines];
    for (int t = first; t < n; ++t)
        line[t - first] = rows[t * Tank::kLines];
    const int next = p + n;
    return next >= length ? next - length : next;
}
} // namespace

void Tank::prepare (double newSampleRate, int mainTotal, int lineTotal, int maxChainAllpass)
{
    sampleRate = newSampleRate;
    mainCapacity = std::max (0, mainTotal) + kLines;
    lineCapacity = std::max (0, lineTotal) + kLines;
    mainBuffer.assign ((size_t) mainCapacity, 0.0f);
    lineAllpassBuffer.assign ((size_t) lineCapacity, 0.0f);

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
        lineRun += lineLength[i];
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

void Tank::setDecay (const float rt[3]) noexcept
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

    for (int i = 0; i < kLines; ++i)
    {
        const double loop = (double) mainLength[i] + (double) lineLength[i];
        const double t150 = -60.0 * loop / (times[0] * sr);
        const double t1k = -60.0 * loop / (times[1] * sr);
        const double t6k = -60.0 * loop / (times[2] * sr);

        double gl = t150 - t1k, gh = t6k - t1k, e = t1k;
        FirstOrder low {}, high {};
        for (int pass = 0; pass < kFitPasses; ++pass)
        {
            const double kl = fromDb40 (gl);
            const double kh = fromDb40 (gh);
            const double dl = 2.0 * sr + wl / kl;
            low = { (float) ((2.0 * sr + kl * wl) / dl), (float) ((kl * wl - 2.0 * sr) / dl),
                    (float) ((wl / kl - 2.0 * sr) / dl) };
            const double dh = wh + 2.0 * sr / kh;
            high = { (float) ((2.0 * sr * kh + wh) / dh), (float) ((wh - 2.0 * sr * kh) / dh),
                     (float) ((wh - 2.0 * sr / kh) / dh) };

            double r[3];
            for (int j = 0; j < 3; ++j)
                r[j] = powerDb (magnitudeSquared (low, cw[j], sw[j]) * magnitudeSquared (high, cw[j], sw[j]));

            const double eNew = e + (t1k - (e + r[1]));
            gl = std::clamp (gl + t150 - (e + r[0]), kMinShelfDb, kMaxShelfDb);
            gh = std::clamp (gh + t6k - (e + r[2]), kMinShelfDb, kMaxShelfDb);
            e = eNew;
        }

        lowB0[i] = low.b0;
        lowB1[i] = low.b1;
        lowA1[i] = low.a1;
        highB0[i] = high.b0;
        highB1[i] = high.b1;
        highA1[i] = high.a1;
        lineGain[i] = (float) std::pow (10.0, e / 20.0);
    }
}

void Tank::processBlock (const float* in, float* out, int n) noexcept
{
    const int chunk = std::max (1, std::min ((int) kChunk, (int) shortestLine));
    while (n > 0)
    {
        const int len = std::min (n, chunk);
        processChunk (in, out, len);
        in += len;
        out += len;
        n -= len;
    }
}

// The block loop is built twice: with 256-bit vectors where the processor has them, and for the
// baseline. Neither contracts multiplies and adds, so both give the same samples.
LUMERAND_WIDE_VECTORS void Tank::processChunk (const float* in, float* out, int n) noexcept
{
    alignas (16) float c[kChunk];
    for (int t = 0; t < n; ++t)
        c[t] = in[t];
    for (auto& stage : inputChain)
        runChainStage<kChunk> (stage, c, n);

    // Gather: row t holds what every line reads at sample t of the run. A run wraps at most once.
    alignas (32) float m[kChunk * kLines];
    alignas (32) float a[kChunk * kLines];
    float* const mainBase = mainBuffer.data();
    float* const lineBase = lineAllpassBuffer.data();
    for (int i = 0; i < kLines; ++i)
    {
        gatherRun (mainBase + mainOffset[i], mainPos[i], mainLength[i], m + i, n);
        gatherRun (lineBase + lineOffset[i], linePos[i], lineLength[i], a + i, n);
    }

    Lanes l;
    loadLanes (l);
    for (int t = 0; t < n; ++t)
    {
        float* const mr = m + t * kLines;
        float* const ar = a + t * kLines;
        F8 mv[2], av[2];
        for (int q = 0; q < 2; ++q)
        {
            mv[q] = load (mr + 8 * q);
            av[q] = load (ar + 8 * q);
        }
        out[t] = network (l, mv, av, c[t]);
        for (int q = 0; q < 2; ++q)
        {
            store (mr + 8 * q, mv[q]);
            store (ar + 8 * q, av[q]);
        }
    }
    storeState (l);

    // Scatter the run back where it was read and move every position on by n.
    for (int i = 0; i < kLines; ++i)
    {
        mainPos[i] = scatterRun (mainBase + mainOffset[i], mainPos[i], mainLength[i], m + i, n);
        linePos[i] = scatterRun (lineBase + lineOffset[i], linePos[i], lineLength[i], a + i, n);
    }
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
