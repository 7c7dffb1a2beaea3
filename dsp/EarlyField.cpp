#include "dsp/EarlyField.h"
#include "dsp/Constants.h"

#include "dsp/FilterDesign.h"
#include "dsp/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

// The tap and bus loops are built twice (see WideVectors.h). Neither build contracts multiplies
// and adds, so both give the same samples.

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
} // namespace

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

float EarlyField::correlationAt (int difference) const noexcept
{
    return rho != nullptr && difference < kRhoSize ? rho[difference] : 0.0f;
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

    for (int k = 0; k < count; ++k)
    {
        Active& a = actives[k];
        if (jump)
            a.rho = (a.delayFrom == a.delayTo && a.gainFrom != 0.0f && a.gainTo != 0.0f) ? 1.0f : 0.0f;
        else
            a.rho = correlationAt (std::abs (a.delayTo - a.delayFrom));
    }

    fadeLen = length;
    fadePos = 0;
    beginSegment();
    return true;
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

void EarlyField::beginSegment() noexcept
{
    struct Progress
    {
        double x, cosine, sine; // x, cos(πx/2), sin(πx/2)
    };
    auto progressAt = [this] (int pos) noexcept {
        const double x = 0.5 - 0.5 * std::cos (kPi * pos / fadeLen);
        return Progress { x, std::cos (kPi * x / 2.0), std::sin (kPi * x / 2.0) };
    };
    // The pair of gains (at delayFrom, at delayTo) at one point of the crossfade.
    auto pairAt = [] (const Active& a, const Progress& p, double& ga, double& gb) noexcept {
        const double from = a.gainFrom, to = a.gainTo;
        if (a.gainTo == 0.0f)
        {
            ga = from * p.cosine;
            gb = 0.0;
        }
        else if (a.gainFrom == 0.0f)
        {
            ga = 0.0;
            gb = to * p.sine;
        }
        else
        {
            ga = (1.0 - p.x) * from;
            gb = p.x * to;
            if (a.delayFrom != a.delayTo)
            {
                // Keep the power on the straight line between the two powers, whatever the two
                // delayed signals have in common.
                const double power = (1.0 - p.x) * from * from + p.x * to * to;
                const double q = ga * ga + gb * gb + 2.0 * a.rho * ga * gb;
                const double scale = q <= 1e-30 ? 0.0 : std::sqrt (power / q);
                ga *= scale;
                gb *= scale;
            }
        }
    };

    // The end of one stretch is the start of the next: each stretch evaluates the law once per
    // tap and keeps the end values for the next one.
    const bool first = fadePos == 0;
    const Progress p0 = first ? progressAt (0) : Progress {};
    const Progress p1 = progressAt (fadePos + kStretch);
    for (int k = 0; k < count; ++k)
    {
        Active& a = actives[k];
        double a0 = nextA[k], b0 = nextB[k], a1, b1;
        if (first)
            pairAt (a, p0, a0, b0);
        pairAt (a, p1, a1, b1);
        nextA[k] = a1;
        nextB[k] = b1;
        a.gainA = stretchA[k] = static_cast<float> (a0);
        a.gainB = stretchB[k] = static_cast<float> (b0);
        a.stepA = static_cast<float> ((a1 - a0) / kStretch);
        a.stepB = static_cast<float> ((b1 - b0) / kStretch);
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
    int pos = start + k - delay;
    if (pos < 0)
        pos += histLength;
    else if (pos >= histLength)
        pos -= histLength;
    return pos;
}

void EarlyField::renderSettled (int start, int from, int to) noexcept
{
    // Taps are gathered per bus and added four at a time: one pass over the bus buffer per four
    // taps instead of one per tap. Each bus still receives its taps in list order, one addition
    // after another, so the sums are those of adding tap by tap.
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
            addTaps (busBuffer[bus].get() + from, pending[bus], kTapGroup, n);
            pendingCount[bus] = 0;
        }
    }
    for (int bus = 0; bus < kBuses; ++bus)
        if (pendingCount[bus] > 0)
            addTaps (busBuffer[bus].get() + from, pending[bus], pendingCount[bus], n);
}

