// Loading songs into the stem session: decoding, conversion on worker threads, one track
// processor per stem. Reports the audio seconds loaded per wall-clock second.
#include "app/StandaloneInstance.h"
#include "app/StemSession.h"
#include "standalone_songs.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

using namespace lumerand;
using namespace lumerand::standalone;

namespace
{
void loadSong (benchmark::State& state, const juce::Array<juce::File>& files, DemoCatalogue catalogue)
{
    StemSession session ([] { return makeInstance(); }, std::move (catalogue));
    double audioSeconds = 0.0;
    for (auto _ : state)
    {
        const auto report = session.load (files, 48000.0, false);
        if (report.error.isNotEmpty() || report.stemsLoaded != files.size())
        {
            state.SkipWithError (("load failed: " + report.error).toRawUTF8());
            return;
        }
        audioSeconds += double (session.length) / session.sampleRate;
    }
    state.counters["audioSecondsPerSecond"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.counters["stems"] = double (files.size());
}
} // namespace

static void loadDemo (benchmark::State& state) { loadSong (state, bench::demoFiles(), DemoCatalogue::fromCompiled (true)); }
BENCHMARK (loadDemo)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);

// Sixteen stereo stems: 80 s each is the longest that fits the session's working-memory budget
// (decoded plus converted samples within 2^28 floats).
static void loadSixteenStems (benchmark::State& state)
{
    static const bench::GeneratedSong song (16, 80.0);
    loadSong (state, song.files, {});
}
BENCHMARK (loadSixteenStems)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);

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
