// Loading songs into the stem session: decoding and conversion spread over threads, one track
// processor per stem. Each song loads on 1, 2 and 4 threads (the count is passed, as the
// framework's processor count ignores CPU affinity); "vsOneThread" is the one-thread time over
// this one. Reports the audio seconds loaded per wall-clock second, and the processor time the
// loads took over their wall time ("cpuPerWall": near the thread count when the work spreads).
#include "player/PlayerInstance.h"
#include "player/StemSession.h"
#include "player_songs.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <ctime>
#include <thread>

using namespace lumerand;
using namespace lumerand::player;

namespace
{
/** Processor time of every thread of this process so far. */
double processSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return double (t.tv_sec) + 1e-9 * double (t.tv_nsec);
}

void loadSong (benchmark::State& state, const std::string& step, const juce::Array<juce::File>& files, DemoCatalogue catalogue)
{
    const int threads = (int) state.range (0);
    StemSession session ([] { return makeInstance(); }, std::move (catalogue));
    session.workThreads = threads;
    double audioSeconds = 0.0, loadSeconds = 0.0, cpuSeconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = processSeconds();
        const auto report = session.load (files, 48000.0, false);
        cpuSeconds += processSeconds() - cpuStart;
        loadSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        if (report.error.isNotEmpty() || report.stemsLoaded != files.size())
        {
            state.SkipWithError (("load failed: " + report.error).toRawUTF8());
            return;
        }
        audioSeconds += double (session.length) / session.sampleRate;
    }
    const auto runs = double (state.iterations());
    state.counters["audioSecondsPerSecond"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.counters["loadSeconds"] = loadSeconds / runs;
    state.counters["cpuPerWall"] = cpuSeconds / loadSeconds;
    state.counters["vsOneThread"] = bench::speedUp (step, threads, loadSeconds / runs);
    state.counters["stems"] = double (files.size());
}

void threadCounts (benchmark::internal::Benchmark* b) { b->ArgName ("threads")->Arg (1)->Arg (2)->Arg (4); }
} // namespace

static void loadDemo (benchmark::State& state) { loadSong (state, "demo", bench::demoFiles(), DemoCatalogue::fromCompiled (true)); }
BENCHMARK (loadDemo)->Apply (threadCounts)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);

// Six four-minute stereo stems at 44.1 kHz, every one converted: a typical song as a user brings it.
static void loadSixLongStems (benchmark::State& state)
{
    static const bench::GeneratedSong song (6, 240.0, 44100.0);
    loadSong (state, "six", song.files, {});
}
BENCHMARK (loadSixLongStems)->Apply (threadCounts)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);

// Sixteen stereo stems: 80 s each is the longest that fits the session's working-memory budget
// (decoded plus converted samples within 2^28 floats).
static void loadSixteenStems (benchmark::State& state)
{
    static const bench::GeneratedSong song (16, 80.0);
    loadSong (state, "sixteen", song.files, {});
}
BENCHMARK (loadSixteenStems)->Apply (threadCounts)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);

// Sixteen four-minute stereo stems are refused by the budget before anything is decoded.
static void refuseSixteenLongStems (benchmark::State& state)
{
    static const bench::GeneratedSong song (16, 240.0);
    StemSession session ([] { return makeInstance(); }, {});
    for (auto _ : state)
    {
        const auto report = session.load (song.files, 48000.0, false);
        if (report.error.isEmpty())
            state.SkipWithError ("expected the budget to refuse the song");
    }
}
BENCHMARK (refuseSixteenLongStems)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

// Twenty stereo one-minute stems, all at 44.1 kHz (every one converted) or all at the device's
// 48 kHz, on every processor this process may use (the player's own load). The read runs off the
// message thread; `adoptSeconds` is what stays on it (the processors made, the song swapped in).
// `stopSeconds` is how long a read takes to end once it is asked to stop half a second in.
static void loadTwentyMinuteStems (benchmark::State& state)
{
    static const bench::GeneratedSong at44 (20, 60.0, 44100.0), at48 (20, 60.0, 48000.0);
    const auto& files = state.range (0) == 44100 ? at44.files : at48.files;
    StemSession session ([] { return makeInstance(); }, {});
    double readSeconds = 0.0, adoptSeconds = 0.0, stopSeconds = 0.0;
    for (auto _ : state)
    {
        StemSession::Song song;
        const auto start = std::chrono::steady_clock::now();
        const auto report = session.read (files, 48000.0, false, song);
        const auto read = std::chrono::steady_clock::now();
        session.adopt (std::move (song));
        readSeconds += std::chrono::duration<double> (read - start).count();
        adoptSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - read).count();
        if (report.error.isNotEmpty() || report.stemsLoaded != files.size())
        {
            state.SkipWithError (("load failed: " + report.error).toRawUTF8());
            return;
        }

        StemSession::LoadControl control;
        StemSession::Song stopped;
        std::chrono::steady_clock::time_point asked;
        std::thread reader ([&] { session.read (files, 48000.0, false, stopped, &control); });
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        asked = std::chrono::steady_clock::now();
        control.cancel = true;
        reader.join();
        stopSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - asked).count();
    }
    const auto runs = double (state.iterations());
    state.counters["readSeconds"] = readSeconds / runs;
    state.counters["adoptSeconds"] = adoptSeconds / runs;
    state.counters["stopSeconds"] = stopSeconds / runs;
    state.counters["threads"] = session.threadsFor (1 << 20);
}
BENCHMARK (loadTwentyMinuteStems)->ArgName ("fileRate")->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
