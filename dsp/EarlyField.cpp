#include "dsp/EarlyField.h"
#include "dsp/Constants.h"

#include "dsp/FilterDesign.h"
#include "dsp/FilterLanes.h"
#include "dsp/simd/Transpose.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>
#include <vector>

// The tap and bus loops are built once per instruction set (see simd/Dispatch.h). No build
// contracts multiplies and adds, so all give the same samples.

namespace lumerand::dsp
{
namespace
{
/** Extra samples beyond the longest path that a tap delay may reach. */
constexpr int kDelayHeadroom = 64;
/** Extra history beyond the longest tap delay and one block. */
constexpr int kHistoryHeadroom = 4;
constexpr double kEulerGamma = 0.5772156649015329;
/** Lowest frequency of the noise model behind the correlation table, Hz. */
constexpr double kRhoLowHz = 20.0;
/** Highest frequency of that model, Hz (limited to 0.45 of the rate). */
constexpr double kRhoHighHz = 20000.0;

/** Cosine integral: power series below 16, asymptotic expansion above. */
double cosineIntegral (double x) noexcept
{
    if (x < 16.0)
    {
        const double x2 = x * x;
        double sum = kEulerGamma + std::log (x);
        double power = 1.0; // (−x²)^n / (2n)!
        for (int n = 1; n <= 79; ++n)
        {
            power *= -x2 / ((2.0 * n - 1.0) * (2.0 * n));
            const double term = power / (2.0 * n);
            sum += term;
            if (std::abs (term) < 1e-17 * std::abs (sum) + 1e-300)
                break;
        }
        return sum;
    }
    const double x2 = x * x;
    const double f = (1.0 - 2.0 / x2 + 24.0 / (x2 * x2) - 720.0 / (x2 * x2 * x2)) / x;
    const double g = (1.0 - 6.0 / x2 + 120.0 / (x2 * x2) - 5040.0 / (x2 * x2 * x2)) / x2;
    return f * std::sin (x) - g * std::cos (x);
}

/** Adds (gain + j · step) · history[pos + j] for j = 0 .. n−1, the ring read in at most two
    contiguous spans. */
inline void addRamp (float* __restrict out, const float* __restrict ring, int ringLength, int pos, int n, float gain,
                     float step, int offset) noexcept
{
    const int first = std::min (n, ringLength - pos);
    const float* __restrict src = ring + pos;
    for (int j = 0; j < first; ++j)
        out[j] += (gain + step * static_cast<float> (j + offset)) * src[j];
    for (int j = first; j < n; ++j)
        out[j] += (gain + step * static_cast<float> (j + offset)) * ring[j - first];
}

/** Copies n samples into a ring at pos, wrapping once at most. */
void writeRing (float* ring, int ringLength, int pos, const float* src, int n) noexcept
{
    const int first = std::min (n, ringLength - pos);
    std::memcpy (ring + pos, src, sizeof (float) * static_cast<size_t> (first));
    if (n > first)
        std::memcpy (ring, src + first, sizeof (float) * static_cast<size_t> (n - first));
}

bool keyLess (const EarlyField::Active& a, const EarlyField::Active& b) noexcept { return a.key < b.key; }

// Every lane of the hot loops does the scalar code's arithmetic in the scalar code's order, so the
// vector paths give the same samples as a tap-by-tap, bus-by-bus rendering.
using simd::D4;
using simd::D8;
using simd::F4;
using simd::F8;
using simd::I8;

/** Stores a[0], b[0], a[1], b[1], … a[3], b[3]. */
LUMERAND_SIMD_INLINE void storeSideBySide (float* p, const F4& a, const F4& b) noexcept
{
    simd::store (p, simd::interleave (a, b));
}

/** Stores a[0], b[0], a[1], b[1], … a[7], b[7]. */
LUMERAND_SIMD_INLINE void storeSideBySide (float* p, const F8& a, const F8& b) noexcept
{
    simd::store (p, simd::interleaveLower (a, b));
    simd::store (p + 8, simd::interleaveUpper (a, b));
}

/** a + b + c, or 0 + a + b + c: the gliding buses have always summed from zero (which turns a
    −0 into +0), the steady ones not, and each keeps its own samples. */
template <bool kFromZero, typename T>
LUMERAND_SIMD_INLINE T sumOfThree (T a, T b, T c) noexcept
{
    if constexpr (kFromZero)
        return T {} + a + b + c;
    else
        return a + b + c;
}

/** Runs the six bus chains over n samples through `step` (one sample of every bus in, one out):
    eight samples of the six bus buffers are turned round in registers into eight vectors of one
    sample each, and the results turned back into eight samples per bus and added into the room
    pair (buses 0..2 left, 3..5 right). */
template <bool kFromZero, typename Step>
LUMERAND_SIMD_INLINE void runBusLanes (const float* const (&in)[EarlyField::kBuses], float* __restrict roomL, float* __restrict roomR,
                                        int n, Step&& step) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        F8 m[8] = { simd::load<F8> (in[0] + i), simd::load<F8> (in[1] + i), simd::load<F8> (in[2] + i), simd::load<F8> (in[3] + i), simd::load<F8> (in[4] + i),
                      simd::load<F8> (in[5] + i), F8 {}, F8 {} };
        simd::transpose8 (m);
        for (auto& v : m)
            v = step (v);
        simd::transpose8 (m);
        simd::store (roomL + i, simd::load<F8> (roomL + i) + sumOfThree<kFromZero> (m[0], m[1], m[2]));
        simd::store (roomR + i, simd::load<F8> (roomR + i) + sumOfThree<kFromZero> (m[3], m[4], m[5]));
    }
    for (; i < n; ++i)
    {
        const F8 y = step (F8 { in[0][i], in[1][i], in[2][i], in[3][i], in[4][i], in[5][i], 0.0f, 0.0f });
        roomL[i] += sumOfThree<kFromZero> (y[0], y[1], y[2]);
        roomR[i] += sumOfThree<kFromZero> (y[3], y[4], y[5]);
    }
}
} // namespace

/** The six bus chains (low shelf, high shelf, air, two allpasses) as lanes of one vector; lanes
    6 and 7 are silent. Lane by lane the filters' own arithmetic (Filters.h). */
