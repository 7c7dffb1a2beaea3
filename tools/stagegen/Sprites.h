#pragma once
// The sprites of a room: the source's body dark and lit, its mirror image on the floor, the
// listener's stand with each microphone array, and the light pools, drawn with the room's own
// lights and tone mapping through small orthographic cameras turned like the view's camera.

#include "tools/stagegen/RoomLooks.h"
#include "platform/WorkerPool.h"
#include "ui/stage/ViewAssets.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace lumerand::stagegen
{
/** One sprite picture with its "sprites.json" entry. */
struct SpriteOut
{
    juce::String file;
    juce::Image image;
    juce::var entry;
};

/** The source's body: a round speaker on a pole, its band and top lens lit when it plays. The
    band sits at `e`, the height the engine places the source's sound at. */
std::vector<Solid> sourceBody (const RoomLook& look, double e);
/** The listener: a tripod stand holding the microphones of one array (-1: a single omni). Seen
    from above (`plan`) a stand is a few dark lines, so there it stands on a pale round mat. */
std::vector<Solid> listenerBody (const RoomLook& look, double mic, int array, bool plan);

/** Every sprite of a room, `size` pixels on its longer side (512 or 256, the name's suffix). */
std::vector<SpriteOut> renderSprites (const RoomLook& look, const ui::ViewAssets& stageCamera, const ui::ViewAssets& planCamera, int size,
                                      platform::WorkerPool& pool);
} // namespace lumerand::stagegen
