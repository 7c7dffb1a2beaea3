// lumerand-mix: the player's whole job without a window or a device. Loads a folder of stems (or
// the demo song), places them as the player does, renders the mix offline through one track
// processor per stem and writes it as a 24-bit stereo WAV file, reporting how long each step took.

#include "app/DemoCatalogue.h"
#include "app/MixExport.h"
#include "app/StandaloneInstance.h"
#include "app/StemPlacement.h"
#include "app/StemSession.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace lumerand::standalone;

namespace
{
constexpr double kDefaultRate = 48000.0;

void usage()
{
    std::fprintf (stderr,
                  "usage: lumerand-mix (--demo | FOLDER) [--out FILE.wav] [--rate HZ] [--threads N]\n"
                  "  --demo        the demo song: its installed copy, else the one in the source tree\n"
                  "  FOLDER        every .wav, .aif, .aiff and .flac file directly inside it\n"
                  "  --out FILE    the mix to write (default mix.wav)\n"
                  "  --rate HZ     the rate to load and render at (default 48000)\n"
                  "  --threads N   the most threads loading and rendering use, 1 for one after the other\n"
                  "                (default: one less than the machine's processors)\n");
}

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

/** The player's choice of files in a folder: its audio files, sorted by path ignoring case. */
juce::Array<juce::File> audioFilesIn (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.wav;*.aif;*.aiff;*.flac");
    std::stable_sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
                      { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });
    return files;
}
} // namespace

int main (int argc, char** argv)
{
    bool demo = false;
    juce::String folderPath, outPath = "mix.wav";
    double rate = kDefaultRate;
    int threads = 0;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--demo")
            demo = true;
        else if (arg == "--out" && i + 1 < argc)
            outPath = argv[++i];
        else if (arg == "--rate" && i + 1 < argc)
            rate = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--threads" && i + 1 < argc && juce::String (argv[i + 1]).getIntValue() >= 1)
            threads = juce::String (argv[++i]).getIntValue();
        else if (arg == "-h" || arg == "--help")
        {
            usage();
            return 0;
        }
        else if (! arg.startsWith ("-") && folderPath.isEmpty())
            folderPath = arg;
        else
        {
            usage();
            return 2;
        }
    }
    if (demo == folderPath.isNotEmpty())
    {
        usage();
        return 2;
    }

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
        for (const auto& stem : catalogue.stems)
            if (folder.getChildFile (stem.fileName).existsAsFile())
                files.add (folder.getChildFile (stem.fileName));
        keepOrder = true;
    }
    else
    {
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (folderPath);
        if (! folder.isDirectory())
        {
            std::fprintf (stderr, "lumerand-mix: %s is not a folder\n", folder.getFullPathName().toRawUTF8());
            return 1;
        }
        files = audioFilesIn (folder);
    }

    StemSession session ([] { return makeInstance(); }, catalogue);
    session.workThreads = threads;
    const auto loadStart = std::chrono::steady_clock::now();
    StemSession::LoadReport report;
    try
    {
        report = session.load (files, rate, ! keepOrder);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "lumerand-mix: not enough memory to load the stems\n");
        return 1;
    }
    const double loadSeconds = secondsSince (loadStart);
    for (const auto& warning : report.warnings)
        std::fprintf (stderr, "warning: %s\n", warning.toRawUTF8());
    if (report.error.isNotEmpty())
    {
        std::fprintf (stderr, "lumerand-mix: %s\n", report.error.toRawUTF8());
        return 1;
    }
    if (report.stemsLoaded == 0)
    {
        std::fprintf (stderr, "lumerand-mix: no stem to mix\n");
        return 1;
    }

    placeStems (session);
    const double songSeconds = double (session.length) / session.sampleRate;
    std::printf ("loaded %d stems%s at %.0f Hz (%.2f s of audio) in %.3f s\n", report.stemsLoaded,
                 session.demoSession ? " of the demo song" : "", session.sampleRate, songSeconds, loadSeconds);
    const auto placedBy = session.demoSession ? juce::String ("the demo catalogue") : "the plot " + juce::String (kDefaultPlotId);
    std::printf ("placed by %s\n", placedBy.toRawUTF8());

    const auto target = exportTarget (juce::File::getCurrentWorkingDirectory().getChildFile (outPath));
    juce::AudioBuffer<float> mix;
    const auto renderStart = std::chrono::steady_clock::now();
    renderMix (session, mix);
    const double renderSeconds = secondsSince (renderStart);
    std::printf ("rendered on %d threads in %.3f s: %.1fx real time\n", session.threadsFor ((int) session.stems.size()),
                 renderSeconds, songSeconds / std::max (renderSeconds, 1e-9));

    const auto writeStart = std::chrono::steady_clock::now();
    const auto error = writeMix (mix, session.sampleRate, target);
    if (error.isNotEmpty())
    {
        std::fprintf (stderr, "lumerand-mix: export failed: %s\n", error.toRawUTF8());
        return 1;
    }
    std::printf ("wrote %s in %.3f s\n", target.getFullPathName().toRawUTF8(), secondsSince (writeStart));
    return 0;
}