struct EarlyField::BusLanes
{
    BiquadOf<F8> low, high;
    OnePoleOf<F8> air;
    /** Each allpass stage's delay is one sample: what it reads next is what it wrote last. */
    F8 ap1Last, ap1Gain, ap2Last, ap2Gain;

    LUMERAND_SIMD_INLINE F8 process (const F8& u) noexcept
    {
        const F8 o1 = allpassStep (ap1Gain, ap1Last, air.process (high.process (low.process (u))), ap1Last);
        return allpassStep (ap2Gain, ap2Last, o1, ap2Last);
    }
};

const float* EarlyField::sharedRhoTable (double sampleRate)
{
    struct Entry
    {
        double rate;
        std::unique_ptr<float[]> table;
    };
    static std::mutex lock;
    static std::vector<Entry> tables;

    const std::lock_guard<std::mutex> guard (lock);
    for (const Entry& e : tables)
        if (e.rate == sampleRate)
            return e.table.get();

    auto table = std::make_unique<float[]> (kRhoSize);
    const double fhi = std::min (0.45 * sampleRate, kRhoHighHz);
    const double span = std::log (fhi / kRhoLowHz);
    table[0] = 1.0f;
    for (int k = 1; k < kRhoSize; ++k)
    {
        const double w = 2.0 * kPi * k / sampleRate;
        const double r = (cosineIntegral (fhi * w) - cosineIntegral (kRhoLowHz * w)) / span;
        table[k] = static_cast<float> (std::clamp (r, 0.0, 1.0));
    }
    tables.push_back ({ sampleRate, std::move (table) });
    return tables.back().table.get();
}

void EarlyField::prepare (double sampleRate, double longestPathMetres, int controlBlock)
{
    const int maxPath = static_cast<int> (std::ceil (std::max (longestPathMetres, 0.0) / kSpeedOfSound * sampleRate));
    rate = sampleRate;
    const bool exact = sampleRate > 96000.0;
    for (int b = 0; b < kBuses; ++b)
    {
        lowShelves[b].setExact (exact);
        highShelves[b].setExact (exact);
        airFilters[b].setExact (exact);
    }
    maxDelay = maxPath + kDelayHeadroom;
    block = std::max (1, controlBlock);
    histLength = maxDelay + block + kHistoryHeadroom;
    for (auto& h : history)
        h = std::make_unique<float[]> (static_cast<size_t> (histLength));
    for (auto& b : busBuffer)
        b = std::make_unique<float[]> (static_cast<size_t> (block));
    rho = sharedRhoTable (sampleRate);
    // The per-tap lists are written at every hand-over; zeroing them here brings their pages in,
    // so the first crossfade does not take page faults on the audio thread.
    std::memset (actives, 0, sizeof actives);
    std::memset (previous, 0, sizeof previous);
    std::fill_n (nextA, kMaxTaps, 0.0);
    std::fill_n (nextB, kMaxTaps, 0.0);
    std::memset (stretchFigures, 0, sizeof stretchFigures);
    std::fill_n (fadeFrom, kMaxTaps, 0.0);
    std::fill_n (fadeTo, kMaxTaps, 0.0);
    std::fill_n (fadeRho2, kMaxTaps, 0.0);
    std::fill_n (fadeMoves, kMaxTaps, 0.0);
    std::memset (fadeReads, 0, sizeof fadeReads);
    std::fill_n (readSource, 2 * kMaxTaps, nullptr);
    clear();
}

void EarlyField::clear() noexcept
{
    for (auto& h : history)
        if (h)
            std::fill_n (h.get(), histLength, 0.0f);
    historyPos = 0;
    historyChannels = 0;
    for (int b = 0; b < kBuses; ++b)
    {
        lowShelves[b].clearState();
        highShelves[b].clearState();
        airFilters[b].clearState();
        allpasses[b][0].clear();
        allpasses[b][1].clear();
    }
    count = 0;
    fadeLen = 0;
    fadePos = 0;
}

void EarlyField::designBusTone (const Frame& frame, int glideLength) noexcept
{
    const double lowHz = std::min (0.45 * rate, design::kEarlyLowShelfHz);
    const double highHz = std::min (0.45 * rate, design::kEarlyHighShelfHz);
    for (int b = 0; b < kBuses; ++b)
    {
        const EarlyBusSettings& s = frame.bus[b];
        lowShelves[b].glideTo (design::toFloat (design::lowShelf (rate, lowHz, s.lowShelfDb)), glideLength);
        highShelves[b].glideTo (design::toFloat (design::highShelf (rate, highHz, s.highShelfDb)), glideLength);
        airFilters[b].glideTo (design::airLowPass (rate, s.airDb), glideLength);
    }
}

bool EarlyField::setFrame (const Frame& frame, int fadeLength, bool jump) noexcept
{
    if (fadeLen > 0)
        return false;

    int length = kStretch * (std::max (fadeLength, 0) / kStretch);
    if (length < 2 * kStretch)
        length = kStretch;

    if (rate > 0.0)
        designBusTone (frame, length);

    // Merge the settled list with the frame, both in ascending key order.
    const int oldCount = count;
    std::copy (actives, actives + oldCount, previous);
    const int tapCount = std::clamp (frame.count, 0, kMaxTaps);
    const int delayLimit = std::max (1, maxDelay);
    int i = 0, j = 0, n = 0;
    while ((i < oldCount || j < tapCount) && n < kMaxTaps)
    {
        if (j < tapCount && (frame.taps[j].bus >= kBuses || frame.taps[j].channel > 1))
        {
            ++j; // a tap for a bus or channel that does not exist is not taken
            continue;
        }
        const bool takeOld = j >= tapCount || (i < oldCount && previous[i].key < frame.taps[j].key);
        const bool takeNew = i >= oldCount || (j < tapCount && frame.taps[j].key < previous[i].key);
        Active& a = actives[n++];
        if (takeOld)
        {
            a = previous[i++];
            a.delayTo = a.delayFrom;
            a.gainTo = 0.0f;
        }
        else if (takeNew)
        {
            const EarlyTap& t = frame.taps[j++];
            const int delay = std::clamp (t.delay, 1, delayLimit);
            a = { t.key, delay, delay, 0.0f, t.gain, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, t.bus, t.channel };
        }
        else
        {
            const EarlyTap& t = frame.taps[j++];
            a = previous[i++];
            a.delayTo = std::clamp (t.delay, 1, delayLimit);
            a.gainTo = t.gain;
        }
    }
    count = n;

    // A reflection that moved by a sample or two glides over instead of fading out and in again.
    if (! jump)
    {
        bool tookOver = false;
        for (int k = 0; k < count; ++k)
        {
            Active& arriving = actives[k];
            if (arriving.gainFrom != 0.0f || arriving.gainTo == 0.0f)
                continue;
            for (int m = 0; m < count; ++m)
            {
                Active& leaving = actives[m];
                if (leaving.gainTo != 0.0f || leaving.gainFrom == 0.0f || leaving.bus != arriving.bus
                    || leaving.channel != arriving.channel || std::abs (leaving.delayFrom - arriving.delayTo) > kTakeOverSamples)
                    continue;
                leaving.key = arriving.key;
                leaving.delayTo = arriving.delayTo;
                leaving.gainTo = arriving.gainTo;
                arriving.gainTo = 0.0f;
                tookOver = true;
                break;
            }
        }
        if (tookOver)
        {
            int kept = 0;
            for (int k = 0; k < count; ++k)
                if (actives[k].gainFrom != 0.0f || actives[k].gainTo != 0.0f)
                    actives[kept++] = actives[k];
            count = kept;
            std::sort (actives, actives + count, keyLess);
        }
    }

    fadeLen = length;
    fadePos = 0;
    prepareCrossfade (jump);
    beginSegment();
    publishFigures();
    return true;
}

