// The early field's set-up and its frames: sizes and correlation tables, the merge of a new frame
// with the live taps, and the frames' sort.

#include "dsp/EarlyField.h"
#include "dsp/Constants.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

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
} // namespace lumerand::dsp
