#pragma once
// One track's identity on the shared stage: uuid, stage, role, name, colour, group, position
// memories. Owned by value by its processor and guarded by the processor's recursive mutex;
// every reader and writer holds that lock for the whole access.

#include "peers/PeerRecords.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <memory>

namespace lumerand::state
{
/** The stage identity of one track. A plain copyable value. */
struct Document
{
    /** One stored position (scenes A to D). */
    struct Scene
    {
        bool valid = false; ///< the scene holds a stored position
        float x = 0.0f;     ///< -1..1
        float z = 0.1f;     ///< 0..1
        float width = 100.0f;
        float aim = 0.0f;
        bool levelLock = false;
    };

    /** Where the name came from. */
    enum NameSource : std::int32_t
    {
        nameFromNone = 0,
        nameFromHost = 1,
        nameFromUser = 2,
    };

    /** The colour of a track that has none of its own; such a track is coloured by its role. */
    static const juce::Colour kNoColour;
    /** kNoColour as a plain ARGB word, usable before static initialisation has run. */
    static constexpr std::uint32_t kNoColourArgb = 0xFF8A8F98u;

    juce::Uuid uuid;                                ///< identity on the stage; a fresh random uuid
    juce::Uuid clonedFrom { juce::Uuid::null() };   ///< uuid given up after meeting an older track with it
    juce::Uuid stageId { juce::Uuid::null() };      ///< stage this track belongs to; zero until adopted
    juce::String role { "other" };                  ///< a key of the role table
    bool roleConfirmed = false;                     ///< the role is no longer guessed from the track name
    juce::String name;
    std::int32_t nameSource = nameFromNone;         ///< 0 none, 1 host, 2 user
    juce::Colour colour { kNoColourArgb };
    std::uint64_t group = 0;                        ///< 0: no group
    juce::String groupName;
    std::array<Scene, 4> scenes {};
    std::int32_t lastStageSize = 0;                 ///< stage size recorded by the saved state; 0 none
    juce::String globalsStamp;                      ///< "<revision>:<hash hex>" of the stage-wide values
    /** The track stands where its one-time placement or its user put it. A track saved before
        it was placed is placed when it comes back; one placed is never moved by the stage again. */
    bool placed = false;

    /** Letters naming the scene slots, by scene index. */
    static constexpr std::array<const char*, 4> slotNames { "A", "B", "C", "D" };

    /** The document as the saved state's "DOCUMENT" element with its "SCENES" child (one "SCENE"
        per valid scene). Optional attributes are written only when they hold something. */
    std::unique_ptr<juce::XmlElement> toXml() const;
};

/** One entry of the role table. */
struct Role
{
    const char* key;   ///< lower-case key used by the document, the plots and role guessing
    const char* label; ///< what the stage view shows
};

/** The track roles; the index is the role byte that travels on the stage, so the table holds
    exactly the roles a role byte can name. */
inline constexpr std::array<Role, peers::kRoleCount> roles { {
    { "vocal", "Vocal" },
    { "bgv", "BGV" },
    { "kick", "Kick" },
    { "snare", "Snare" },
    { "hats", "Hats" },
    { "overheads", "Overheads / Room" },
    { "toms", "Toms" },
    { "bass", "Bass" },
    { "808", "808" },
    { "keys", "Keys" },
    { "pad", "Pad" },
    { "lead", "Lead" },
    { "guitar", "Guitar" },
    { "strings", "Strings" },
    { "brass", "Brass" },
    { "perc", "Perc" },
    { "fx", "FX" },
    { "other", "Other" },
} };
static_assert ([] {
    for (const auto& role : roles)
        if (role.key == nullptr || role.label == nullptr)
            return false;
    return true;
}(), "every role byte needs a role");

/** Index of the role with exactly this key (case-sensitive, whole text), or -1. */
int roleIndex (const juce::String& key) noexcept;

/** A uuid read from text: the fallback for an empty or unreadable text. A zero uuid is returned
    only for the literal zero text (32 "0" digits), so a garbled value never clears an identity. */
juce::Uuid uuidOr (const juce::String& text, const juce::Uuid& fallback);
} // namespace lumerand::state