void EarlyField::prepareCrossfade (bool jump) noexcept
{
    int reads[2][kBuses] {}; // alternate taps counted apart: neighbours often share a bus
    int longest = 1, shortest = maxDelay;
    for (int k = 0; k < count; ++k)
    {
        Active& a = actives[k];
        longest = std::max ({ longest, a.delayFrom, a.delayTo });
        shortest = std::min ({ shortest, a.delayFrom, a.delayTo });
        if (jump)
            a.rho = (a.delayFrom == a.delayTo && a.gainFrom != 0.0f && a.gainTo != 0.0f) ? 1.0f : 0.0f;
        else
            a.rho = correlationAt (std::abs (a.delayTo - a.delayFrom));
        fadeFrom[k] = a.gainFrom;
        fadeTo[k] = a.gainTo;
        fadeRho2[k] = 2.0 * a.rho;
        fadeMoves[k] = a.delayFrom != a.delayTo ? 1.0 : 0.0;
        reads[k & 1][a.bus] += a.delayFrom != a.delayTo ? 2 : 1;
    }
    for (int k = count; k < kMaxTaps && k % kLawLanes != 0; ++k)
        fadeFrom[k] = fadeTo[k] = fadeRho2[k] = fadeMoves[k] = 0.0;
    fadeLongest = longest;
    fadeShortest = std::min (shortest, longest);

    int next[kBuses];
    readStart[0] = 0;
    for (int b = 0; b < kBuses; ++b)
    {
        next[b] = readStart[b];
        readStart[b + 1] = readStart[b] + reads[0][b] + reads[1][b];
    }
    // Taps come in runs on one bus: each run is placed with its position held in a register.
    for (int k = 0; k < count;)
    {
        const int bus = actives[k].bus;
        int at = next[bus];
        do
        {
            const Active& a = actives[k];
            const auto tap = static_cast<uint16_t> (k);
            if (a.delayFrom == a.delayTo)
                fadeReads[at++] = { a.delayFrom, static_cast<uint16_t> (kSlotBoth + tap), a.channel, 0 };
            else
            {
                fadeReads[at++] = { a.delayFrom, static_cast<uint16_t> (kSlotFrom + tap), a.channel, 0 };
                fadeReads[at++] = { a.delayTo, static_cast<uint16_t> (kSlotTo + tap), a.channel, 0 };
            }
            ++k;
        } while (k < count && actives[k].bus == bus);
        next[bus] = at;
    }
}

void EarlyField::snapToFrame (const Frame& frame) noexcept
{
    count = 0;
    fadeLen = 0;
    setFrame (frame, kStretch, true);
    completeCrossfade();
    for (int b = 0; b < kBuses; ++b)
    {
        lowShelves[b].setCoefficients (lowShelves[b].target);
        highShelves[b].setCoefficients (highShelves[b].target);
        airFilters[b].setCoefficients (airFilters[b].target);
    }
}

/** x, cos(πx/2) and sin(πx/2) at one point of a crossfade. */
struct EarlyField::Progress
{
    double x, cosine, sine;
};

void EarlyField::beginSegment (int figures) noexcept
{
    auto progressAt = [this] (int pos) noexcept {
        const double x = 0.5 - 0.5 * std::cos (kPi * pos / fadeLen);
        return Progress { x, std::cos (kPi * x / 2.0), std::sin (kPi * x / 2.0) };
    };
    // The end of one stretch is the start of the next: each stretch evaluates the law once per
    // tap and keeps the end values for the next one.
    const bool first = fadePos == 0;
    const Progress p0 = first ? progressAt (0) : Progress {};
    const Progress p1 = progressAt (fadePos + kStretch);
    simd::dispatch ([&] (auto target) LUMERAND_SIMD_LAMBDA { evaluateLaw<decltype (target)> (figures, first, p0, p1); });
}

