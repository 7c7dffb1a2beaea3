// What a room asks of the late tanks: delay layouts per room and rate, the decay times, the
// once-per-process loudness calibration and the decay fits that engines share.

#include "dsp/TankTuning.h"
#include "dsp/SharedResults.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>
#if defined(__linux__)
 #include <sched.h>
#endif

namespace lumerand::dsp::tanks
{
namespace
{
constexpr double kTableRate = 48000.0;
constexpr double kLog2Of1_2 = 0.2630344058337938; // 150 Hz between the 125 and 250 Hz octaves
constexpr double kLog2Of1_5 = 0.5849625007211562; // 6 kHz between the 4 and 8 kHz octaves

std::atomic<int> calibrationCount { 0 };

// A tank's decay fit is a function of its rate, its 32 line lengths and the three times alone, so
// engines on one stage share it (see SharedResults.h): in a stage-wide glide every engine refits
// both tanks on every tick, all to the same figures.
struct DecayFit
{
    float rows[7][Tank::kLines];
};
// The tank's rows that a fit writes, in DecayFit's order.
constexpr float (Tank::*kFitRows[7])[Tank::kLines] = { &Tank::lowB0,  &Tank::lowB1,  &Tank::lowA1,   &Tank::highB0,
                                                       &Tank::highB1, &Tank::highA1, &Tank::lineGain };
using DecayFits = SharedResults<19, DecayFit, 64>;
constinit DecayFits sharedDecayFits;

// Scales one set of 16 table lengths to a rate and separates any that collide.
void scaleDistinct (const int32_t* table, double sampleRate, int32_t* out)
{
    for (int i = 0; i < TankLayout::kLines; ++i)
    {
        int32_t len = (int32_t) std::lround (table[i] * sampleRate / kTableRate);
        if (len < 3)
            len = 2;
        for (int j = 0; j < i;)
        {
            if (out[j] == len)
            {
                ++len;
                j = 0;
            }
            else
                ++j;
        }
        out[i] = len;
    }
}

using Biquad = BiquadOf<float>;

// Pink weighting (a refined three-pole-pairs approximation of −3 dB per octave).
struct PinkFilter
{
    float p[7] {};

