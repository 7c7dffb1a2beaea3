#include "ui/stage/StageLibrary.h"

#include "ui/stage/StageFolder.h"

namespace lumerand::ui
{
juce::File StageLibrary::folderFor (int room)
{
    const auto probe = stagefolder::gatherProbe();
    const auto found = stagefolder::resolve (probe, room);
    stagefolder::appendToLog (stagefolder::logLine (juce::Time::currentTimeMillis(), probe.version, room, found));
    return found.folder;
}

std::unique_ptr<StageAssets> StageLibrary::load (int room, const picturefile::Stop* stop)
{
    const auto folder = folderFor (room);
    if (folder == juce::File())
        return nullptr;
    auto set = std::make_unique<StageAssets> (StageAssets::loadFolder (folder, stop));
    if (stop != nullptr && stop->load())
        return nullptr;
    // A folder that cannot show its room would leave a black stage for ever: say it is missing.
    if (set->room != room || ! set->isInstalled())
        return nullptr;
    return set;
}
} // namespace lumerand::ui