template <typename Target>
LUMERAND_SIMD_INLINE void EarlyField::evaluateLaw (int figures, bool first, const Progress& p0, const Progress& p1) noexcept
{
    // Eight taps per vector where 512-bit vectors are native; the other builds would build such
    // vectors through memory, so they take four.
    using Doubles = std::conditional_t<Target::kWide, simd::D8, simd::D4>;
    using Floats = std::conditional_t<Target::kWide, simd::F8, simd::F4>;
    constexpr int kLanes = static_cast<int> (sizeof (Doubles) / sizeof (double));
    const auto load = [] (const double* p) LUMERAND_SIMD_LAMBDA { return simd::load<Doubles> (p); };
    // The pairs of gains (at delayFrom, at delayTo) of kLanes taps at one point of the crossfade.
    // Every lane evaluates each case of the law and keeps its own: a leaving tap follows the
    // cosine, an arriving one the sine, a staying one the straight line, and a moving one the
    // straight line rescaled so that the power lies on the straight line between the two powers,
    // whatever the two delayed signals have in common. The rescaling (a division and a square
    // root) is found for all taps first, and the cases are sorted out afterwards.
    auto linesAt = [] (Doubles from, Doubles to, const Progress& p, Doubles& linA, Doubles& linB) LUMERAND_SIMD_LAMBDA {
        const Doubles x = Doubles {} + p.x;
        linA = (1.0 - x) * from;
        linB = x * to;
    };
    auto scalesAt = [this, &linesAt, &load] (const Progress& p, double* scales) LUMERAND_SIMD_LAMBDA {
        // Whole vectors: the inputs are padded with silent taps.
        const int taps = (count + kLawLanes - 1) / kLawLanes * kLawLanes;
        for (int k = 0; k < taps; k += kLanes)
        {
            const Doubles from = load (fadeFrom + k), to = load (fadeTo + k), rho2 = load (fadeRho2 + k);
            Doubles linA, linB;
            linesAt (from, to, p, linA, linB);
            const Doubles power = linA * from + linB * to;
            const Doubles q = linA * linA + linB * linB + rho2 * linA * linB;
            const Doubles ratio = q <= 1e-30 ? Doubles {} : power / q;
            simd::store (scales + k, simd::sqrt (ratio));
        }
    };
    auto pairsAt = [&linesAt] (Doubles from, Doubles to, Doubles moves, Doubles scale, const Progress& p, Doubles& ga,
                               Doubles& gb) LUMERAND_SIMD_LAMBDA {
        const Doubles zero {};
        Doubles linA, linB;
        linesAt (from, to, p, linA, linB);
        const Doubles bothA = moves != 0.0 ? linA * scale : linA;
        const Doubles bothB = moves != 0.0 ? linB * scale : linB;
        ga = to == 0.0 ? from * p.cosine : (from == 0.0 ? zero : bothA);
        gb = to == 0.0 ? zero : (from == 0.0 ? to * p.sine : bothB);
    };

    // The first stretch's factors at its start borrow nextA: each group of taps reads its own
    // before it overwrites them.
    if (first)
        scalesAt (p0, nextA);
    scalesAt (p1, fadeScale);
    for (int k = 0; k < count; k += kLanes)
    {
        const Doubles from = load (fadeFrom + k), to = load (fadeTo + k), moves = load (fadeMoves + k);
        Doubles a0, b0, a1, b1;
        if (first)
            pairsAt (from, to, moves, load (nextA + k), p0, a0, b0);
        else
        {
            a0 = load (nextA + k);
            b0 = load (nextB + k);
        }
        pairsAt (from, to, moves, load (fadeScale + k), p1, a1, b1);
        simd::store (nextA + k, a1);
        simd::store (nextB + k, b1);
        const Floats gainA = __builtin_convertvector (a0, Floats), gainB = __builtin_convertvector (b0, Floats);
        const Floats stepA = __builtin_convertvector ((a1 - a0) / static_cast<double> (kStretch), Floats);
        const Floats stepB = __builtin_convertvector ((b1 - b0) / static_cast<double> (kStretch), Floats);
        float* fig = stretchFigures[figures];
        storeSideBySide (fig + 2 * (kSlotFrom + k), gainA, stepA);
        storeSideBySide (fig + 2 * (kSlotTo + k), gainB, stepB);
        storeSideBySide (fig + 2 * (kSlotBoth + k), gainA + gainB, stepA + stepB);
    }
}

void EarlyField::publishFigures() noexcept
{
    // The live list shows the current stretch's gains and steps. Rendering takes them from the
    // figures, so the list is brought up to date only where it can be looked at: when a call
    // returns, and before a split stretch moves its gains on.
    const float* figures = stretchFigures[0];
    for (int t = 0; t < count; ++t)
    {
        Active& a = actives[t];
        a.gainA = figures[2 * (kSlotFrom + t)];
        a.stepA = figures[2 * (kSlotFrom + t) + 1];
        a.gainB = figures[2 * (kSlotTo + t)];
        a.stepB = figures[2 * (kSlotTo + t) + 1];
    }
}

void EarlyField::completeCrossfade() noexcept
{
    int kept = 0;
    for (int k = 0; k < count; ++k)
    {
        Active a = actives[k];
        if (a.gainTo == 0.0f)
            continue;
        a.delayFrom = a.delayTo;
        a.gainFrom = a.gainTo;
        a.gainA = a.gainTo;
        a.gainB = a.stepA = a.stepB = 0.0f;
        actives[kept++] = a;
    }
    count = kept;
    fadeLen = 0;
    fadePos = 0;
}

inline int EarlyField::readPosition (int start, int k, int delay) const noexcept
{
    // start < histLength, k < block and 1 <= delay <= maxDelay < histLength − block: one fold.
    // Which way it folds varies from tap to tap without a pattern, so no branches.
    int pos = start + k - delay;
    pos += (pos >> 31) & histLength;
    const int over = pos - histLength;
    return over >= 0 ? over : pos;
}

/** A slot's gain and step, with whether the read adds anything: gain != 0 || step != 0 (a NaN
    counts as non-zero), tested on the bits without the signs. */
struct ReadFigures
{
    float gain, step;
    bool audible;
};

/** Whether a gain and step side by side at p add anything (see ReadFigures). */
LUMERAND_SIMD_INLINE bool audibleAt (const float* p) noexcept
{
    uint64_t bits;
    std::memcpy (&bits, p, sizeof bits);
    return (bits & 0x7fffffff7fffffffu) != 0;
}

LUMERAND_SIMD_INLINE ReadFigures readFigures (const float* p) noexcept { return { p[0], p[1], audibleAt (p) }; }

