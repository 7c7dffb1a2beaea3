// Offline mix export: the whole song rendered through every stem's track processor in blocks of
// 512, the stems of each block spread over 1, 2 or 4 threads (the count is passed, as the
// framework's processor count ignores CPU affinity), then written as 24-bit WAV. Reports the
// real-time factor of the render and "vsOneThread", the one-thread render time over this one.
#include "app/MixExport.h"
#include "app/StandaloneInstance.h"
#include "app/StemPlacement.h"
#include "standalone_songs.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>

using namespace lumerand;
using namespace lumerand::standalone;

namespace
{
/** A track processor that hands its block back untouched: what the session itself costs,
    without the room engine. */
class Untouched final : public LumerandAudioProcessor
{
public:
    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
};

void exportSong (benchmark::State& state, const std::string& step, const juce::Array<juce::File>& files,
                 DemoCatalogue catalogue, ProcessorFactory factory = [] { return makeInstance(); })
{
    const int threads = (int) state.range (0);
    StemSession session (std::move (factory), std::move (catalogue));
    session.workThreads = threads;
    const auto report = session.load (files, 48000.0, false);
    if (report.error.isNotEmpty() || report.stemsLoaded != files.size())
    {
        state.SkipWithError (("load failed: " + report.error).toRawUTF8());
        return;
    }
    placeStems (session);
    const auto target = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("lumerand-bench-mix-" + juce::String (getpid()) + ".wav");
    const double songSeconds = double (session.length) / session.sampleRate;
    double renderSeconds = 0.0, writeSeconds = 0.0;
    juce::AudioBuffer<float> mix;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        renderMix (session, mix);
        const auto t1 = std::chrono::steady_clock::now();
        const auto error = writeMix (mix, session.sampleRate, target);
        const auto t2 = std::chrono::steady_clock::now();
        if (error.isNotEmpty())
            state.SkipWithError (error.toRawUTF8());
        renderSeconds += std::chrono::duration<double> (t1 - t0).count();
        writeSeconds += std::chrono::duration<double> (t2 - t1).count();
    }
    target.deleteFile();
    const auto runs = double (state.iterations());
    state.counters["realTimeFactor"] = songSeconds * runs / renderSeconds;
    state.counters["renderSeconds"] = renderSeconds / runs;
    state.counters["writeSeconds"] = writeSeconds / runs;
    state.counters["vsOneThread"] = bench::speedUp (step, threads, renderSeconds / runs);
    state.counters["songSeconds"] = songSeconds;
}

void threadCounts (benchmark::internal::Benchmark* b) { b->ArgName ("threads")->Arg (1)->Arg (2)->Arg (4); }
} // namespace

static void exportDemo (benchmark::State& state) { exportSong (state, "demo", bench::demoFiles(), DemoCatalogue::fromCompiled (true)); }
BENCHMARK (exportDemo)->Apply (threadCounts)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

static void exportDemoWithoutRoom (benchmark::State& state)
{
    exportSong (state, "demo without room", bench::demoFiles(), DemoCatalogue::fromCompiled (true),
                [] { return std::make_unique<Untouched>(); });
}
BENCHMARK (exportDemoWithoutRoom)->Apply (threadCounts)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

// Sixteen stereo stems of 80 s (the longest that fits the session's memory budget).
static void exportSixteenStems (benchmark::State& state)
{
    static const bench::GeneratedSong song (16, 80.0);
    exportSong (state, "sixteen", song.files, {});
}
BENCHMARK (exportSixteenStems)->Apply (threadCounts)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
