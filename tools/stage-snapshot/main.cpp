// lumerand-stage-snapshot: one room's stage picture with a set of sources, drawn by the stage
// view's renderer and written as PNG. Sources are placed as the stage view places them: a
// room engine probes each one's position, which is mapped back to the pictures' room size.

#include "platform/WorkerPool.h"
#include "stage/Utf8Text.h"
#include "tools/stage-snapshot/SnapshotArgs.h"
#include "ui/stage/CueSolver.h"
#include "ui/stage/PictureFile.h"
#include "ui/stage/RoomScale.h"
#include "ui/stage/StageFolder.h"
#include "ui/stage/StageLibrary.h"
#include "ui/stage/StageRenderer.h"
#include "ui/stage/StageView.h"

#include <chrono>
#include <cstdio>
#include <mutex>

using namespace lumerand;

namespace
{
struct Placed
{
    std::vector<ui::LiveSource> sources;
    dsp::V3 listener;
};

/** Every source's position (and the listener's) in the pictures' room, from the stage view's
    own probe. */
Placed place (const tools::SnapshotArgs& o)
{
    ui::CueSolver solver;
    ui::ProbeRoom room;
    room.room = o.room;
    room.array = o.array;
    room.settings[0] = o.roomSize;
    room.settings[3] = o.seat;
    const double factor = ui::roomscale::factorFor (o.roomSize);
    Placed placed;
    const auto probe = [&] (const tools::SnapshotSource& s)
    {
        stage::Source source;
        source.width = s.width * 100.0f;
        source.stereo = s.width > 0.0f;
        const auto& cues = solver.probe (source, s.x, s.z, false, room);
        placed.listener = ui::roomscale::toPicture (cues.listener, factor);
        return ui::roomscale::toPicture (cues.source, factor);
    };
    for (const auto& s : o.sources)
        placed.sources.push_back ({ probe (s), ui::StageView::boostedColour (s.colour), s.width });
    if (o.sources.empty())
        probe ({});
    return placed;
}

/** One line on standard error, every name in it escaped as the mix tool escapes them: a room
    folder's file names are anybody's bytes. */
void say (const juce::String& text)
{
    std::fprintf (stderr, "%s\n", stage::printableText (text).toRawUTF8());
}

const char* viewName (ui::StageViewKind view) { return view == ui::StageViewKind::plan ? "plan" : "stage"; }

/** Names every folder the search looked at for a room it did not find. */
void sayNotInstalled (int room)
{
    say ("room " + juce::String (room) + " is not installed (see LUMERAND_STAGE_ASSETS, or pass --assets FOLDER); searched:");
    for (const auto& folder : ui::stagefolder::searchedFolders (ui::stagefolder::gatherProbe(), room))
        say ("  " + folder);
}

/** The room's pictures with every problem met while loading them named; null, said why, when
    they cannot show the room. */
std::shared_ptr<const ui::StageAssets> loadRoom (const tools::SnapshotArgs& o)
{
    const bool given = o.assetsFolder.isNotEmpty();
    const auto folder = given ? juce::File::getCurrentWorkingDirectory().getChildFile (o.assetsFolder) : ui::StageLibrary::folderFor (o.room);
    if (folder == juce::File())
    {
        sayNotInstalled (o.room);
        return nullptr;
    }
    auto set = std::make_shared<ui::StageAssets> (ui::StageAssets::loadFolder (folder));
    for (const auto& p : set->problems)
        say ("note: " + p);
    if (! given && set->room != o.room)
        say ("room " + juce::String (o.room) + " is not installed: " + folder.getFullPathName() + " holds room " + juce::String (set->room));
    else if (! set->isInstalled())
        say ("room " + juce::String (o.room) + " is not installed: " + folder.getFullPathName() + " has no usable stage camera with a plate");
    else
        return set;
    return nullptr;
}

/** Why the view drew nothing: each plate it tried, and what is wrong with its file. */
void sayNoPicture (const ui::StageAssets& assets, const tools::SnapshotArgs& o)
{
    say ("room " + juce::String (o.room) + " has no picture for the " + viewName (o.view) + " view:");
    const auto& plates = assets.view (o.view).plates;
    if (plates.empty())
        say ("  cameras.json gives the " + juce::String (viewName (o.view)) + " view no plate");
    for (const auto& plate : plates)
    {
        {
            const std::lock_guard lock (assets.plateLock);
            const auto tried = assets.plateCache.find (plate.file.getFullPathName());
            if (tried == assets.plateCache.end() || tried->second.isValid())
                continue;
        }
        auto fault = ui::picturefile::read (plate.file, ui::picturefile::Kind::plate).fault;
        if (fault.isEmpty())
            fault = "is not the " + juce::String (plate.w) + " x " + juce::String (plate.h) + " picture cameras.json states";
        say ("  " + plate.file.getFullPathName() + " " + fault);
    }
}

bool writePng (const juce::Image& image, const juce::String& path)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    if (args.contains ("-h") || args.contains ("--help"))
    {
        std::fputs (tools::snapshotUsage(), stdout);
        return 0;
    }
    juce::String error;
    const auto options = tools::parseSnapshotArgs (args, error);
    if (! options)
    {
        std::fprintf (stderr, "%s\n%s", stage::printableText (error).toRawUTF8(), tools::snapshotUsage());
        return 2;
    }
    const auto& o = *options;
    auto assets = loadRoom (o);
    if (assets == nullptr)
        return 1;

    const auto placed = place (o);
    ui::StageRenderer renderer (o.workers >= 0 ? o.workers : platform::WorkerPool::workersFor (std::thread::hardware_concurrency()));
    renderer.assets = assets;
    renderer.style = ui::StageStyle::forRoom (assets.get());
    renderer.kind = o.view;
    renderer.viewWidth = o.width;
    renderer.viewHeight = o.height;
    renderer.displayScale = o.scale;
    renderer.pendingSources = placed.sources;
    renderer.pendingListenerPosition = placed.listener;
    renderer.pendingArrayIndex = o.array;
    renderer.pendingChanged = true;
    std::vector<float> levels;
    for (const auto& s : o.sources)
        levels.push_back (s.level);

    const auto start = std::chrono::steady_clock::now();
    renderer.update (levels);
    const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    if (! renderer.image.isValid())
    {
        sayNoPicture (*assets, o);
        return 1;
    }
    if (! writePng (renderer.image, o.out))
    {
        say ("cannot write " + o.out);
        return 1;
    }
    std::printf ("room %d, %s view, %d x %d device pixels, %zu sources: built in %.1f ms with %d workers; wrote %s\n",
                 o.room, viewName (o.view), renderer.frameWidth, renderer.frameHeight, placed.sources.size(), ms,
                 renderer.workerCount(), stage::printableText (o.out).toRawUTF8());
    return 0;
}