LUMERAND_SIMD_INLINE void EarlyField::renderWholeStretch (int start, int k) noexcept
{
    // A whole stretch is four vectors per bus, kept in registers while the bus's reads are
    // added. The taps' gains need no update: the next stretch's start, or the end of the
    // crossfade, sets them.
    const F8 ramp0 { 0, 1, 2, 3, 4, 5, 6, 7 };
    const F8 ramp1 = ramp0 + 8.0f, ramp2 = ramp0 + 16.0f, ramp3 = ramp0 + 24.0f;
    for (int bus = 0; bus < kBuses; ++bus)
    {
        float* out = busBuffer[bus].get() + k;
        F8 o0 = simd::load<F8> (out), o1 = simd::load<F8> (out + 8), o2 = simd::load<F8> (out + 16), o3 = simd::load<F8> (out + 24);
        for (int r = readStart[bus]; r < readStart[bus + 1]; ++r)
        {
            const float* fig = stretchFigures[0] + 2 * fadeReads[r].slot;
            const float* src = readSource[r];
            if (src != nullptr && audibleAt (fig))
            {
                src += k;
                o0 += (fig[0] + fig[1] * ramp0) * simd::load<F8> (src);
                o1 += (fig[0] + fig[1] * ramp1) * simd::load<F8> (src + 8);
                o2 += (fig[0] + fig[1] * ramp2) * simd::load<F8> (src + 16);
                o3 += (fig[0] + fig[1] * ramp3) * simd::load<F8> (src + 24);
            }
            else if (audibleAt (fig))
            {
                const FadeRead read = fadeReads[r];
                simd::store (out, o0), simd::store (out + 8, o1), simd::store (out + 16, o2), simd::store (out + 24, o3);
                addRamp (out, history[read.channel].get(), histLength, readPosition (start, k, read.delay), kStretch, fig[0],
                         fig[1], 0);
                o0 = simd::load<F8> (out), o1 = simd::load<F8> (out + 8), o2 = simd::load<F8> (out + 16), o3 = simd::load<F8> (out + 24);
            }
        }
        simd::store (out, o0), simd::store (out + 8, o1), simd::store (out + 16, o2), simd::store (out + 24, o3);
    }
}

LUMERAND_SIMD_INLINE void EarlyField::renderTwoStretches (int start, int k) noexcept
{
    // As renderWholeStretch, for two stretches side by side (the first with figures [0], the
    // second with [1]): each read is looked up once for both, and eight vectors per bus give the
    // additions more to overlap.
    const F8 ramp0 { 0, 1, 2, 3, 4, 5, 6, 7 };
    const F8 ramp1 = ramp0 + 8.0f, ramp2 = ramp0 + 16.0f, ramp3 = ramp0 + 24.0f;
    constexpr int kNext = 2 * kSlots; // from a slot's figures in [0] to its figures in [1]
    for (int bus = 0; bus < kBuses; ++bus)
    {
        float* out = busBuffer[bus].get() + k;
        F8 o[8];
        for (int v = 0; v < 8; ++v)
            o[v] = simd::load<F8> (out + 8 * v);
        for (int r = readStart[bus]; r < readStart[bus + 1]; ++r)
        {
            const float* fig = stretchFigures[0] + 2 * fadeReads[r].slot;
            const float* src = readSource[r];
            if ((int) (src != nullptr) & (int) audibleAt (fig) & (int) audibleAt (fig + kNext))
            {
                src += k;
                const float g = fig[0], s = fig[1], h = fig[kNext], t = fig[kNext + 1];
                o[0] += (g + s * ramp0) * simd::load<F8> (src);
                o[1] += (g + s * ramp1) * simd::load<F8> (src + 8);
                o[2] += (g + s * ramp2) * simd::load<F8> (src + 16);
                o[3] += (g + s * ramp3) * simd::load<F8> (src + 24);
                o[4] += (h + t * ramp0) * simd::load<F8> (src + 32);
                o[5] += (h + t * ramp1) * simd::load<F8> (src + 40);
                o[6] += (h + t * ramp2) * simd::load<F8> (src + 48);
                o[7] += (h + t * ramp3) * simd::load<F8> (src + 56);
            }
            else
            {
                const FadeRead read = fadeReads[r];
                const float* ring = history[read.channel].get();
                for (int v = 0; v < 8; ++v)
                    simd::store (out + 8 * v, o[v]);
                if (audibleAt (fig))
                    addRamp (out, ring, histLength, readPosition (start, k, read.delay), kStretch, fig[0], fig[1], 0);
                if (audibleAt (fig + kNext))
                    addRamp (out + kStretch, ring, histLength, readPosition (start, k + kStretch, read.delay), kStretch,
                             fig[kNext], fig[kNext + 1], 0);
                for (int v = 0; v < 8; ++v)
                    o[v] = simd::load<F8> (out + 8 * v);
            }
        }
        for (int v = 0; v < 8; ++v)
            simd::store (out + 8 * v, o[v]);
    }
}

void EarlyField::renderPartialStretch (int start, int k, int offset, int stretch) noexcept
{
    const float* figures = stretchFigures[0];
    for (int bus = 0; bus < kBuses; ++bus)
    {
        float* out = busBuffer[bus].get() + k;
        for (int r = readStart[bus]; r < readStart[bus + 1]; ++r)
        {
            const FadeRead read = fadeReads[r];
            const ReadFigures f = readFigures (figures + 2 * read.slot);
            if (f.audible)
                addRamp (out, history[read.channel].get(), histLength, readPosition (start, k, read.delay), stretch, f.gain,
                         f.step, offset);
        }
    }
    // A stretch split across calls leaves each tap's gains where this part of it ended.
    publishFigures();
    const auto end = static_cast<float> (offset + stretch);
    for (int t = 0; t < count; ++t)
    {
        actives[t].gainA = figures[2 * (kSlotFrom + t)] + figures[2 * (kSlotFrom + t) + 1] * end;
        actives[t].gainB = figures[2 * (kSlotTo + t)] + figures[2 * (kSlotTo + t) + 1] * end;
    }
}

void EarlyField::locateFadeReads (int start, int n) noexcept
{
    // Most reads lie in one piece of the ring for the whole chunk: their place is found once
    // here instead of once per stretch.
    const float* const rings[2] = { history[0].get(), history[1].get() };
    for (int r = 0; r < readStart[kBuses]; ++r)
    {
        const int pos = readPosition (start, 0, fadeReads[r].delay);
        readSource[r] = pos + n <= histLength ? rings[fadeReads[r].channel] + pos : nullptr;
    }
}

