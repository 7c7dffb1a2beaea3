// lumerand-mix: the player's whole job without a window or a device. Loads a folder of stems (or
// the demo song), places them as the player does, renders the mix offline through one track
// processor per stem and writes it as a 24-bit stereo WAV file, reporting how long each step took.

#include "player/DemoCatalogue.h"
#include "player/MixExport.h"
#include "player/PlayerInstance.h"
#include "player/StemFiles.h"
#include "player/StemPlacement.h"
#include "player/StemSession.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumerand::player;

namespace
{
constexpr double kDefaultRate = 48000.0;

void usage (std::FILE* to)
{
    std::fprintf (to,
                  "usage: lumerand-mix (--demo | FOLDER) [--out FILE.wav] [--rate HZ] [--threads N]\n"
                  "  --demo        the demo song: its installed copy, else the one in the source tree\n"
                  "  FOLDER        every .wav, .aif, .aiff and .flac file directly inside it (any case, any\n"
                  "                bytes in the name); every other entry is named in a warning and skipped.\n"
                  "                A mix this tool or the player exported (marked in its WAV header) is never\n"
                  "                read as a stem, so running the tool again in the stems folder gives the\n"
                  "                same mix\n"
                  "  --out FILE    the mix to write (default mix.wav); never one of the stems: a file that\n"
                  "                is one (by any name or link) is refused and left as it is, and so is a\n"
                  "                named pipe, device or socket, by the name given or by that name with\n"
                  "                .wav: only a regular file or a new name is written. A read-only file is\n"
                  "                refused and kept; a link is written through (the file it leads to gets\n"
                  "                the mix, the link stays); nothing is written inside /dev, /proc or /sys\n"
                  "  --rate HZ     the rate to load and render at, 8000 to 192000 (default 48000)\n"
                  "  --threads N   the most threads loading and rendering use, 1 for one after the other\n"
                  "                (default: one less than the machine's processors, both of two)\n");
}

/** Says why the tool stops, names and paths made printable; returns `code`. */
int stop (const juce::String& problem, int code)
{
    std::fprintf (stderr, "lumerand-mix: %s\n", printableText (problem).toRawUTF8());
    return code;
}

// Exit code 2 stands for a bad command line; problems found after parsing exit with 1.
int refuse (const juce::String& problem) { return stop (problem, 2); }

void warn (const juce::String& text) { std::fprintf (stderr, "warning: %s\n", printableText (text).toRawUTF8()); }

/** A command-line value as text; false when its bytes are not UTF-8. */
bool argumentText (const char* bytes, juce::String& out)
{
    // Compares the bytes after a round trip through juce::String, so input the conversion altered
    // is reported as false. The text is set either way.
    out = juce::String::fromUTF8 (bytes);
    return out.toStdString() == bytes;
}

// The steady clock is used because a change to the system's time must not distort a measured step.
double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

/** While a step runs longer than a second, says so on standard error every half second: one
    updating line on a terminal, a line each time otherwise. */
class Progress
{
public:
    explicit Progress (const char* what) : step (what), thread ([this] { run(); }) {}
    ~Progress()
    {
        {
            // The flag is set under the lock so that run() cannot test it, miss the change and
            // then sleep through the notification.
            const std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        wake.notify_one();
        // Once the thread has joined, nothing else touches shown, so it can be read without the
        // lock. The newline ends the line that the terminal output kept rewriting.
        thread.join();
        if (shown && terminal)
            std::fprintf (stderr, "\n");
    }

private:
    void run()
    {
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock (mutex);
        // Gives true only if the step finished within the first second, in which case nothing is
        // ever printed.
        if (wake.wait_for (lock, std::chrono::seconds (1), [this] { return done; }))
            return;
        // The wait gives up the mutex while it sleeps, and printing happens with it held, so the
        // destructor cannot finish in the middle of a line.
        do
        {
            std::fprintf (stderr, terminal ? "\r%s... %.1f s" : "%s... %.1f s\n", step, secondsSince (start));
            std::fflush (stderr);
            shown = true;
        } while (! wake.wait_for (lock, std::chrono::milliseconds (500), [this] { return done; }));
    }

    // Only the pointer is kept, so the text must outlive the object; main() passes literals.
    const char* step;
    const bool terminal = ::isatty (2) != 0;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false, shown = false;
    // Declared last because members are built in order: run() starts at once and uses the mutex,
    // the condition and the flags above.
    std::thread thread;
};

// Filled by parse(). A thread count of 0 can only mean that --threads was not given, since a given
// value below 1 is refused.
struct Options
{
    bool demo = false;
    std::string folderPath;  ///< as given: the system takes any bytes
    juce::String outPath = "mix.wav";
    double rate = kDefaultRate;
    int threads = 0;
};

/** The options, or the exit code when the tool stops here (help shown, or a problem named). */
std::optional<int> parse (int argc, char** argv, Options& o)
{
    // Moves i onto the value, so the main loop steps past it, and leaves i alone when nothing
    // follows. The UTF-8 verdict is dropped here; --out tests it again for itself.
    auto value = [&] (int& i, juce::String& out) -> bool
    {
        if (i + 1 >= argc)
            return false;
        argumentText (argv[++i], out);
        return true;
    };
    for (int i = 1; i < argc; ++i)
    {
        juce::String arg;
        // When this is false, messages show the argument through printableName() from its raw
        // bytes instead of the altered text.
        const bool text = argumentText (argv[i], arg);
        juce::String v;
        if (arg == "-h" || arg == "--help")
        {
            usage (stdout);
            return 0;
        }
        if (arg == "--demo")
            o.demo = true;
        else if (arg == "--out" || arg == "--rate" || arg == "--threads")
        {
            if (! value (i, v))
                return refuse (arg + " needs a value (see --help)");
            if (arg == "--out")
            {
                // value() has already moved i, so argv[i] is the file name here, not the option.
                if (! argumentText (argv[i], o.outPath))
                    return refuse ("--out " + printableName (argv[i]) + ": give the mix a name in UTF-8");
            }
            else if (arg == "--rate")
            {
                // The number conversion ignores trailing text, so "48000Hz" would pass as 48000
                // without this test. Signs and exponents are refused too, even where the value
                // would lie in range.
                const bool number = v.containsOnly ("0123456789.") && v.containsAnyOf ("0123456789");
                o.rate = v.getDoubleValue();
                if (! number || o.rate < StemSession::kMinRate || o.rate > StemSession::kMaxRate)
                    return refuse ("--rate " + v + ": the mix is made at 8000 to 192000 Hz; give a number in that range");
            }
            else
            {
                // The conversion stops at the first character that is no digit, so "4x" would
                // count as 4 without the character test. An empty value passes that test but reads
                // as 0 and is refused by the lower bound.
                o.threads = v.getIntValue();
                if (! v.containsOnly ("0123456789") || o.threads < 1)
                    return refuse ("--threads " + v + ": give a whole number of at least 1");
            }
        }
        else if (arg.startsWith ("-"))
            return refuse ("unknown option " + (text ? arg : printableName (argv[i])) + " (see --help)");
        else if (! o.folderPath.empty())
            return refuse ("one folder only; " + (text ? arg : printableName (argv[i])) + " is a second one");
        else
            o.folderPath = argv[i];
    }
    // Tested after the loop so that the order of --demo and the folder does not matter.
    if (o.demo && ! o.folderPath.empty())
        return refuse ("give either --demo or a folder, not both");
    if (! o.demo && o.folderPath.empty())
    {
        usage (stderr);
        return 2;
    }
    // Empty means carry on; a held value, 0 included, means exit with it.
    return std::nullopt;
}

/** The highest absolute sample of the mix and how many samples reach full scale. */
struct Peak
{
    float peak = 0.0f;
    int64_t clipped = 0;
};

// Counts samples, not frames: a moment where both channels reach full scale adds two. An empty
// buffer gives a peak of 0 and no clipped samples.
Peak peakOf (const juce::AudioBuffer<float>& mix)
{
    Peak p;
    for (int ch = 0; ch < mix.getNumChannels(); ++ch)
    {
        const float* samples = mix.getReadPointer (ch);
        for (int i = 0; i < mix.getNumSamples(); ++i)
        {
            const float a = std::abs (samples[i]);
            p.peak = std::max (p.peak, a);
            p.clipped += a >= 1.0f ? 1 : 0;
        }
    }
    return p;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    // The test is whether a code is present, not whether it is nonzero, so help stops the program
    // with 0. The variable hides the function stop() only within this statement.
    if (const auto stop = parse (argc, argv, options))
        return *stop;
    const bool demo = options.demo;
    const double rate = options.rate;
    // A relative name is resolved against the working directory; an absolute one is taken as it
    // is.
    const auto chosen = juce::File::getCurrentWorkingDirectory().getChildFile (options.outPath);
    const auto target = exportTarget (chosen);
    // Runs before any folder is read or stem loaded, so an unusable target costs no work. A path
    // that is itself a folder is checked under its own name, not under the one exportTarget()
    // derives.
    if (const auto problem = exportProblem (chosen, chosen.isDirectory() ? chosen : target); problem.isNotEmpty())
        return stop (problem, 1);

    // The track processors keep timers and listeners on the message thread's objects.
    juce::ScopedJuceInitialiser_GUI framework;

    DemoCatalogue catalogue = DemoCatalogue::fromCompiled (demo);
    juce::Array<juce::File> files;
    bool keepOrder = false;
    if (demo)
    {
        auto folder = catalogue.findInstalledFolder();
        if (folder == juce::File())
            folder = juce::File (LUMERAND_DEMO_SOURCE_DIR);
        // A catalogue stem with no file in the folder is left out here without a warning.
        for (const auto& stem : catalogue.stems)
            if (folder.getChildFile (stem.fileName).existsAsFile())
                files.add (folder.getChildFile (stem.fileName));
        // Reaches load() negated, as its last argument, so the demo's files stay in catalogue
        // order.
        keepOrder = true;
    }
    else
    {
        const auto listing = listStemFolder (options.folderPath);
        if (listing.error.isNotEmpty())
            return stop (listing.error, 1);
        // Printed before the test for an empty list, so the reader sees what was passed over even
        // when the tool then stops.
        for (const auto& line : listing.skipped)
            warn (line);
        for (const auto& stem : listing.stems)
        {
            // The mix of an earlier run (or the player's export) lying among the stems is never
            // mixed into the next one.
            if (isExportedMix (stem.file))
                warn (stemFileName (stem.file) + ": a mix exported by lumerand-mix or the player; skipped");
            else
                files.add (stem.file);
        }
        // Also reached when each stem listed turned out to be an exported mix, after a warning for
        // each of them.
        if (files.isEmpty())
            return stop (printableName (options.folderPath)
                             + " holds no .wav, .aif, .aiff or .flac file (any case; sub-folders are not searched)",
                         1);
    }

    // Writing the mix over one of its stems would destroy that stem: the same file by any name,
    // link or case is refused before anything is loaded.
    struct stat out {};
    // Device and inode number together identify a file, and stat() follows symbolic links on both
    // sides, so links to a stem match as well. If the target does not exist yet, stat() fails and
    // there is nothing to compare.
    if (::stat (target.getFullPathName().toRawUTF8(), &out) == 0)
        for (const auto& file : files)
        {
            struct stat in {};
            if (::stat (file.getFullPathName().toRawUTF8(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
                return stop ("--out " + target.getFullPathName() + " is the stem " + stemFileName (file)
                                 + "; the mix would replace it. Give the mix another name",
                             1);
        }

    // Declared after framework and therefore destroyed before it, while JUCE is still initialised.
    StemSession session ([] { return makeInstance(); }, catalogue);
    session.workThreads = options.threads;
    const auto loadStart = std::chrono::steady_clock::now();
    StemSession::LoadReport report;
    try
    {
        // Lives inside the try block, so when memory runs out its destructor has stopped the
        // thread and ended the progress line before the handler prints.
        const Progress progress ("loading");
        report = session.load (files, rate, ! keepOrder);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "lumerand-mix: not enough memory to load the stems\n");
        return 1;
    }
    const double loadSeconds = secondsSince (loadStart);
    // Warnings come out before the error is tested, so they are seen even when loading failed as a
    // whole.
    for (const auto& warning : report.warnings)
        warn (warning);
    if (report.error.isNotEmpty())
        return stop (report.error, 1);
    if (report.stemsLoaded == 0)
    {
        std::fprintf (stderr, "lumerand-mix: no stem to mix\n");
        return 1;
    }

    placeStems (session);
    // The length is in samples: 480000 of them at 48000 Hz make 10 s. The real-time figure below
    // is based on this too.
    const double songSeconds = double (session.length) / session.sampleRate;
    std::printf ("loaded %d stems%s at %.0f Hz (%.2f s of audio) in %.3f s\n", report.stemsLoaded,
                 session.demoSession ? " of the demo song" : "", session.sampleRate, songSeconds, loadSeconds);
    const auto placedBy = session.demoSession ? juce::String ("the demo catalogue") : "the plot " + juce::String (kDefaultPlotId);
    std::printf ("placed by %s\n", placedBy.toRawUTF8());

    juce::AudioBuffer<float> mix;
    const auto renderStart = std::chrono::steady_clock::now();
    {
        // The inner block ends the progress thread before the time is taken and the next line is
        // printed.
        const Progress progress ("rendering");
        renderMix (session, mix);
    }
    const double renderSeconds = secondsSince (renderStart);
    // The floor of 1e-9 keeps a render too short to measure from dividing by zero. A song of 180 s
    // rendered in 4.5 s shows as 40.0x.
    std::printf ("rendered on %d threads in %.3f s: %.1fx real time\n", session.threadsFor ((int) session.stems.size()),
                 renderSeconds, songSeconds / std::max (renderSeconds, 1e-9));

    const auto writeStart = std::chrono::steady_clock::now();
    const auto error = writeMix (mix, session.sampleRate, target);
    if (error.isNotEmpty())
        return stop ("export failed: " + error, 1);
    // When the target is a link, this differs from target, and the message then names both the
    // file that got the mix and the link it went through.
    const auto written = writtenFile (target);
    const auto through = written == target ? juce::String() : " through the link " + target.getFullPathName();
    std::printf ("wrote %s%s in %.3f s\n", printableText (written.getFullPathName()).toRawUTF8(),
                 printableText (through).toRawUTF8(), secondsSince (writeStart));
    // Measured on the buffer in memory, after the write has been timed and reported. The -120
    // floor makes silence print as -120.0 rather than minus infinity; a peak of 0.5 prints as
    // -6.0.
    const auto peak = peakOf (mix);
    std::printf ("peak %.1f dBFS, %lld samples clipped at full scale\n", juce::Decibels::gainToDecibels (peak.peak, -120.0f),
                 (long long) peak.clipped);
    // Clipping is only a warning: the file has been written by now and the exit code stays 0.
    if (peak.clipped > 0)
        std::fprintf (stderr, "warning: the mix clips: %lld samples reached full scale\n", (long long) peak.clipped);
    return 0;
}
