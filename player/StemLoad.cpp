#include "player/StemLoad.h"

#include "player/StemFiles.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>

namespace lumerand::player
{
namespace
{
/** With LUMERAND_TEST_HOLD_LOAD=n in the environment, a load stops where it is once n files are
    read, until it is cancelled: a test of the application then sees the load's progress for as
    long as it looks, whatever the machine's speed. */
void holdForTests (StemSession::LoadControl& control)
{
    const char* hold = std::getenv ("LUMERAND_TEST_HOLD_LOAD");
    if (hold == nullptr || *hold == 0)
        return;
    const int files = std::max (1, std::atoi (hold));
    control.onStep = [&control, files] (StemSession::LoadStep step)
    {
        if (step != StemSession::LoadStep::pieceRead || control.filesDone.load() < files)
            return;
        while (! control.cancelled())
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    };
}
} // namespace

StemLoad::StemLoad (const StemSession& session, Request r, Finished finished) : request (std::move (r))
{
    holdForTests (control);
    thread = std::thread ([this, &session, finished = std::move (finished)] { run (session, finished); });
}

StemLoad::~StemLoad()
{
    cancel();
    join();
}

void StemLoad::join()
{
    if (thread.joinable())
        thread.join();
}

float StemLoad::fractionDone() const noexcept
{
    const auto total = control.workTotal.load();
    if (total <= 0)
        return 0.0f;
    return (float) std::clamp ((double) control.workDone.load() / (double) total, 0.0, 1.0);
}

void StemLoad::run (const StemSession& session, const Finished& finished)
{
    outcome = read (session, request, control);
    done = true;
    if (finished)
        finished (this);
}

StemLoad::Outcome StemLoad::read (const StemSession& session, const Request& request, StemSession::LoadControl& control)
{
    Outcome out;
    // No exception leaves the thread: each becomes the text the page shows.
    try
    {
        const auto& files = request.files;
        const bool oneFolder = files.size() == 1 && files.getReference (0).isDirectory();
        juce::String unreadable;
        const auto list = oneFolder ? stemFilesIn (files.getReference (0), &unreadable) : files;
        if (unreadable.isNotEmpty())
        {
            out.error = "The folder could not be read: " + unreadable + ".";
            return out;
        }
        if (list.isEmpty())
        {
            // A song of nothing would take the place of the open one, its edits and their undo.
            out.error = oneFolder ? "The folder " + stemFileName (files.getReference (0))
                                        + " holds no stems: no .wav, .aif, .aiff or .flac file lies directly in it."
                                  : juce::String ("No files were given to open.");
            return out;
        }
        const auto report = session.read (list, request.rate, oneFolder || ! request.keepOrder, out.song, &control);
        out.cancelled = report.cancelled;
        out.error = report.error;
        out.warnings = report.warnings;
        out.leftOut = report.leftOut;
        out.changed = report.changed;
        // Files that all failed would leave a song of nothing in place of the open one.
        if (out.error.isEmpty() && report.stemsLoaded == 0)
            out.error = list.size() == 1 ? "The file could not be opened as a stem." : "None of these files could be opened as stems.";
    }
    catch (const std::bad_alloc&)
    {
        out.error = "The stems could not be loaded because there is not enough memory.";
    }
    catch (const std::exception& e)
    {
        out.error = "The stems could not be loaded: " + juce::String (e.what());
    }
    catch (...)
    {
        out.error = "The stems could not be loaded because of an unexpected error.";
    }
    if (out.error.isNotEmpty())
        out.song = {};
    return out;
}
} // namespace lumerand::player