void EarlyField::fetchFadeHistory (int start, int n, int channels) const noexcept
{
    // A crossfade reads a window per tap per stretch, all over a history that, with many tracks
    // playing, is rarely in the cache. The span those windows cover is requested in one
    // sequential sweep first, which the memory system serves far faster than the scattered
    // misses of the reads themselves.
    const int first = readPosition (start, 0, fadeLongest);
    const int length = std::min (fadeLongest - fadeShortest + n, histLength);
    for (int c = 0; c < channels; ++c)
    {
        const float* ring = history[c].get();
        for (int i = 0; i < length; i += 16)
        {
            const int pos = first + i < histLength ? first + i : first + i - histLength;
            __builtin_prefetch (ring + pos, 0, 2);
        }
    }
}

void EarlyField::renderSettled (int start, int from, int to) noexcept
{
    // Taps are gathered per bus and added eight at a time: one pass over the bus buffer per
    // eight taps instead of one per tap. Each bus still receives its taps in list order, one
    // addition after another, so the sums are those of adding tap by tap.
    const int n = to - from;
    SettledTap pending[kBuses][kTapGroup];
    int pendingCount[kBuses] {};
    for (int k = 0; k < count; ++k)
    {
        const Active& a = actives[k];
        if (a.gainA == 0.0f)
            continue;
        const int bus = a.bus;
        pending[bus][pendingCount[bus]++] = { history[a.channel].get(), readPosition (start, from, a.delayFrom), a.gainA };
        if (pendingCount[bus] == kTapGroup)
        {
            simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA { addTaps (busBuffer[bus].get() + from, pending[bus], kTapGroup, n); });
            pendingCount[bus] = 0;
        }
    }
    for (int bus = 0; bus < kBuses; ++bus)
        if (pendingCount[bus] > 0)
            simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA {
                addTaps (busBuffer[bus].get() + from, pending[bus], pendingCount[bus], n);
            });
}

LUMERAND_SIMD_INLINE void EarlyField::addEight (float* __restrict o, const SettledTap* taps, int run) noexcept
{
    const float* __restrict s0 = taps[0].ring + taps[0].pos;
    const float* __restrict s1 = taps[1].ring + taps[1].pos;
    const float* __restrict s2 = taps[2].ring + taps[2].pos;
    const float* __restrict s3 = taps[3].ring + taps[3].pos;
    const float* __restrict s4 = taps[4].ring + taps[4].pos;
    const float* __restrict s5 = taps[5].ring + taps[5].pos;
    const float* __restrict s6 = taps[6].ring + taps[6].pos;
    const float* __restrict s7 = taps[7].ring + taps[7].pos;
    const float g0 = taps[0].gain, g1 = taps[1].gain, g2 = taps[2].gain, g3 = taps[3].gain;
    const float g4 = taps[4].gain, g5 = taps[5].gain, g6 = taps[6].gain, g7 = taps[7].gain;
    for (int j = 0; j < run; ++j)
        o[j] = (((((((o[j] + g0 * s0[j]) + g1 * s1[j]) + g2 * s2[j]) + g3 * s3[j]) + g4 * s4[j]) + g5 * s5[j]) + g6 * s6[j])
               + g7 * s7[j];
}

LUMERAND_SIMD_INLINE void EarlyField::addFew (float* __restrict o, const SettledTap* taps, int tapCount, int run) noexcept
{
    const float* __restrict s0 = taps[0].ring + taps[0].pos;
    const float g0 = taps[0].gain;
    switch (tapCount)
    {
        case 4:
        {
            const float* __restrict s1 = taps[1].ring + taps[1].pos;
            const float* __restrict s2 = taps[2].ring + taps[2].pos;
            const float* __restrict s3 = taps[3].ring + taps[3].pos;
            const float g1 = taps[1].gain, g2 = taps[2].gain, g3 = taps[3].gain;
            for (int j = 0; j < run; ++j)
                o[j] = (((o[j] + g0 * s0[j]) + g1 * s1[j]) + g2 * s2[j]) + g3 * s3[j];
            break;
        }
        case 3:
        {
            const float* __restrict s1 = taps[1].ring + taps[1].pos;
            const float* __restrict s2 = taps[2].ring + taps[2].pos;
            const float g1 = taps[1].gain, g2 = taps[2].gain;
            for (int j = 0; j < run; ++j)
                o[j] = ((o[j] + g0 * s0[j]) + g1 * s1[j]) + g2 * s2[j];
            break;
        }
        case 2:
        {
            const float* __restrict s1 = taps[1].ring + taps[1].pos;
            const float g1 = taps[1].gain;
            for (int j = 0; j < run; ++j)
                o[j] = (o[j] + g0 * s0[j]) + g1 * s1[j];
            break;
        }
        default:
            for (int j = 0; j < run; ++j)
                o[j] += g0 * s0[j];
            break;
    }
}

LUMERAND_SIMD_INLINE void EarlyField::addTaps (float* __restrict out, SettledTap* taps, int tapCount, int n) const noexcept
{
    for (int done = 0; done < n;)
    {
        // A run in which no tap's read wraps round the ring.
        int run = n - done;
        for (int t = 0; t < tapCount; ++t)
            run = std::min (run, histLength - taps[t].pos);
        float* __restrict o = out + done;
        if (tapCount > 4)
        {
            // Eight taps in one pass; a smaller remainder goes as four, then the rest.
            if (tapCount == 8)
                addEight (o, taps, run);
            else
            {
                addFew (o, taps, 4, run);
                addFew (o, taps + 4, tapCount - 4, run);
            }
        }
        else
            addFew (o, taps, tapCount, run);
        for (int t = 0; t < tapCount; ++t)
        {
            taps[t].pos += run;
            if (taps[t].pos >= histLength)
                taps[t].pos -= histLength;
        }
        done += run;
    }
}

void EarlyField::render (const float* send0, const float* send1, float* roomL, float* roomR, int n) noexcept
{
    if (histLength == 0 || send0 == nullptr)
        return;
    for (int done = 0; done < n;)
    {
        const int chunk = std::min (n - done, block);
        simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA {
            renderChunk (send0 + done, send1 != nullptr ? send1 + done : nullptr, roomL + done, roomR + done, chunk);
        });
        done += chunk;
    }
}

