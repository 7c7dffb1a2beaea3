#pragma once
// Finding and loading a room's installed pictures. Stateless: every call searches afresh.

#include "ui/stage/StageAssets.h"

#include <memory>

namespace lumerand::ui
{
class StageLibrary
{
public:
    /** The installed folder of the room, or an empty File; appends a line to the stage log when
        one is asked for. */
    static juce::File folderFor (int room);

    /** The room's pictures, or null when the room is not installed: no folder, a folder that
        names another room, or one that cannot show the room (no usable cameras or plate); null
        as well once `stop` is raised. Reads and decodes every picture of the room: windows run
        it on a NewestJob, never on the message thread. */
    static std::unique_ptr<StageAssets> load (int room, const picturefile::Stop* stop = nullptr);
};
} // namespace lumerand::ui
