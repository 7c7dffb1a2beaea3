#pragma once
// The stem player's processor factory.

#include "processor/PluginProcessor.h"

#include <memory>

namespace lumerand::player
{
/** A new track processor that knows it runs inside the stem player: its stage member never
    follows the stage, adopts stage-wide values or places itself. */
std::unique_ptr<LumerandAudioProcessor> makeInstance();
} // namespace lumerand::player