LUMERAND_SIMD_INLINE void EarlyField::renderChunk (const float* send0, const float* send1, float* roomL, float* roomR, int n) noexcept
{
    // A mono source leaves the second history alone; whatever it held would replay through the
    // second channel's taps once the source turns stereo, so it is emptied on every change.
    const int channels = send1 != nullptr ? 2 : 1;
    if (channels != historyChannels)
    {
        if (historyChannels != 0)
            std::fill_n (history[1].get(), histLength, 0.0f);
        historyChannels = channels;
    }

    const int start = historyPos;
    writeRing (history[0].get(), histLength, start, send0, n);
    if (send1 != nullptr)
        writeRing (history[1].get(), histLength, start, send1, n);
    historyPos = start + n >= histLength ? start + n - histLength : start + n;

    for (auto& b : busBuffer)
        std::fill_n (b.get(), n, 0.0f);

    if (fadeLen > 0)
    {
        fetchFadeHistory (start, n, channels);
        locateFadeReads (start, n);
    }

    int k = 0;
    while (k < n && fadeLen > 0)
    {
        const int offset = fadePos % kStretch;
        if (offset == 0 && n - k >= 2 * kStretch && fadeLen - fadePos >= 2 * kStretch)
        {
            // The second stretch's figures are those its start would get after the first.
            fadePos += kStretch;
            beginSegment (1);
            renderTwoStretches (start, k);
            fadePos += kStretch;
            k += 2 * kStretch;
            if (fadePos >= fadeLen)
                completeCrossfade();
            else
                beginSegment();
            continue;
        }
        const int stretch = std::min (kStretch - offset, n - k);
        if (offset == 0 && stretch == kStretch)
            renderWholeStretch (start, k);
        else
            renderPartialStretch (start, k, offset, stretch);
        fadePos += stretch;
        k += stretch;
        if (fadePos >= fadeLen)
            completeCrossfade();
        else if (fadePos % kStretch == 0)
            beginSegment();
    }
    if (fadeLen > 0 && fadePos % kStretch == 0)
        publishFigures();
    if (k < n)
        renderSettled (start, k, n);

    processBuses (roomL, roomR, n);
}

void EarlyField::processBuses (float* roomL, float* roomR, int n) noexcept
{
    bool gliding = false, exact = false;
    for (int b = 0; b < kBuses; ++b)
    {
        gliding = gliding || lowShelves[b].gliding() || highShelves[b].gliding() || airFilters[b].gliding();
        exact = exact || lowShelves[b].exact || highShelves[b].exact || airFilters[b].exact;
    }
    if (! gliding)
        simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA { processSteadyBuses (roomL, roomR, n); });
    else if (! exact)
        simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA { processGlidingBuses (roomL, roomR, n); });
    else
        processExactGlidingBuses (roomL, roomR, n);
}

void EarlyField::processExactGlidingBuses (float* roomL, float* roomR, int n) noexcept
{
    // Glides interpolated in double precision are rare (rates above 96 kHz): bus by bus through
    // the filters' own code.
    for (int i = 0; i < n; ++i)
    {
        float sum[2] = { 0.0f, 0.0f };
        for (int b = 0; b < kBuses; ++b)
        {
            float x = busBuffer[b][i];
            x = lowShelves[b].process (x);
            x = highShelves[b].process (x);
            x = airFilters[b].process (x);
            x = allpasses[b][0].process (x);
            x = allpasses[b][1].process (x);
            sum[b / 3] += x;
        }
        roomL[i] += sum[0];
        roomR[i] += sum[1];
    }
}

void EarlyField::sortTaps (Frame& frame) noexcept
{
    // Keys are unique and fit in 16 bits: two counting passes over their bytes order them in
    // linear time. The passes sort (key, index) pairs; the taps then move once.
    const int n = std::clamp (frame.count, 0, kMaxTaps);
    EarlyTap* taps = frame.taps;
    uint32_t allKeys = 0;
    bool sorted = true;
    for (int i = 0; i < n; ++i)
    {
        allKeys |= taps[i].key;
        sorted = sorted && (i == 0 || taps[i - 1].key < taps[i].key);
    }
    if (sorted)
        return;
    if (allKeys > 0xffffu)
    {
        std::sort (taps, taps + n, [] (const EarlyTap& a, const EarlyTap& b) { return a.key < b.key; });
        return;
    }

    Frame::SortScratch& work = frame.sortScratch;
    EarlyTap* ordered = work.ordered;

    // The image sources emit their taps as a walk through the reflection paths: each channel's
    // taps on one bus (one microphone, one order) come in ascending key order, and each such run
    // holds keys all below those of the next channel-and-bus run. If the frame is made of such
    // runs, one pass that deals the taps out to their runs orders it; the runs are checked, not
    // assumed, so any frame still ends up sorted.
    {
        constexpr int kRuns = 2 * kBuses;
        uint32_t firstKey[kRuns] {}, lastKey[kRuns] {};
        int runLength[kRuns] {};
        int i = 0;
        for (; i < n; ++i)
        {
            const EarlyTap& t = taps[i];
            if (t.bus >= kBuses || t.channel > 1)
                break;
            const int run = t.channel * kBuses + t.bus;
            if (runLength[run] == 0)
                firstKey[run] = t.key;
            else if (t.key <= lastKey[run])
                break;
            lastKey[run] = t.key;
            ++runLength[run];
        }
        bool runsInOrder = i == n;
        int place[kRuns];
        int placed = 0;
        uint32_t below = 0; // every key of the runs so far is below this
        for (int run = 0; run < kRuns && runsInOrder; ++run)
        {
            place[run] = placed;
            if (runLength[run] == 0)
                continue;
            runsInOrder = placed == 0 || firstKey[run] >= below;
            below = lastKey[run] + 1;
            placed += runLength[run];
        }
        if (runsInOrder)
        {
            for (int k = 0; k < n; ++k)
                ordered[place[taps[k].channel * kBuses + taps[k].bus]++] = taps[k];
            std::copy (ordered, ordered + n, taps);
            return;
        }
    }

    // Otherwise two counting passes over the keys' bytes. Neighbouring taps often share a high
    // byte: counting alternate taps into two tables keeps consecutive increments off the same
    // counter.
    uint32_t* pairs = work.pairs;
    uint32_t* scratch = work.passed;
    auto& low = work.low;
    auto& high = work.high;
    std::memset (low, 0, sizeof low);
    std::memset (high, 0, sizeof high);
    for (int i = 0; i < n; ++i)
    {
        const uint32_t key = taps[i].key;
        ++low[i & 1][key & 0xffu];
        ++high[i & 1][key >> 8];
        pairs[i] = (key << 16) | static_cast<uint32_t> (i);
    }
    // Each table becomes the first place of its digit.
    uint16_t lowSum = 0, highSum = 0;
    for (int d = 0; d < 256; ++d)
    {
        const uint16_t l = static_cast<uint16_t> (low[0][d] + low[1][d]);
        const uint16_t h = static_cast<uint16_t> (high[0][d] + high[1][d]);
        low[0][d] = lowSum;
        high[0][d] = highSum;
        lowSum = static_cast<uint16_t> (lowSum + l);
        highSum = static_cast<uint16_t> (highSum + h);
    }
    for (int i = 0; i < n; ++i)
        scratch[low[0][(pairs[i] >> 16) & 0xffu]++] = pairs[i];
    for (int i = 0; i < n; ++i)
        pairs[high[0][scratch[i] >> 24]++] = scratch[i];

    // pairs[r] names the tap that belongs at r: gathered into a copy, then moved back.
    for (int r = 0; r < n; ++r)
        ordered[r] = taps[pairs[r] & 0xffffu];
    std::copy (ordered, ordered + n, taps);
}