    float process (float s)
    {
        p[0] = 0.99886f * p[0] + 0.0555179f * s;
        p[1] = 0.99332f * p[1] + 0.0750759f * s;
        p[2] = 0.969f * p[2] + 0.153852f * s;
        p[3] = 0.8665f * p[3] + 0.3104856f * s;
        p[4] = 0.55f * p[4] + 0.5329522f * s;
        p[5] = -0.7616f * p[5] - 0.016898f * s;
        const float pink = p[0] + p[1] + p[2] + p[3] + p[4] + p[5] + p[6] + 0.5362f * s;
        p[6] = 0.115926f * s;
        return pink;
    }
};

// The measurement filters, designed once at 48 kHz.
constexpr Biquad kMeasureShelf { 0.61491454f, -0.90948504f, 0.36224702f, -1.5998175f, 0.66749406f };
constexpr Biquad kHighPass250 { 0.97712564f, -1.9542513f, 0.97712564f, -1.953728f, 0.95477456f };
constexpr Biquad kBandPass1k { 0.044118654f, 0.0f, -0.044118654f, -1.8954073f, 0.9117627f };
} // namespace

void fitDecay (Tank& tank, const float rt[3]) noexcept
{
    DecayFits::Key key;
    key.put (tank.sampleRate);
    key.put (tank.mainLength);
    key.put (tank.lineLength);
    key.put (rt[0]);
    key.put (rt[1]);
    key.put (rt[2]);

    DecayFit fit;
    if (sharedDecayFits.find (key, fit))
    {
        for (int r = 0; r < 7; ++r)
            std::copy_n (fit.rows[r], Tank::kLines, tank.*kFitRows[r]);
        return;
    }
    tank.setDecay (rt);
    for (int r = 0; r < 7; ++r)
        std::copy_n (tank.*kFitRows[r], Tank::kLines, fit.rows[r]);
    sharedDecayFits.publish (key, fit);
}

void forgetSharedFits() noexcept
{
    sharedDecayFits.clear();
}

// A room added to rooms::kNames without its rows in kPairs would run tanks of zero-length lines.
static_assert ([] {
    for (const auto& room : tanklayouts::kPairs)
        for (const auto& row : room)
            for (int32_t length : row)
                if (length < 2)
                    return false;
    return true;
}(), "every room needs both tank rows in tanklayouts::kPairs (dsp/TankLayout.h); lumerand-tank-rows prints them");

TankLayout scaledLayout (int room, double sampleRate, int variant)
{
    const int r = rooms::validIndex (room);
    const int v = variant == 1 ? 1 : 0;
    TankLayout layout = layoutFor (r, sampleRate, v);
    scaleDistinct (tanklayouts::kPairs[r][v], sampleRate, layout.mainLength);
    scaleDistinct (tanklayouts::kPairs[r][v] + TankLayout::kLines, sampleRate, layout.lineAllpassLength);
    return layout;
}

void decayTimes (const rooms::Model& m, float out[3]) noexcept
{
    out[0] = (float) (m.rt60[0] + ((double) m.rt60[1] - m.rt60[0]) * kLog2Of1_2);
    out[1] = (float) (m.rt60[2] + ((double) m.rt60[3] - m.rt60[2]) * 1.0);
    out[2] = (float) (m.rt60[5] + ((double) m.rt60[6] - m.rt60[5]) * kLog2Of1_5);
}

namespace
{
/** What one of a room's two tank variants contributes to its calibration row. */
struct VariantFigures
{
    double loudness = 0.0;
    double bandRatio = 0.0;
};

/** Samples of the impulse response that a room's calibration runs through each variant. */
int calibrationLength (const rooms::Model& m)
{
    return (int) ((2.2 * rooms::longestRt60 (m) + 0.1) * kTableRate);
}

VariantFigures measureVariant (int room, int v)
{
    rooms::Model m;
    rooms::build (m, room, 1.0, 0.0);
    float decay[3];
    decayTimes (m, decay);
    const int n = calibrationLength (m);

    const TankLayout layout = scaledLayout (room, kTableRate, v);
    Tank tank;
    tank.prepare (kTableRate, layout.mainTotal(), layout.lineTotal(), layout.longestChainStage());
    tank.setLayout (layout);
    tank.setDecay (decay);

    Biquad shelf = kMeasureShelf, hp1 = kHighPass250, hp2 = kHighPass250, band = kBandPass1k, bare = kBandPass1k;
    PinkFilter pink;
    // The tank runs in blocks, which gives the samples of running it sample by sample.
    double e = 0.0, b = 0.0, r = 0.0;
    constexpr int kBlock = 256;
    float tail[kBlock];
    for (int start = 0; start < n; start += kBlock)
    {
        const int len = std::min (kBlock, n - start);
        std::fill_n (tail, len, 0.0f);
        tail[0] = start == 0 ? 1.0f : 0.0f;
        tank.processBlock (tail, tail, len);
        for (int k = 0; k < len; ++k)
        {
            const float impulse = start + k == 0 ? 1.0f : 0.0f;
            const float s = shelf.process (tail[k]);
            const float weighted = hp2.process (hp1.process (pink.process (s)));
            e += (double) weighted * weighted;
            const float bs = band.process (s);
            b += (double) bs * bs;
            const float br = bare.process (impulse);
            r += (double) br * br;
        }
    }
    return { e, b / r };
}

CalibrationRow rowFrom (int room, const VariantFigures (&f)[2])
{
    rooms::Model m;
    rooms::build (m, room, 1.0, 0.0);
    const double variantMatch = std::sqrt (f[0].loudness / std::max (f[1].loudness, 1e-30));
    CalibrationRow row {};
    row[calVariantMatch] = variantMatch;
    row[calBandGain] = variantMatch * variantMatch * f[1].bandRatio + f[0].bandRatio;
    row[calRt] = m.rt60[2] + ((double) m.rt60[3] - m.rt60[2]);
    return row;
}

/** The processors this process may run on, at least 1. */
int processorsAvailable() noexcept
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO (&set);
    if (sched_getaffinity (0, sizeof (set), &set) == 0)
        return std::max (1, CPU_COUNT (&set));
#endif
    return std::max (1, (int) std::thread::hardware_concurrency());
}

/** The process-wide measurement. Its jobs are the rooms' tank variants, which share nothing: each
    runs the same arithmetic on whichever thread takes it, so the table is the same to the bit
    however many threads measure it and whenever they start. The longest rooms go first, so the
    last job to finish is a short one. Helpers are threads of this object's own; the thread that
    needs the table takes jobs as well, then waits for the ones still running. */
class Calibration
{
public:
    static constexpr int kJobs = kCalibrationJobs;