LUMERAND_WIDE_VECTORS void EarlyField::addTaps (float* __restrict out, SettledTap* taps, int tapCount, int n) const noexcept
{
    for (int done = 0; done < n;)
    {
        // A run in which no tap's read wraps round the ring.
        int run = n - done;
        for (int t = 0; t < tapCount; ++t)
            run = std::min (run, histLength - taps[t].pos);
        float* __restrict o = out + done;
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
        renderChunk (send0 + done, send1 != nullptr ? send1 + done : nullptr, roomL + done, roomR + done, chunk);
        done += chunk;
    }
}

LUMERAND_WIDE_VECTORS void EarlyField::renderChunk (const float* send0, const float* send1, float* roomL, float* roomR, int n) noexcept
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

    int k = 0;
    while (k < n && fadeLen > 0)
    {
        const int offset = fadePos % kStretch;
        const int stretch = std::min (kStretch - offset, n - k);
        for (int t = 0; t < count; ++t)
        {
            Active& a = actives[t];
            float* out = busBuffer[a.bus].get() + k;
            const float* ring = history[a.channel].get();
            const float gainA = stretchA[t], gainB = stretchB[t];
            if (a.delayFrom == a.delayTo)
            {
                // Both gains read the same sample: one pass with their sum.
                const float g = gainA + gainB, step = a.stepA + a.stepB;
                if (g != 0.0f || step != 0.0f)
                    addRamp (out, ring, histLength, readPosition (start, k, a.delayFrom), stretch, g, step, offset);
            }
            else
            {
                if (gainA != 0.0f || a.stepA != 0.0f)
                    addRamp (out, ring, histLength, readPosition (start, k, a.delayFrom), stretch, gainA, a.stepA, offset);
                if (gainB != 0.0f || a.stepB != 0.0f)
                    addRamp (out, ring, histLength, readPosition (start, k, a.delayTo), stretch, gainB, a.stepB, offset);
            }
            a.gainA = gainA + a.stepA * static_cast<float> (offset + stretch);
            a.gainB = gainB + a.stepB * static_cast<float> (offset + stretch);
        }
        fadePos += stretch;
        k += stretch;
        if (fadePos >= fadeLen)
            completeCrossfade();
        else if (fadePos % kStretch == 0)
            beginSegment();
    }
    if (k < n)
        renderSettled (start, k, n);

    processBuses (roomL, roomR, n);
}

void EarlyField::processBuses (float* roomL, float* roomR, int n) noexcept
{
    // The six buses run side by side, sample by sample: their recursions are independent, so
    // the processor overlaps them instead of waiting on one filter's feedback at a time.
    bool gliding = false;
    for (int b = 0; b < kBuses; ++b)
        gliding = gliding || lowShelves[b].gliding() || highShelves[b].gliding() || airFilters[b].gliding();
    if (! gliding)
    {
        processSteadyBuses (roomL, roomR, n);
        return;
    }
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
    const int n = std::clamp (frame.count, 0, kMaxTaps);
    std::sort (frame.taps, frame.taps + n, [] (const EarlyTap& a, const EarlyTap& b) { return a.key < b.key; });
}