LUMERAND_SIMD_INLINE void EarlyField::processSteadyBuses (float* __restrict roomL, float* __restrict roomR, int n) noexcept
{
    // Steady coefficients: the six recursions run as lanes of one vector. Eight samples of the
    // six bus buffers are turned round in registers into eight vectors of one sample each, and
    // the results turned back into eight samples per bus.
    BusLanes lanes = loadBusLanes();
    const float* in[kBuses];
    for (int b = 0; b < kBuses; ++b)
        in[b] = busBuffer[b].get();
    runBusLanes<false> (in, roomL, roomR, n, [&lanes] (const F8& u) LUMERAND_SIMD_LAMBDA {
        return lanes.process (u);
    });
    storeBusLanes (lanes, n);
}

LUMERAND_SIMD_INLINE void EarlyField::processGlidingBuses (float* __restrict roomL, float* __restrict roomR, int n) noexcept
{
    // As processSteadyBuses, with every coefficient stepped per sample before it filters, lane by
    // lane as each filter's own glide steps it.
    BusLanes lanes = loadBusLanes();
    GlideLanes<F8, 5> lowGlide, highGlide;
    GlideLanes<F8, 2> airGlide;
    for (int b = 0; b < kBuses; ++b)
    {
        lowGlide.putLane (b, lowShelves[b]);
        highGlide.putLane (b, highShelves[b]);
        airGlide.putLane (b, airFilters[b]);
    }

    // Until the first glide ends, every gliding coefficient just takes its increment: the
    // whole eight-sample groups before that run without the end-of-glide bookkeeping.
    const int plain = std::clamp (std::min ({ lowGlide.stepsBeforeAnEnd(), highGlide.stepsBeforeAnEnd(), airGlide.stepsBeforeAnEnd() }),
                                  0, n)
                      / 8 * 8;
    lowGlide.startRun();
    highGlide.startRun();
    airGlide.startRun();
    const float* in[kBuses];
    for (int b = 0; b < kBuses; ++b)
        in[b] = busBuffer[b].get();
    runBusLanes<true> (in, roomL, roomR, plain, [&] (const F8& u) LUMERAND_SIMD_LAMBDA {
        lowGlide.step (lanes.low);
        highGlide.step (lanes.high);
        airGlide.step (lanes.air);
        return lanes.process (u);
    });
    lowGlide.consume (plain);
    highGlide.consume (plain);
    airGlide.consume (plain);

    for (int b = 0; b < kBuses; ++b)
        in[b] += plain;
    runBusLanes<true> (in, roomL + plain, roomR + plain, n - plain, [&] (const F8& u) LUMERAND_SIMD_LAMBDA {
        lowGlide.advance (lanes.low);
        highGlide.advance (lanes.high);
        airGlide.advance (lanes.air);
        return lanes.process (u);
    });

    for (int b = 0; b < kBuses; ++b)
    {
        takeCoefficients (lanes.low, b, lowShelves[b]);
        takeCoefficients (lanes.high, b, highShelves[b]);
        takeCoefficients (lanes.air, b, airFilters[b]);
        lowShelves[b].remaining = lowGlide.remaining[b];
        highShelves[b].remaining = highGlide.remaining[b];
        airFilters[b].remaining = airGlide.remaining[b];
    }
    storeBusLanes (lanes, n);
}

LUMERAND_SIMD_INLINE EarlyField::BusLanes EarlyField::loadBusLanes() const noexcept
{
    BusLanes l {};
    for (int b = 0; b < kBuses; ++b)
    {
        putLane (l.low, b, lowShelves[b]);
        putLane (l.high, b, highShelves[b]);
        putLane (l.air, b, airFilters[b]);
        const AllpassStage& s1 = allpasses[b][0];
        const AllpassStage& s2 = allpasses[b][1];
        l.ap1Last[b] = s1.buffer[static_cast<uint32_t> (s1.writeIndex - s1.delay + 1) & s1.mask];
        l.ap2Last[b] = s2.buffer[static_cast<uint32_t> (s2.writeIndex - s2.delay + 1) & s2.mask];
        l.ap1Gain[b] = s1.gain;
        l.ap2Gain[b] = s2.gain;
    }
    return l;
}

LUMERAND_SIMD_INLINE void EarlyField::storeBusLanes (const BusLanes& l, int n) noexcept
{
    for (int b = 0; b < kBuses; ++b)
    {
        takeMemory (l.low, b, lowShelves[b]);
        takeMemory (l.high, b, highShelves[b]);
        takeMemory (l.air, b, airFilters[b]);
        for (int k = 0; k < 2; ++k)
        {
            AllpassStage& ap = allpasses[b][k];
            ap.writeIndex = static_cast<int32_t> (static_cast<uint32_t> (ap.writeIndex + n) & ap.mask);
            ap.buffer[ap.writeIndex] = k == 0 ? l.ap1Last[b] : l.ap2Last[b];
        }
    }
}
} // namespace lumerand::dsp
