#pragma once
// Where the player puts freshly loaded stems: the demo song by its catalogue, any other song by
// the factory plot "pop-vocal-forward". Every value goes through the processors' parameters with
// host notification, so each track's stage member publishes it.

#include "player/StemSession.h"

namespace lumerand::player
{
/** The plot that places songs other than the demo. */
inline constexpr const char* kDefaultPlotId = "pop-vocal-forward";

/** Sets the parameter `id` of a processor to a plain value through the host path; an id the
    processor lacks is skipped. */
void writeParameter (juce::AudioProcessor& processor, const juce::String& id, float plainValue);

/** The plain value of a processor's parameter, or `fallback` when it has none of that id. */
float readParameter (juce::AudioProcessor& processor, const juce::String& id, float fallback);

/** The demo placement: each stem whose digest a catalogue stem carries takes that stem's
    position, width, trims and output; every stem takes the catalogue's room-wide values. */
void placeDemo (StemSession& session);

/** Places every stem by the plot "pop-vocal-forward" (the first factory plot when it is missing;
    nothing when there are no plots). */
void placeByPlot (StemSession& session);

/** placeDemo for a recognised demo song, else placeByPlot. */
void placeStems (StemSession& session);
} // namespace lumerand::player