LUMERAND_WIDE_VECTORS void EarlyField::processSteadyBuses (float* __restrict roomL, float* __restrict roomR, int n) noexcept
{
    // Steady coefficients: every coefficient and state lives in local arrays for the whole
    // segment, laid out bus by bus (padded to eight lanes with silent buses) so the compiler can
    // run the six recursions as vectors instead of one after another.
    constexpr int kLanes = 8;
    alignas (32) float lb0[kLanes] {}, lb1[kLanes] {}, lb2[kLanes] {}, la1[kLanes] {}, la2[kLanes] {};
    alignas (32) float ls1[kLanes] {}, ls2[kLanes] {};
    alignas (32) float hb0[kLanes] {}, hb1[kLanes] {}, hb2[kLanes] {}, ha1[kLanes] {}, ha2[kLanes] {};
    alignas (32) float hs1[kLanes] {}, hs2[kLanes] {};
    alignas (32) float pole[kLanes] {}, gain[kLanes] {}, y1[kLanes] {};
    alignas (32) float ap1Last[kLanes] {}, ap1Gain[kLanes] {}, ap2Last[kLanes] {}, ap2Gain[kLanes] {};
    alignas (32) float x[kLanes] {};
    for (int b = 0; b < kBuses; ++b)
    {
        const RampedBiquad& lo = lowShelves[b];
        const RampedBiquad& hi = highShelves[b];
        lb0[b] = lo.b0, lb1[b] = lo.b1, lb2[b] = lo.b2, la1[b] = lo.a1, la2[b] = lo.a2, ls1[b] = lo.s1, ls2[b] = lo.s2;
        hb0[b] = hi.b0, hb1[b] = hi.b1, hb2[b] = hi.b2, ha1[b] = hi.a1, ha2[b] = hi.a2, hs1[b] = hi.s1, hs2[b] = hi.s2;
        pole[b] = airFilters[b].pole, gain[b] = airFilters[b].gain, y1[b] = airFilters[b].y1;
        // Each stage's delay is one sample: what it reads next is what it wrote last.
        const AllpassStage& s1 = allpasses[b][0];
        const AllpassStage& s2 = allpasses[b][1];
        ap1Last[b] = s1.buffer[static_cast<uint32_t> (s1.writeIndex - s1.delay + 1) & s1.mask];
        ap2Last[b] = s2.buffer[static_cast<uint32_t> (s2.writeIndex - s2.delay + 1) & s2.mask];
        ap1Gain[b] = s1.gain;
        ap2Gain[b] = s2.gain;
    }
    const float* __restrict in0 = busBuffer[0].get();
    const float* __restrict in1 = busBuffer[1].get();
    const float* __restrict in2 = busBuffer[2].get();
    const float* __restrict in3 = busBuffer[3].get();
    const float* __restrict in4 = busBuffer[4].get();
    const float* __restrict in5 = busBuffer[5].get();

    for (int i = 0; i < n; ++i)
    {
        x[0] = in0[i], x[1] = in1[i], x[2] = in2[i], x[3] = in3[i], x[4] = in4[i], x[5] = in5[i];
        for (int b = 0; b < kLanes; ++b)
        {
            const float u = x[b];
            const float lo = lb0[b] * u + ls1[b];
            ls1[b] = lb1[b] * u - la1[b] * lo + ls2[b];
            ls2[b] = lb2[b] * u - la2[b] * lo;
            const float hi = hb0[b] * lo + hs1[b];
            hs1[b] = hb1[b] * lo - ha1[b] * hi + hs2[b];
            hs2[b] = hb2[b] * lo - ha2[b] * hi;
            const float air = pole[b] * y1[b] + gain[b] * hi;
            y1[b] = air;
            const float r1 = ap1Last[b];
            const float v1 = ap1Gain[b] * r1 + air;
            ap1Last[b] = v1;
            const float o1 = r1 - ap1Gain[b] * v1;
            const float r2 = ap2Last[b];
            const float v2 = ap2Gain[b] * r2 + o1;
            ap2Last[b] = v2;
            x[b] = r2 - ap2Gain[b] * v2;
        }
        roomL[i] += x[0] + x[1] + x[2];
        roomR[i] += x[3] + x[4] + x[5];
    }

    for (int b = 0; b < kBuses; ++b)
    {
        lowShelves[b].s1 = ls1[b], lowShelves[b].s2 = ls2[b];
        highShelves[b].s1 = hs1[b], highShelves[b].s2 = hs2[b];
        airFilters[b].y1 = y1[b];
        for (int k = 0; k < 2; ++k)
        {
            AllpassStage& ap = allpasses[b][k];
            ap.writeIndex = static_cast<int32_t> (static_cast<uint32_t> (ap.writeIndex + n) & ap.mask);
            ap.buffer[ap.writeIndex] = k == 0 ? ap1Last[b] : ap2Last[b];
        }
    }
}
} // namespace lumerand::dsp
