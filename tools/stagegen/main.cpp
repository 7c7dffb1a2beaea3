// lumerand-stagegen: draws the pictures of the rooms (cameras, plates, sprites and styles)
// into a stage folder, and reports how long that took and how large the set is.

#include "lumerand/Version.h"
#include "platform/Platform.h"
#include "tools/stagegen/RoomLooks.h"
#include "tools/stagegen/StageSet.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <malloc.h>

using namespace lumerand::stagegen;

namespace
{
void usage()
{
    std::fprintf (stderr,
                  "usage: lumerand-stagegen --out FOLDER [--set full|test] [--jobs N] [--rooms 0,1,...]\n"
                  "       lumerand-stagegen --version\n"
                  "  --out FOLDER   the stage folder to write (room0 .. room%d and stage-version.txt)\n"
                  "  --set full     every plate width for views 1152 to 5120 pixels wide (default)\n"
                  "  --set test     small plates for the tests, in the same format\n"
                  "  --jobs N       worker threads (default: the processors this process may use)\n"
                  "  --rooms LIST   only these rooms, comma separated\n"
                  "  --version      print the version the pictures are drawn for\n",
                  lumerand::dsp::rooms::kCount - 1);
}

// Replaces `rooms` with the listed indices, in the order given. Blanks around an item are fine, so
// "0, 2" gives 0 and 2, while "1,,2" fails on its empty item and "-1" on its sign. On false the
// list may be partly filled and must not be used.
bool parseRooms (const juce::String& text, std::vector<int>& rooms)
{
    rooms.clear();
    for (const auto& item : juce::StringArray::fromTokens (text, ",", ""))
    {
        if (! item.trim().containsOnly ("0123456789") || item.trim().isEmpty())
            return false;
        const int room = item.trim().getIntValue();
        if (! isRoom (room))
        {
            std::fprintf (stderr, "lumerand-stagegen: %s\n", noSuchRoom (room).c_str());
            return false;
        }
        rooms.push_back (room);
    }
    return ! rooms.empty();
}
} // namespace

int main (int argc, char** argv)
{
    // Plates need buffers of hundreds of megabytes, one after another. Kept in the heap instead
    // of being mapped afresh each time, their pages are faulted in once, not once per plate.
    mallopt (M_MMAP_THRESHOLD, 1 << 30);
    // Free memory at the top of the heap goes back to the system once it passes the trim
    // threshold, so this one is raised along with the other.
    mallopt (M_TRIM_THRESHOLD, 1 << 30);
    juce::String out, set = "full", roomList;
    int jobs = lumerand::platform::availableProcessors();
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const bool hasValue = i + 1 < argc;
        // Accepted only as the sole argument; next to others it falls through to the usage text.
        if (arg == "--version" && argc == 2)
        {
            std::printf ("%s\n", lumerand::kVersion);
            return 0;
        }
        // An option in last place has no value, matches none of these branches and ends in the
        // usage text.
        if (arg == "--out" && hasValue)
            out = argv[++i];
        else if (arg == "--set" && hasValue)
            set = argv[++i];
        else if (arg == "--jobs" && hasValue)
            jobs = juce::String (argv[++i]).getIntValue();
        else if (arg == "--rooms" && hasValue)
            roomList = argv[++i];
        else
        {
            usage();
            return 2;
        }
    }
    // getIntValue gives 0 for text without a leading number, so "--jobs abc" is turned away here
    // by the lower limit.
    if (out.isEmpty() || (set != "full" && set != "test") || jobs < 1)
    {
        usage();
        return 2;
    }
    auto options = set == "full" ? SetOptions::full() : SetOptions::test();
    options.workers = jobs;
    // The options start with every room, and an empty list leaves that default in place.
    if (roomList.isNotEmpty() && ! parseRooms (roomList, options.rooms))
    {
        usage();
        return 2;
    }
    // getChildFile resolves a relative path against the working directory and takes an absolute
    // one as it stands.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (out);
    // A steady clock, so a change of the system time during a long run cannot distort the reported
    // seconds.
    const auto start = std::chrono::steady_clock::now();
    try
    {
        const auto report = writeStageSet (folder, options);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        std::printf ("lumerand-stagegen: %s set of %d rooms, %d files, %.2f MB, in %.2f s with %d workers -> %s\n",
                     set.toRawUTF8(), (int) options.rooms.size(), report.files, (double) report.bytes / 1e6, seconds, jobs,
                     folder.getFullPathName().toRawUTF8());
    }
    catch (const std::exception& e)
    {
        // Both exception types of writeStageSet arrive here. Exit code 1 means the set was not
        // finished, 2 that the command line was wrong.
        std::fprintf (stderr, "lumerand-stagegen: %s\n", e.what());
        return 1;
    }
    return 0;
}
