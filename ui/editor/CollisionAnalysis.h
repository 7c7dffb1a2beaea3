#pragma once
// What the collision drawer shows: the strongest masking pairs of the stage as rows, and for each
// row, while the drawer is open, a nearby place for one of the two tracks that clears most of
// their masking without making that track mask the others more, told in metres of the room the
// engine renders. Pure functions of the model's source list, so they are tested as tables.

#include "stage/ShownNames.h"
#include "stage/StageModel.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace lumerand::ui::masking
{
/** Where one track of a pair should go, and the pair's score there and now. */
struct SuggestedMove
{
    peers::Uuid mover {};
    float x = 0.0f, z = 0.0f; ///< stage coordinates: x in -1..1, z in 0..1
    float before = 0.0f;      ///< the pair's score where the mover stands now
    float after = 0.0f;       ///< the pair's score at the new place
};

/** One line of the open drawer. */
struct Row
{
    stage::Collision collision;
    SuggestedMove move;       ///< meaningful only with hasMove
    juce::String text;        ///< the move's sentence (only with hasMove)
    bool hasMove = false;
    /** The pair's names as the stage shows them, with the numbers that tell equal ones apart. */
    stage::ShownName nameA, nameB;
    uint32_t colourA = 0, colourB = 0;
};

inline constexpr size_t kMaxRows = 4;
inline constexpr float kCollisionThreshold = 0.25f;

/** The source of a pair that should move: the one with the less important role, else the
    quieter one, else `b`. */
const stage::Source& moverOf (const stage::Source& a, const stage::Source& b) noexcept;

/** The nearest grid place (steps of 0.05, within 0.45 of the mover and not within 0.0495) where
    the pair scores at most 0.6 of what it scores now and the mover masks the other active
    sources no more than now (plus 0.05); among equally near places the one with the lower pair
    score. None when no place passes both tests. */
std::optional<SuggestedMove> suggestMove (const std::vector<stage::Source>& sources, const stage::Source& a,
                                          const stage::Source& b);

/** "Move <name> <parts>: <P> % less masking.", the parts in metres of the mover's room; the name
    is the mover's shown name (its role key when it has none), with its number when another track
    shows the same name. */
juce::String moveText (const stage::Source& mover, const stage::ShownName& name, const SuggestedMove& move);

/** Up to four rows for the collisions in their order (pairs whose sources are gone are
    skipped), with moves only when `withMoves`. */
std::vector<Row> rowsFor (const std::vector<stage::Source>& sources, const std::vector<stage::Collision>& found,
                          bool withMoves);

/** What a row list shows that needs a repaint when it changes: names, scores in fiftieths and
    colours (a change of move alone does not count). */
juce::String rowsKey (const std::vector<Row>& rows);

/** A band's centre frequency as the drawer writes it: "63" and "Hz", "1.7" and "kHz". */
struct FrequencyText
{
    juce::String number, unit;
};
FrequencyText frequencyText (int band);

} // namespace lumerand::ui::masking
