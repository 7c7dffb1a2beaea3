// Offline mix export: the whole song rendered through every stem's track processor in blocks of
// 512, the stems of each block spread over 1, 2 or 4 threads (the count is passed, as the
// framework's processor count ignores CPU affinity), then written as 24-bit WAV. Reports the
// real-time factor of the render and "vsOneThread", the one-thread render time over this one.
//
// The warm cases run after the others in one process, which has long measured everything it
// measures once. A user's export is the first of its process: the cold cases run each export in
// a fresh process of this program (the same binary, re-executed for one export), reporting the
// render as the mix tool reports it and the whole process's wall time.
#include "player/MixExport.h"
#include "player/PlayerInstance.h"
#include "player/StemPlacement.h"
#include "player_songs.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

using namespace lumerand;
using namespace lumerand::player;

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

// ---- cold processes -----------------------------------------------------------------------------
// The parent names the song, the thread count and a file for the figures in the child's
// environment; the child, this program run with only the case below, loads, renders and writes
// once and leaves its figures in that file.
constexpr const char* kColdSong = "LUMERAND_BENCH_COLD_SONG";  // "demo" or a folder of stems
constexpr const char* kColdThreads = "LUMERAND_BENCH_COLD_THREADS";
constexpr const char* kColdFigures = "LUMERAND_BENCH_COLD_FIGURES";

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

/** One export as lumerand-mix makes it, from a process that has done nothing else. */
void coldChild (benchmark::State& state)
{
    const juce::String song (std::getenv (kColdSong));
    const bool demo = song == "demo";
    const auto files = demo ? bench::demoFiles() : juce::File (song).findChildFiles (juce::File::findFiles, false, "*.wav");
    for (auto _ : state)
    {
        StemSession session ([] { return makeInstance(); }, DemoCatalogue::fromCompiled (demo));
        session.workThreads = std::atoi (std::getenv (kColdThreads));
        const auto t0 = std::chrono::steady_clock::now();
        const auto report = session.load (files, 48000.0, ! demo);
        const double loadSeconds = secondsSince (t0);
        if (report.error.isNotEmpty() || report.stemsLoaded != files.size())
        {
            state.SkipWithError (("load failed: " + report.error).toRawUTF8());
            return;
        }
        placeStems (session);
        juce::AudioBuffer<float> mix;
        const auto t1 = std::chrono::steady_clock::now();
        renderMix (session, mix);
        const double renderSeconds = secondsSince (t1);
        const auto target = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("lumerand-bench-cold-" + juce::String (getpid()) + ".wav");
        const auto t2 = std::chrono::steady_clock::now();
        const auto error = writeMix (mix, session.sampleRate, target);
        const double writeSeconds = secondsSince (t2);
        target.deleteFile();
        if (error.isNotEmpty())
            state.SkipWithError (error.toRawUTF8());
        std::ofstream (std::getenv (kColdFigures)) << double (session.length) / session.sampleRate << ' ' << loadSeconds << ' '
                                                   << renderSeconds << ' ' << writeSeconds << '\n';
    }
}

[[maybe_unused]] const bool coldChildRegistered = std::getenv (kColdSong) != nullptr
                                               && benchmark::RegisterBenchmark ("coldChild", coldChild)->Iterations (1) != nullptr;

/** Runs `runs` exports of `song` on `threads` threads, each in a process of its own, and reports
    their medians: the figures a user of the mix tool gets. */
void exportCold (benchmark::State& state, const juce::String& song, int runs)
{
    const int threads = (int) state.range (0);
    const auto figuresFile = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("lumerand-bench-cold-" + juce::String (getpid()) + ".txt");
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back (*e);
    environment.push_back (std::string (kColdSong) + "=" + song.toStdString());
    environment.push_back (std::string (kColdThreads) + "=" + std::to_string (threads));
    environment.push_back (std::string (kColdFigures) + "=" + figuresFile.getFullPathName().toStdString());
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);
    std::string exe = "/proc/self/exe", filter = "--benchmark_filter=^coldChild/";
    char* argv[] = { exe.data(), filter.data(), nullptr };

    std::vector<double> wall, render, load, write;
    double songSeconds = 0.0;
    for (auto _ : state)
        for (int run = 0; run < runs; ++run)
        {
            figuresFile.deleteFile();
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            const auto start = std::chrono::steady_clock::now();
            pid_t pid = 0;
            const int spawned = posix_spawn (&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
            posix_spawn_file_actions_destroy (&actions);
            int status = 0;
            if (spawned != 0 || waitpid (pid, &status, 0) != pid || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
            {
                state.SkipWithError ("the export process failed");
                return;
            }
            wall.push_back (secondsSince (start));
            double seconds[4] {};
            std::ifstream in (figuresFile.getFullPathName().toStdString());
            if (! (in >> seconds[0] >> seconds[1] >> seconds[2] >> seconds[3]))
            {
                state.SkipWithError ("the export process left no figures");
                return;
            }
            songSeconds = seconds[0];
            load.push_back (seconds[1]);
            render.push_back (seconds[2]);
            write.push_back (seconds[3]);
        }
    figuresFile.deleteFile();
    const auto median = [] (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v.size() % 2 == 1 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    };
    state.counters["realTimeFactor"] = songSeconds / median (render);
    state.counters["renderSeconds"] = median (render);
    state.counters["loadSeconds"] = median (load);
    state.counters["writeSeconds"] = median (write);
    state.counters["processSeconds"] = median (wall);
    state.counters["songSeconds"] = songSeconds;
}
} // namespace

static void exportDemo (benchmark::State& state) { exportSong (state, "demo", bench::demoFiles(), DemoCatalogue::fromCompiled (true)); }
BENCHMARK (exportDemo)->Apply (threadCounts)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

// The demo as `lumerand-mix --demo --threads N` exports it: each export in a new process (medians of 7).
static void exportDemoColdProcess (benchmark::State& state) { exportCold (state, "demo", 7); }
BENCHMARK (exportDemoColdProcess)->Apply (threadCounts)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);

static void exportDemoWithoutRoom (benchmark::State& state)
{
    exportSong (state, "demo without room", bench::demoFiles(), DemoCatalogue::fromCompiled (true),
                [] { return std::make_unique<Untouched>(); });
}
BENCHMARK (exportDemoWithoutRoom)->Apply (threadCounts)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

// Six four-minute stereo stems at 44.1 kHz, every one converted (as bench/player_load), each
// export in a new process (medians of 3).
static void exportSixLongStemsColdProcess (benchmark::State& state)
{
    static const bench::GeneratedSong song (6, 240.0, 44100.0);
    exportCold (state, song.folder.getFullPathName(), 3);
}
BENCHMARK (exportSixLongStemsColdProcess)->Apply (threadCounts)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);

// Sixteen stereo stems of 80 s (the longest that fits the session's memory budget).
static void exportSixteenStems (benchmark::State& state)
{
    static const bench::GeneratedSong song (16, 80.0);
    exportSong (state, "sixteen", song.files, {});
}
BENCHMARK (exportSixteenStems)->Apply (threadCounts)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
