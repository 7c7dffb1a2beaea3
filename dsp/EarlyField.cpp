#include "dsp/EarlyField.h"

#include "dsp/FilterDesign.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace lumerand::dsp
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kSpeedOfSound = 343.0;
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
                     float step) noexcept
{
    const int first = std::min (n, ringLength - pos);
    const float* __restrict src = ring + pos;
    for (int j = 0; j < first; ++j)
        out[j] += (gain + step * static_cast<float> (j)) * src[j];
    for (int j = first; j < n; ++j)
        out[j] += (gain + step * static_cast<float> (j)) * ring[j - first];
}

/** Adds gain · history[pos + j] for j = 0 .. n−1, in at most two contiguous spans. */
inline void addScaled (float* __restrict out, const float* __restrict ring, int ringLength, int pos, int n,
                       float gain) noexcept
{
    const int first = std::min (n, ringLength - pos);
    const float* __restrict src = ring + pos;
    for (int j = 0; j < first; ++j)
        out[j] += gain * src[j];
    float* __restrict rest = out + first;
    for (int j = 0; j < n - first; ++j)
        rest[j] += gain * ring[j];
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

void EarlyField::AllpassStage::processBlock (float* data, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float r = buffer[static_cast<uint32_t> (writeIndex - delay + 1) & mask];
        const float v = gain * r + data[i];
        writeIndex = static_cast<int32_t> (static_cast<uint32_t> (writeIndex + 1) & mask);
        buffer[writeIndex] = v;
        data[i] = r - gain * v;
    }
}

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
    for (int b = 0; b < kBuses; ++b)
    {
        lowShelves[b].setCoefficients (lowShelves[b].target);
        highShelves[b].setCoefficients (highShelves[b].target);
        airFilters[b].setCoefficients (airFilters[b].target);
    }
}

void EarlyField::beginSegment() noexcept
{
    const double x0 = 0.5 - 0.5 * std::cos (kPi * fadePos / fadeLen);
    const double x1 = 0.5 - 0.5 * std::cos (kPi * (fadePos + kStretch) / fadeLen);
    // The pair of gains (at delayFrom, at delayTo) at crossfade progress x.
    auto pairAt = [] (const Active& a, double x, double& ga, double& gb) noexcept {
        const double from = a.gainFrom, to = a.gainTo;
        if (a.gainTo == 0.0f)
        {
            ga = from * std::cos (kPi * x / 2.0);
            gb = 0.0;
        }
        else if (a.gainFrom == 0.0f)
        {
            ga = 0.0;
            gb = to * std::sin (kPi * x / 2.0);
        }
        else
        {
            ga = (1.0 - x) * from;
            gb = x * to;
            if (a.delayFrom != a.delayTo)
            {
                // Keep the power on the straight line between the two powers, whatever the two
                // delayed signals have in common.
                const double p = (1.0 - x) * from * from + x * to * to;
                const double q = ga * ga + gb * gb + 2.0 * a.rho * ga * gb;
                const double scale = q <= 1e-30 ? 0.0 : std::sqrt (p / q);
                ga *= scale;
                gb *= scale;
            }
        }
    };
    for (int k = 0; k < count; ++k)
    {
        Active& a = actives[k];
        double a0, b0, a1, b1;
        pairAt (a, x0, a0, b0);
        pairAt (a, x1, a1, b1);
        a.gainA = static_cast<float> (a0);
        a.gainB = static_cast<float> (b0);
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

int EarlyField::readPosition (int start, int k, int delay) const noexcept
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
    const int n = to - from;
    for (int k = 0; k < count; ++k)
    {
        const Active& a = actives[k];
        if (a.gainA == 0.0f)
            continue;
        addScaled (busBuffer[a.bus].get() + from, history[a.channel].get(), histLength,
                   readPosition (start, from, a.delayFrom), n, a.gainA);
    }
}

void EarlyField::render (const float* send0, const float* send1, float* roomL, float* roomR, int n) noexcept
{
    if (histLength == 0)
        return;
    for (int done = 0; done < n;)
    {
        const int chunk = std::min (n - done, block);
        renderChunk (send0 + done, send1 != nullptr ? send1 + done : nullptr, roomL + done, roomR + done, chunk);
        done += chunk;
    }
}

void EarlyField::renderChunk (const float* send0, const float* send1, float* roomL, float* roomR, int n) noexcept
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
        const int stretch = std::min (kStretch - fadePos % kStretch, n - k);
        for (int t = 0; t < count; ++t)
        {
            Active& a = actives[t];
            float* out = busBuffer[a.bus].get() + k;
            const float* ring = history[a.channel].get();
            if (a.gainA != 0.0f || a.stepA != 0.0f)
                addRamp (out, ring, histLength, readPosition (start, k, a.delayFrom), stretch, a.gainA, a.stepA);
            if (a.gainB != 0.0f || a.stepB != 0.0f)
                addRamp (out, ring, histLength, readPosition (start, k, a.delayTo), stretch, a.gainB, a.stepB);
            a.gainA += a.stepA * static_cast<float> (stretch);
            a.gainB += a.stepB * static_cast<float> (stretch);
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

    for (int b = 0; b < kBuses; ++b)
    {
        float* buf = busBuffer[b].get();
        lowShelves[b].processBlock (buf, n);
        highShelves[b].processBlock (buf, n);
        airFilters[b].processBlock (buf, n);
        allpasses[b][0].processBlock (buf, n);
        allpasses[b][1].processBlock (buf, n);
        float* room = b < kBuses / 2 ? roomL : roomR;
        for (int i = 0; i < n; ++i)
            room[i] += buf[i];
    }
}

void EarlyField::sortTaps (Frame& frame) noexcept
{
    const int n = std::clamp (frame.count, 0, kMaxTaps);
    std::sort (frame.taps, frame.taps + n, [] (const EarlyTap& a, const EarlyTap& b) { return a.key < b.key; });
}
} // namespace lumerand::dsp