    Calibration()
    {
        int byLength[rooms::kCount];
        int length[rooms::kCount];
        for (int r = 0; r < rooms::kCount; ++r)
        {
            rooms::Model m;
            rooms::build (m, r, 1.0, 0.0);
            byLength[r] = r;
            length[r] = calibrationLength (m);
        }
        std::stable_sort (std::begin (byLength), std::end (byLength), [&] (int a, int b) { return length[a] > length[b]; });
        for (int j = 0; j < kJobs; ++j)
            order[j] = byLength[j / 2] * 2 + j % 2;
    }

    ~Calibration()
    {
        // A helper still measuring at exit finishes its job and takes no other.
        next.store (kJobs);
        for (auto& t : helpers)
            t.join();
    }

    void start (int threads)
    {
        const std::lock_guard guard (lock);
        if (started)
            return;
        started = true;
        calibrationCount.fetch_add (1);
        try
        {
            for (int i = 0; i < std::min (threads, kJobs); ++i)
                helpers.emplace_back ([this] { work(); });
        }
        catch (const std::exception&)
        {
            // A helper the system refuses leaves its jobs to the others and to the thread that
            // needs the table.
        }
    }

    const CalibrationTable& table()
    {
        if (ready.load (std::memory_order_acquire))
            return measured;
        bool idle;
        {
            const std::lock_guard guard (lock);
            idle = ! started;
        }
        // Nobody started early: measure on every processor this process may use.
        if (idle)
            start (processorsAvailable() - 1);
        work();

        std::unique_lock guard (lock);
        for (;;)
        {
            finishedSignal.wait (guard, [this] { return (finished == kJobs && retrying == 0) || ! failed.empty(); });
            if (failed.empty())
                break;
            // A job a thread could not run (no memory) runs again here, where a failure throws
            // to the caller as it did when one thread measured everything.
            const int job = failed.back();
            failed.pop_back();
            ++retrying;
            guard.unlock();
            try
            {
                figures[job] = measureVariant (job / 2, job % 2);
            }
            catch (...)
            {
                guard.lock();
                failed.push_back (job);
                --retrying;
                finishedSignal.notify_all();
                throw;
            }
            guard.lock();
            --retrying;
            finishedSignal.notify_all();
        }
        if (! ready.load())
        {
            for (int r = 0; r < rooms::kCount; ++r)
            {
                const VariantFigures pair[2] = { figures[r * 2], figures[r * 2 + 1] };
                measured[(size_t) r] = rowFrom (r, pair);
            }
            ready.store (true, std::memory_order_release);
        }
        return measured;
    }

private:
    void work()
    {
        for (int j = next.fetch_add (1); j < kJobs; j = next.fetch_add (1))
        {
            const int job = order[j];
            bool ok = true;
            try
            {
                figures[job] = measureVariant (job / 2, job % 2);
            }
            catch (...)
            {
                ok = false;
            }
            const std::lock_guard guard (lock);
            if (! ok)
                failed.push_back (job);
            ++finished;
            finishedSignal.notify_all();
        }
    }

    int order[kJobs] {};
    std::atomic<int> next { 0 };
    std::mutex lock;
    std::condition_variable finishedSignal;
    bool started = false;     ///< guarded by lock
    int finished = 0;         ///< jobs run or failed; guarded by lock
    int retrying = 0;         ///< failed jobs being run again; guarded by lock
    std::vector<int> failed;  ///< guarded by lock
    std::vector<std::thread> helpers;
    VariantFigures figures[kJobs];
    CalibrationTable measured {};
    std::atomic<bool> ready { false };
};

Calibration& calibration()
{
    static Calibration c;
    return c;
}
} // namespace

CalibrationRow measureCalibration (int room)
{
    const VariantFigures pair[2] = { measureVariant (room, 0), measureVariant (room, 1) };
    return rowFrom (room, pair);
}

void startCalibration (int threads)
{
    calibration().start (std::max (threads, 0));
}

const CalibrationTable& sharedCalibration()
{
    return calibration().table();
}

int calibrationPasses() noexcept
{
    return calibrationCount.load();
}
} // namespace lumerand::dsp::tanks
