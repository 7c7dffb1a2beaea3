// lumerand-stage-snapshot: one room's stage picture with a set of sources, drawn by the stage
// view's renderer and written as PNG. Sources are placed as the stage view places them: a
// room engine probes each one's position, which is mapped back to the pictures' room size.

#include "platform/WorkerPool.h"
#include "tools/stage-snapshot/SnapshotArgs.h"
#include "ui/stage/CueSolver.h"
#include "ui/stage/RoomScale.h"
#include "ui/stage/StageLibrary.h"
#include "ui/stage/StageRenderer.h"
#include "ui/stage/StageView.h"

#include <chrono>
#include <cstdio>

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

std::shared_ptr<const ui::StageAssets> loadRoom (const tools::SnapshotArgs& o)
{
    if (o.assetsFolder.isNotEmpty())
    {
        auto set = std::make_shared<ui::StageAssets> (ui::StageAssets::loadFolder (juce::File::getCurrentWorkingDirectory().getChildFile (o.assetsFolder)));
        for (const auto& p : set->problems)
            std::fprintf (stderr, "note: %s\n", p.toRawUTF8());
        return set->isInstalled() ? set : nullptr;
    }
    return std::shared_ptr<const ui::StageAssets> (ui::StageLibrary::load (o.room));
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
        std::fprintf (stderr, "%s\n%s", error.toRawUTF8(), tools::snapshotUsage());
        return 2;
    }
    const auto& o = *options;
    auto assets = loadRoom (o);
    if (assets == nullptr)
    {
        std::fprintf (stderr, "room %d is not installed (see LUMERAND_STAGE_ASSETS, or pass --assets FOLDER)\n", o.room);
        return 1;
    }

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
        std::fprintf (stderr, "room %d has no picture for the %s view\n", o.room, o.view == ui::StageViewKind::plan ? "plan" : "stage");
        return 1;
    }
    if (! writePng (renderer.image, o.out))
    {
        std::fprintf (stderr, "cannot write %s\n", o.out.toRawUTF8());
        return 1;
    }
    std::printf ("room %d, %s view, %d x %d device pixels, %zu sources: built in %.1f ms with %d workers; wrote %s\n",
                 o.room, o.view == ui::StageViewKind::plan ? "plan" : "stage", renderer.frameWidth, renderer.frameHeight,
                 placed.sources.size(), ms, renderer.workerCount(), o.out.toRawUTF8());
    return 0;
}
