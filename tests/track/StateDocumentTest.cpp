/*
 * Pins what a newly made state document holds and how strictly its role keys and identifiers are
 * read from text. The two readers treat bad input differently: a role lookup reports -1, while an
 * identifier lookup returns the fallback its caller supplies.
 */
#include "track/StateDocument.h"

#include <gtest/gtest.h>

using namespace lumerand;

TEST (StateDocument, DefaultsAreAFreshUnplacedTrack)
{
    const state::Document a, b;

    EXPECT_FALSE (a.uuid.isNull());
    EXPECT_NE (a.uuid, b.uuid); // each track gets its own identity
    EXPECT_TRUE (a.clonedFrom.isNull());
    EXPECT_TRUE (a.stageId.isNull());
    EXPECT_EQ (a.role, "other");
    EXPECT_FALSE (a.roleConfirmed);
    EXPECT_TRUE (a.name.isEmpty());
    EXPECT_EQ (a.nameSource, 0);
    // The literal fixes the colour's actual value; the next check only ties the named constant to
    // it, so changing both together still fails here.
    EXPECT_EQ (a.colour.getARGB(), 0xFF8A8F98u);
    EXPECT_EQ (a.colour, state::Document::kNoColour);
    EXPECT_EQ (a.group, 0u);
    EXPECT_TRUE (a.groupName.isEmpty());
    EXPECT_EQ (a.lastStageSize, 0);
    EXPECT_TRUE (a.globalsStamp.isEmpty());

    for (const auto& scene : a.scenes)
    {
        EXPECT_FALSE (scene.valid);
        EXPECT_EQ (scene.x, 0.0f);
        EXPECT_EQ (scene.z, 0.1f);
        EXPECT_EQ (scene.width, 100.0f);
        EXPECT_EQ (scene.aim, 0.0f);
        EXPECT_FALSE (scene.levelLock);
    }
}

TEST (StateDocument, RoleIndexIsExact)
{
    ASSERT_EQ (state::roles.size(), (size_t) peers::kRoleCount);
    EXPECT_EQ (juce::String (state::roles.back().key), "other");

    struct Case
    {
        const char* key;
        int index;
    };
    // Keys are compared whole, with case and spaces counting. "808" is a key, found at index 8,
    // not a number to parse.
    const Case cases[] = {
        { "vocal", 0 }, { "overheads", 5 }, { "808", 8 }, { "fx", 16 }, { "other", (int) state::roles.size() - 1 },
        { "Kick", -1 }, { "Vocal", -1 }, { " vocal", -1 }, { "vocal ", -1 }, { "", -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (state::roleIndex (c.key), c.index) << "'" << c.key << "'";

    // Also catches a duplicated key, since one key cannot return two different indexes.
    for (std::size_t i = 0; i < state::roles.size(); ++i)
        EXPECT_EQ (state::roleIndex (state::roles[i].key), static_cast<int> (i));
}

TEST (StateDocument, UuidFromText)
{
    // A default-constructed juce::Uuid is random, so the fallback and the other value are distinct
    // and neither is null.
    const juce::Uuid fallback;
    const juce::Uuid other;
    const juce::String zeros ("00000000000000000000000000000000");

    EXPECT_EQ (state::uuidOr ({}, fallback), fallback);
    // Thirty-two zeros are well-formed text for the null identifier, so they are honoured and do
    // not trigger the fallback. "0000-0000" has too few digits and does.
    EXPECT_TRUE (state::uuidOr (zeros, fallback).isNull());
    EXPECT_EQ (state::uuidOr ("0", fallback), fallback);
    EXPECT_EQ (state::uuidOr ("0000-0000", fallback), fallback);
    EXPECT_EQ (state::uuidOr (other.toString(), fallback), other);
    EXPECT_EQ (state::uuidOr (other.toString().toUpperCase(), fallback), other);
    EXPECT_EQ (state::uuidOr (other.toDashedString(), fallback), other);
}
