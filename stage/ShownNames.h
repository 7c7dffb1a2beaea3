#pragma once
// The names tracks are shown by wherever the user meets more than one of them: the stage's
// captions, the collision drawer and the source rail. A record's name field holds 31 bytes, so two
// long names can arrive equal; the user must still tell the tracks apart.

#include "stage/Source.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace lumerand::stage
{
/** One track's name as shown: the published name without trailing spaces ("Track" when it has
    none), and the track's number among the tracks that show the same name, shown after the name
    while another track does. */
struct ShownName
{
    juce::String name;
    /** The track's place, from 1, among the tracks that show the same name, in the order of
        their uuids (comesFirst): the same in every editor of the stage and in every run of a
        session, and no track of another name changes it. 1 for a name no other track shows. */
    int number = 0;
    /** Another track on the stage shows the same name, as the captions' capitals read it
        (text::upperCase: "Vox" and "VOX", Greek with and without accents). */
    bool clash = false;
    peers::Uuid uuid {};

    /** " #n" while the name clashes (or when `always`), else empty. */
    juce::String tag (bool always = false) const;
    /** The name followed by its tag. */
    juce::String text() const { return name + tag(); }
};

/** The one order of the tracks that every editor of the stage sees and that a session keeps from
    run to run: their uuids' bytes. */
bool comesFirst (const peers::Uuid& a, const peers::Uuid& b);

/** The shown name of a published name, without a number. */
juce::String shownName (const juce::String& published);

/** The shown names of every source, in the sources' order. */
std::vector<ShownName> shownNames (const std::vector<Source>& sources);

/** The shown name of the source `uuid`; a lone "Track" when no source has it. */
ShownName shownNameOf (const std::vector<Source>& sources, const peers::Uuid& uuid);
} // namespace lumerand::stage
