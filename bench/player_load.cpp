// Loading songs into the stem session: decoding and conversion spread over threads, one track
// processor per stem. Each song loads on 1, 2 and 4 threads (the count is passed, as the
// framework's processor count ignores CPU affinity); "vsOneThread" is the one-thread time over
// this one. Reports the audio seconds loaded per wall-clock second.
#include "player/PlayerInstance.h"
#include "player/StemSession.h"
#include "player_songs.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>

using namespace lumerand;
using namespace lumerand::player;

namespace
{
void loadSong (benchmark::State& state, const std::string& step, const juce::Array<juce::File>& files, DemoCatalogue catalogue)
{
    const int threads = (int) state.range (0);
    StemSession session ([] { return makeInstance(); }, std::move (catalogue));
    session.workThreads = threads;
    double audioSeconds = 0.0, loadSeconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto report = session.load (files, 48000.0, false);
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
