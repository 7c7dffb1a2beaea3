#pragma once
// Ready-made stage layouts ("plots"), the placing of a set of tracks on one, the guessing of a
// track's role from its name, and the role colours. Everything here is a function of its
// arguments, the constant tables and the embedded plot files, so any thread may call it.

#include "peers/PeerRecords.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace lumerand::stage
{
/** One place of a plot: where the tracks of its roles stand. */
struct PlotSlot
{
    juce::StringArray roles;  ///< role keys that stand here (unused for a plot's "others")
    std::vector<float> x;     ///< x positions in [-1, 1]
    std::vector<float> z;     ///< depths in [0, 1]; track j takes entry min(j, count - 1)
    float width = -1.0f;      ///< width in [0, 100]; -1: the track keeps its own width
    bool hasTrims = false;    ///< the slot sets the two trims
    float erTrim = 0.0f;      ///< reflections trim in dB, [-30, 6]
    float tailTrim = 0.0f;    ///< room-send trim in dB, [-30, 6]
};

/** A parsed stage layout. */
struct Plot
{
    juce::String id;          ///< never empty once accepted
    juce::String name;        ///< never empty once accepted
    juce::String description;
    std::vector<PlotSlot> slots;
    PlotSlot others;          ///< the place of every role no slot lists

    /** Reads a plot of format 1 into `plot`. On false, `error` names the first rule that failed
        and the plot's content must not be used. */
    static bool parse (const juce::var& json, Plot& plot, juce::String& error);
};

/** One track to be placed by assign(). */
struct PlotSource
{
    peers::Uuid id;           ///< the track's uuid
    juce::String role;        ///< a role key
    juce::String name;        ///< the track name
    float width = 100.0f;     ///< the track's width, kept when the slot sets none
    float level = 0.0f;       ///< the track's level in dB; louder tracks take the first positions
};

/** Where assign() puts one track. The trims mean something only when hasTrims is set. */
struct PlotPlacement
{
    peers::Uuid id;
    float x = 0.0f;
    float z = 0.0f;
    float width = 0.0f;
    bool hasTrims = false;
    float erTrim = 0.0f;
    float tailTrim = 0.0f;
};

/** The embedded factory plots that parse, in file-name order. Parses the files on every call
    and keeps nothing; callers that need the list repeatedly keep their own copy. Refusals are
    appended to `problems` when given, as "<file>: <reason>". */
std::vector<Plot> factoryPlots (juce::StringArray* problems = nullptr);

/** Places every source on the plot (which must be one Plot::parse accepted). The result holds
    one placement per source, ordered by slot (then "others") and by loudness within a slot. */
std::vector<PlotPlacement> assign (const Plot& plot, std::vector<PlotSource> sources);

/** A role guessed from a track name, with the score of the winning keyword (its length in bytes
    plus 10; 0 when nothing matched and the role is "other"). Converts to the role key. */
struct RoleGuess
{
    juce::String role;
    int score = 0;

    operator juce::String() const { return role; }
};

/** Guesses a track's role from its name by whole-word keywords; the longest keyword wins. */
RoleGuess guessRole (const juce::String& name);

/** Opaque ARGB colour of each role, indexed like the role table (the last is "other"). */
inline constexpr std::array<std::uint32_t, peers::kRoleCount> kRoleHues {
    0xFFFFB38Au, // vocal
    0xFFF28DB2u, // bgv
    0xFFFF6B5Eu, // kick
    0xFFFFC857u, // snare
    0xFFE9F27Au, // hats
    0xFF9BE3C1u, // overheads
    0xFFF59E6Bu, // toms
    0xFF6FA8FFu, // bass
    0xFF7C6CFFu, // 808
    0xFF8FE6FFu, // keys
    0xFFB08CFFu, // pad
    0xFF5FF0D2u, // lead
    0xFFFF9F43u, // guitar
    0xFFD6A5FFu, // strings
    0xFFFFD27Fu, // brass
    0xFFC4F28Au, // perc
    0xFF9AA8FFu, // fx
    0xFFC9CED8u, // other
};

static_assert ([] {
    for (auto hue : kRoleHues)
        if (hue >> 24 != 0xFFu)
            return false;
    return true;
}(), "every role of the role table needs its opaque colour in kRoleHues");

/** The colour of a role key; the "other" colour for a key outside the role table. */
juce::Colour roleHue (const juce::String& roleKey);

/** The order in which spare colours are handed to tracks of role "other": every role hue but
    the grey of "other", once each. */
inline constexpr std::array<int, peers::kRoleCount - 1> kSpareHueOrder { 7, 3, 11, 2, 10, 5, 12, 9, 1, 15, 8, 14, 16, 13, 6, 4, 0 };

static_assert ([] {
    std::array<bool, kSpareHueOrder.size()> seen {};
    for (int hue : kSpareHueOrder)
    {
        if (hue < 0 || hue >= static_cast<int> (seen.size()) || seen[static_cast<std::size_t> (hue)])
            return false;
        seen[static_cast<std::size_t> (hue)] = true;
    }
    return true;
}(), "kSpareHueOrder names every role hue but the last (\"other\") once each");

/** The k-th spare colour (k taken modulo the spare colours, negative k included). */
juce::Colour spareHue (int k) noexcept;
} // namespace lumerand::stage
