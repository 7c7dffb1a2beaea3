#pragma once
// The editor's copy of one track on the stage, as the stage model reads it from a published record.

#include "peers/PeerRecords.h"
#include "track/Parameters.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace lumerand::stage
{
/** The model's copy of one track on the stage. */
struct Source
{
    peers::Uuid uuid {};
    uint64_t token = 0;
    int32_t pid = 0;
    bool isSelf = false;              ///< the editor's own track
    juce::String name;
    juce::String role;                ///< role key; "other" for a role byte outside the table
    juce::String groupName;
    bool roleConfirmed = false;
    uint32_t colour = 0;              ///< ARGB
    uint64_t group = 0;
    // A track's own values start at its parameters' defaults; the stage-wide ones read zero until
    // a record fills them in.
    float x = params::defaultOf ("x"), z = params::defaultOf ("z"), width = params::defaultOf ("width"),
          aim = params::defaultOf ("aim");
    float erTrim = params::defaultOf ("erTrim"), tailTrim = params::defaultOf ("tailTrim");
    float air = params::defaultOf ("air");
    float level = -120.0f;            ///< dB
    std::array<float, peers::kBandCount> bands {}; ///< dB
    float room = 0.0f, size = 0.0f, bright = 0.0f, amount = 0.0f, seat = 0.0f, array = 0.0f,
          levelLock = 0.0f, output = 0.0f;
    uint32_t changeHash = 0, revision = 0;
    bool bypass = false, monitor = false, mintedOwnUuid = false, standalone = false;
    bool stereo = true;
    uint64_t createdMs = 0;           ///< wall-clock ms of the member's construction
};
} // namespace lumerand::stage
