/*
 * Checks the path from a plot's JSON to places on the stage: parsing and clamping a layout, the
 * factory layouts' contents, and the assignment of tracks to slots by role, loudness, name and id.
 * Small builders make plots and sources, and the results are compared in order, because the order
 * of placements is part of what is promised. Layouts are compared as one-line texts, so a
 * difference can be read in the failure message. The last tests cover the role guessed from a
 * track name and the colours for roles and spare tracks.
 */
#include "stage/PlotLibrary.h"

#include "track/StateDocument.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <set>

using namespace lumerand;
using stage::Plot;
using stage::PlotPlacement;
using stage::PlotSource;

namespace
{
// A plot's slots written the way the layouts are described: "role x, x; z; width[; erTrim a, tailTrim b]",
// slots separated by " | ", the "others" slot last.
juce::String describe (const stage::PlotSlot& slot, const juce::String& label)
{
    // Numbers use juce::String's default conversion, so the expected texts read "0", "20" and
    // "0.13" without padded decimals. A change of format here would break every expected layout
    // text.
    juce::StringArray xs;
    for (float x : slot.x)
        xs.add (juce::String (x));
    juce::StringArray zs;
    for (float z : slot.z)
        zs.add (juce::String (z));
    auto text = label + " " + xs.joinIntoString (", ") + "; " + zs.joinIntoString (", ") + "; " + juce::String (slot.width);
    // The trims are left out when the slot sets none, so a slot with trims of zero and a slot
    // without trims give different texts.
    if (slot.hasTrims)
        text << "; erTrim " << juce::String (slot.erTrim) << ", tailTrim " << juce::String (slot.tailTrim);
    return text;
}

juce::String describe (const Plot& plot)
{
    // Slots keep the plot's own order in the text, so two layouts with the same slots in a
    // different order do not compare equal.
    juce::StringArray parts;
    for (const auto& slot : plot.slots)
        parts.add (describe (slot, slot.roles.joinIntoString (",")));
    parts.add (describe (plot.others, "others"));
    return parts.joinIntoString (" | ");
}

peers::Uuid uuidWithLastByte (std::uint8_t last)
{
    // The other fifteen bytes stay zero, so two ids differ, and sort, by this last byte alone.
    std::uint8_t bytes[16] {};
    bytes[15] = last;
    return peers::Uuid::fromBytes (bytes);
}

// With the default idByte several sources share one id. That is enough where a test looks only at
// positions; tests that ask which track went where pass distinct bytes. The width is the track's
// own, which matters only when its slot sets none.
PlotSource source (const char* role, const char* name, float level, std::uint8_t idByte = 0, float width = 55.0f)
{
    PlotSource s;
    s.id = uuidWithLastByte (idByte);
    s.role = role;
    s.name = name;
    s.width = width;
    s.level = level;
    return s;
}

Plot parseOrFail (const char* json)
{
    Plot plot;
    juce::String error;
    // A refused plot is reported without stopping the test, since gtest's ASSERT macros cannot be
    // used in a function that returns a value. The caller then goes on with whatever the parser
    // left in the plot.
    EXPECT_TRUE (Plot::parse (juce::JSON::parse (json), plot, error)) << error;
    return plot;
}

const Plot& popVocalForward()
{
    // The factory plots are loaded once per process and the chosen one is copied out before the
    // temporary list ends, so the returned reference stays valid for all later callers. If the
    // plot is missing, the failure is recorded only on the first call, and later callers just see
    // an empty plot.
    static const Plot plot = [] {
        for (auto& p : stage::factoryPlots())
            if (p.id == "pop-vocal-forward")
                return p;
        ADD_FAILURE() << "pop-vocal-forward missing";
        return Plot {};
    }();
    return plot;
}

std::vector<float> xsOf (const std::vector<PlotPlacement>& placements)
{
    std::vector<float> xs;
    for (const auto& p : placements)
        xs.push_back (p.x);
    return xs;
}

void expectNear (const std::vector<float>& actual, const std::vector<float>& expected)
{
    // The sizes must agree before the loop reads both vectors by the same index. A mismatch leaves
    // only this helper, not the calling test.
    ASSERT_EQ (actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1e-5f) << "index " << i;
}
} // namespace

TEST (FactoryPlots, EightPlotsInFileOrderWithEveryRoleOnce)
{
    juce::StringArray problems;
    const auto plots = stage::factoryPlots (&problems);
    EXPECT_TRUE (problems.isEmpty()) << problems.joinIntoString ("\n");

    // The ids are in alphabetical order, and the test relies on the list coming back in exactly
    // this order.
    const char* ids[] = { "club-edm", "hiphop-vocal-up-808-center", "jazz-trio", "orchestra",
                          "pop-vocal-forward", "rock-band", "singer-songwriter", "wide-pop-wall" };
    // A wrong count has to stop the test here, because the loop below indexes ids by the position
    // of each plot.
    ASSERT_EQ (plots.size(), std::size (ids));

    for (std::size_t i = 0; i < plots.size(); ++i)
    {
        const auto& plot = plots[i];
        SCOPED_TRACE (plot.id);
        EXPECT_EQ (plot.id, ids[i]);
        EXPECT_TRUE (plot.name.isNotEmpty());
        EXPECT_TRUE (plot.description.isNotEmpty());

        // A multiset keeps duplicates, so a role named by two slots counts as 2 and fails the
        // check, where a plain set would hide it.
        std::multiset<juce::String> named;
        for (const auto& slot : plot.slots)
        {
            EXPECT_EQ (slot.roles.size(), 1);
            named.insert (slot.roles.begin(), slot.roles.end());
            EXPECT_EQ (slot.z.size(), 1u);
            // A slot that gives no width is read as -1, so this also proves that the layout states
            // one for the slot.
            EXPECT_GE (slot.width, 0.0f);
            // Only the vocal place sets the trims in the factory layouts.
            EXPECT_EQ (slot.hasTrims, slot.roles.contains ("vocal"));
        }
        // "other" must not be named by a slot, since tracks with that role belong in the separate
        // "others" place. Every other known role has exactly one slot.
        for (const auto& role : state::roles)
            EXPECT_EQ (named.count (role.key), juce::String (role.key) == "other" ? 0u : 1u) << role.key;

        EXPECT_FALSE (plot.others.x.empty());
        EXPECT_GE (plot.others.width, 0.0f);
    }

    // Two calls read the files afresh and give the same layouts.
    const auto again = stage::factoryPlots();
    ASSERT_EQ (again.size(), plots.size());
    for (std::size_t i = 0; i < plots.size(); ++i)
        EXPECT_EQ (describe (again[i]), describe (plots[i]));
}

TEST (FactoryPlots, ContentOfEveryLayout)
{
    // Each text follows describe. For example "vocal 0, 0.1; 0.12; 50; erTrim -6, tailTrim 4" is a
    // slot with two positions at x 0 and 0.1, one depth of 0.12, a width of 50 and both trims. A
    // deliberate change to a factory layout needs the same change here.
    const std::pair<const char*, const char*> expected[] = {
        { "Club EDM", "kick 0; 0.1; 20 | 808 0; 0.13; 30 | bass 0; 0.14; 30 | vocal 0, 0.1; 0.12; 50; erTrim -6, tailTrim 4 | lead 0, -0.3, 0.3; 0.25; 80 | snare 0; 0.3; 40 | hats 0.4, -0.4; 0.45; 45 | perc -0.55, 0.55; 0.5; 50 | keys -0.5, 0.5; 0.4; 80 | bgv -0.6, 0.6; 0.5; 70 | pad -0.8, 0.8; 0.8; 100 | strings -0.7, 0.7; 0.75; 100 | fx -0.9, 0.9; 0.95; 100 | guitar -0.55, 0.55; 0.45; 70 | brass -0.5, 0.5; 0.6; 70 | overheads -0.6, 0.6; 0.55; 100 | toms -0.35, 0.35; 0.4; 50 | others -0.4, 0.4, 0; 0.5; 80" },
        { "Hip-hop: vocal up, 808 center", "vocal 0, 0.1; 0.1; 50; erTrim -6, tailTrim 4 | 808 0; 0.12; 30 | kick 0; 0.16; 30 | bass 0; 0.14; 35 | snare 0.08; 0.3; 40 | hats 0.35, -0.35; 0.4; 40 | perc -0.45, 0.45; 0.45; 45 | bgv -0.5, 0.5, -0.65, 0.65; 0.35; 60 | keys -0.35, 0.35; 0.5; 90 | lead 0.4, -0.4; 0.35; 60 | guitar -0.55, 0.55; 0.5; 70 | strings -0.65, 0.65; 0.75; 100 | brass 0.5, -0.5; 0.7; 70 | pad -0.6, 0.6; 0.85; 100 | fx -0.8, 0.8; 0.92; 100 | overheads -0.5, 0.5; 0.6; 100 | toms -0.3, 0.3; 0.5; 50 | others -0.35, 0.35, 0; 0.55; 80" },
        { "Jazz trio", "keys -0.45, -0.25; 0.35; 90 | bass 0.08; 0.4; 40 | kick 0.45; 0.6; 35 | snare 0.42; 0.58; 40 | hats 0.3; 0.58; 40 | toms 0.55, 0.65; 0.62; 45 | overheads 0.3, 0.65; 0.66; 80 | vocal 0; 0.12; 45; erTrim -6, tailTrim 4 | brass 0.2, -0.15; 0.25; 55 | guitar -0.2, 0.2; 0.3; 60 | bgv -0.3, 0.3; 0.4; 60 | perc 0.6; 0.55; 45 | strings -0.6, 0.6; 0.75; 100 | pad -0.6, 0.6; 0.85; 100 | lead 0.3; 0.3; 60 | 808 0.08; 0.45; 40 | fx -0.7, 0.7; 0.9; 100 | others -0.2, 0.2, 0; 0.45; 70" },
        { "Orchestra", "vocal 0; 0.1; 40; erTrim -6, tailTrim 4 | strings -0.7, -0.35, 0.35, 0.7, 0; 0.28; 90 | keys -0.5, 0.5; 0.4; 80 | brass -0.3, 0.3, 0; 0.72; 70 | lead -0.15, 0.15; 0.55; 60 | perc 0.5, -0.5, 0.2; 0.9; 60 | kick 0.4; 0.9; 40 | snare 0.45; 0.9; 40 | toms 0.55, 0.3; 0.92; 50 | overheads -0.6, 0.6; 0.8; 100 | hats 0.5; 0.9; 40 | bgv -0.6, 0.6, -0.3, 0.3; 0.85; 100 | pad -0.8, 0.8; 0.95; 100 | bass 0.6; 0.5; 60 | guitar -0.4, 0.4; 0.45; 60 | 808 0; 0.6; 40 | fx -0.85, 0.85; 0.95; 100 | others -0.4, 0.4, 0; 0.6; 80" },
        { "Pop: vocal forward", "vocal 0, 0.12; 0.1; 60; erTrim -6, tailTrim 4 | bgv -0.55, 0.55, -0.35, 0.35; 0.42; 70 | lead 0.35, -0.35; 0.3; 60 | guitar -0.6, 0.6; 0.4; 70 | keys -0.4, 0.4; 0.38; 80 | bass 0; 0.5; 50 | 808 0; 0.48; 40 | kick 0; 0.62; 40 | snare 0.06; 0.64; 45 | hats 0.32; 0.66; 40 | toms -0.3, 0.3; 0.66; 50 | overheads -0.55, 0.55; 0.72; 100 | perc 0.55, -0.55; 0.6; 50 | brass 0.45, -0.45; 0.72; 70 | strings -0.6, 0.6; 0.8; 100 | pad -0.7, 0.7; 0.88; 100 | fx -0.8, 0.8; 0.95; 100 | others -0.4, 0.4, -0.2, 0.2, 0; 0.55; 80" },
        { "Rock band", "vocal 0, 0.1; 0.1; 50; erTrim -6, tailTrim 4 | bgv -0.45, 0.45, -0.3, 0.3; 0.25; 60 | guitar -0.65, 0.65, -0.45, 0.45; 0.35; 70 | lead 0.5, -0.5; 0.3; 60 | bass 0.22; 0.45; 50 | keys -0.4, 0.4; 0.5; 80 | kick 0; 0.62; 40 | snare 0; 0.63; 45 | hats 0.3; 0.64; 40 | toms -0.3, 0.3, 0; 0.66; 50 | overheads -0.55, 0.55; 0.72; 100 | perc -0.55, 0.55; 0.62; 50 | brass -0.5, 0.5; 0.55; 70 | strings -0.7, 0.7; 0.8; 100 | pad -0.7, 0.7; 0.85; 100 | 808 0; 0.55; 40 | fx -0.8, 0.8; 0.9; 100 | others -0.3, 0.3, 0; 0.5; 80" },
        { "Singer-songwriter", "vocal 0, 0.08; 0.1; 40; erTrim -6, tailTrim 4 | guitar 0.22, -0.3; 0.12; 60 | keys -0.35, 0.35; 0.3; 80 | bgv -0.3, 0.3; 0.4; 60 | bass 0.1; 0.5; 45 | strings -0.6, 0.6, -0.4, 0.4; 0.7; 100 | perc 0.4; 0.6; 45 | kick 0; 0.65; 40 | snare 0.05; 0.66; 40 | hats 0.3; 0.66; 40 | overheads -0.45, 0.45; 0.72; 100 | toms -0.25, 0.25; 0.68; 50 | pad -0.6, 0.6; 0.85; 100 | lead 0.4, -0.4; 0.45; 60 | brass 0.4, -0.4; 0.7; 70 | 808 0; 0.55; 40 | fx -0.7, 0.7; 0.9; 100 | others -0.3, 0.3, 0; 0.5; 70" },
        { "Wide pop wall", "vocal 0, 0.08; 0.1; 70; erTrim -6, tailTrim 4 | bgv -0.8, 0.8, -0.65, 0.65; 0.35; 100 | guitar -0.85, 0.85, -0.7, 0.7; 0.4; 100 | keys -0.7, 0.7; 0.5; 100 | lead 0.5, -0.5; 0.3; 80 | bass 0; 0.4; 60 | 808 0; 0.38; 40 | kick 0; 0.5; 40 | snare 0; 0.52; 50 | hats 0.35; 0.55; 40 | toms -0.4, 0.4; 0.56; 60 | overheads -0.7, 0.7; 0.6; 100 | perc -0.6, 0.6; 0.55; 60 | brass -0.6, 0.6; 0.65; 90 | strings -0.9, 0.9; 0.7; 100 | pad -0.9, 0.9; 0.75; 100 | fx -0.95, 0.95; 0.9; 100 | others -0.6, 0.6, 0; 0.5; 90" },
    };

    const auto plots = stage::factoryPlots();
    ASSERT_EQ (plots.size(), std::size (expected));
    for (std::size_t i = 0; i < plots.size(); ++i)
    {
        EXPECT_EQ (plots[i].name, expected[i].first);
        EXPECT_EQ (describe (plots[i]), expected[i].second) << plots[i].id;
    }
}

TEST (PlotParse, Refusals)
{
    // This valid slot is appended to most cases so that the one broken part is what the parser
    // refuses.
    const juce::String others = R"("others": {"x": [0], "z": 0.5})";
    struct Case
    {
        juce::String json;
        juce::String message;
    };
    // The format must be a number equal to 1: the text "1" and 1.5 are both refused. A slot's x
    // has to be a non-empty array, while z may be a single number but not null. Role names are
    // case-sensitive, and the message names the first unknown one, here "Vocal" before "Bass". An
    // incomplete "others" slot gets its own message, not the one for ordinary slots.
    const Case cases[] = {
        { "[1, 2]", "not a format-1 plot" },
        { "\"text\"", "not a format-1 plot" },
        { R"({"id": "a", "name": "A", )" + others + "}", "not a format-1 plot" },
        { R"({"format": 2, "id": "a", "name": "A", )" + others + "}", "not a format-1 plot" },
        { R"({"format": "1", "id": "a", "name": "A", )" + others + "}", "not a format-1 plot" },
        { R"({"format": 1.5, "id": "a", "name": "A", )" + others + "}", "not a format-1 plot" },
        { R"({"format": 1, "name": "A", )" + others + "}", "a plot needs an id and a name" },
        { R"({"format": 1, "id": "a", "name": "", )" + others + "}", "a plot needs an id and a name" },
        { R"({"format": 1, "id": "a", "name": "A", "slots": [{"roles": ["kick"], "x": 0.2, "z": 0.5}], )" + others + "}",
          "a slot needs roles, x and z" },
        { R"({"format": 1, "id": "a", "name": "A", "slots": [{"roles": ["kick"], "x": [], "z": 0.5}], )" + others + "}",
          "a slot needs roles, x and z" },
        { R"({"format": 1, "id": "a", "name": "A", "slots": [{"roles": ["kick"], "x": [0.2], "z": null}], )" + others + "}",
          "a slot needs roles, x and z" },
        { R"({"format": 1, "id": "a", "name": "A", "slots": [{"roles": [], "x": [0.2], "z": 0.5}], )" + others + "}",
          "a slot needs roles, x and z" },
        { R"({"format": 1, "id": "a", "name": "A", "slots": [7], )" + others + "}", "a slot needs roles, x and z" },
        { R"({"format": 1, "id": "a", "name": "A", "slots": [{"roles": ["kick", "Vocal", "Bass"], "x": [0], "z": 0.5}], )" + others + "}",
          "unknown role \"Vocal\"" },
        { R"({"format": 1, "id": "a", "name": "A"})", "a plot needs an \"others\" slot" },
        { R"({"format": 1, "id": "a", "name": "A", "others": [0]})", "a plot needs an \"others\" slot" },
        { R"({"format": 1, "id": "a", "name": "A", "others": {"x": [0]}})", "a plot needs an \"others\" slot" },
    };

    for (const auto& c : cases)
    {
        Plot plot;
        juce::String error;
        EXPECT_FALSE (Plot::parse (juce::JSON::parse (c.json), plot, error)) << c.json;
        EXPECT_EQ (error, c.message) << c.json;
    }
}

TEST (PlotParse, ReadsAndClampsSlots)
{
    // A format of 1.0 is accepted, unknown keys such as "extra" are ignored, and the roles of
    // "others" are not checked against the known ones. Out-of-range numbers are pulled to the
    // nearest limit and do not make the plot fail.
    const auto plot = parseOrFail (R"({"format": 1.0, "id": "t", "name": "T", "extra": true,
        "slots": [ {"roles": ["kick", "snare"], "x": [2, -3, 0.5], "z": [0.2, 1.5], "width": 150, "erTrim": -40},
                   {"roles": ["bass"], "x": [0], "z": -1, "tailTrim": 9} ],
        "others": {"roles": ["not-a-role"], "x": [0], "z": 0.5}})");

    ASSERT_EQ (plot.slots.size(), 2u);
    const auto& a = plot.slots[0];
    EXPECT_EQ (a.roles, juce::StringArray ({ "kick", "snare" }));
    // The limits are -1 to 1 for x and 0 to 1 for z, so 2 becomes 1, -3 becomes -1 and a depth of
    // 1.5 becomes 1. Values inside the range keep their place in the list.
    EXPECT_EQ (a.x, (std::vector<float> { 1.0f, -1.0f, 0.5f }));
    EXPECT_EQ (a.z, (std::vector<float> { 0.2f, 1.0f }));
    EXPECT_EQ (a.width, 100.0f);
    // One trim is enough to set hasTrims, and the absent one is then 0. The given erTrim of -40
    // stops at -30, and in the second slot a tailTrim of 9 stops at 6.
    EXPECT_TRUE (a.hasTrims);
    EXPECT_EQ (a.erTrim, -30.0f);
    EXPECT_EQ (a.tailTrim, 0.0f);

    const auto& b = plot.slots[1];
    EXPECT_EQ (b.z, std::vector<float> { 0.0f });
    EXPECT_EQ (b.width, -1.0f); // no width: tracks keep their own
    EXPECT_TRUE (b.hasTrims);
    EXPECT_EQ (b.erTrim, 0.0f);
    EXPECT_EQ (b.tailTrim, 6.0f);

    EXPECT_FALSE (plot.others.hasTrims);
    EXPECT_TRUE (plot.description.isEmpty());

    // "slots" is optional, and anything but an array means none.
    EXPECT_TRUE (parseOrFail (R"({"format": 1, "id": "t", "name": "T", "slots": {}, "others": {"x": [0], "z": 0}})").slots.empty());
}

TEST (Assign, FactoryExamples)
{
    const auto& pop = popVocalForward();

    // Two vocals: the louder takes the first position.
    {
        // The quieter track comes first in the input and its name sorts second, so neither input
        // order nor id order can give the expected result by chance.
        const auto placed = stage::assign (pop, { source ("vocal", "b", -10.0f, 1), source ("vocal", "a", 0.0f, 2) });
        ASSERT_EQ (placed.size(), 2u);
        EXPECT_EQ (placed[0].id, uuidWithLastByte (2));
        expectNear (xsOf (placed), { 0.0f, 0.12f });
        for (const auto& p : placed)
        {
            EXPECT_FLOAT_EQ (p.z, 0.1f);
            EXPECT_FLOAT_EQ (p.width, 60.0f);
            EXPECT_TRUE (p.hasTrims);
            EXPECT_FLOAT_EQ (p.erTrim, -6.0f);
            EXPECT_FLOAT_EQ (p.tailTrim, 4.0f);
        }
    }

    // Equal levels leave the order to the names, which makes the order of the expected positions
    // predictable.
    std::vector<PlotSource> bgv;
    for (const char* name : { "bgv1", "bgv2", "bgv3", "bgv4", "bgv5" })
        bgv.push_back (source ("bgv", name, -6.0f));

    // No more tracks than positions: the listed positions in order.
    expectNear (xsOf (stage::assign (pop, { bgv.begin(), bgv.begin() + 3 })), { -0.55f, 0.55f, -0.35f });

    // More tracks than positions: spread across the span in one row.
    const auto five = stage::assign (pop, bgv);
    // Beyond four tracks the listed positions no longer apply one by one; only their outer ends
    // count. The span from -0.55 to 0.55 is 1.1 wide, so five tracks stand 1.1 / 4 = 0.275 apart
    // at the slot's single depth.
    expectNear (xsOf (five), { -0.55f, -0.275f, 0.0f, 0.275f, 0.55f });
    for (const auto& p : five)
        EXPECT_FLOAT_EQ (p.z, 0.42f);

    // A single listed position: a centred run 0.12 apart.
    std::vector<PlotSource> bass;
    for (const char* name : { "b1", "b2", "b3", "b4" })
        bass.push_back (source ("bass", name, 0.0f));
    const auto four = stage::assign (pop, bass);
    // Four tracks have three gaps of 0.12, a run of 0.36, so it starts 0.18 to the left of the
    // listed position 0.
    expectNear (xsOf (four), { -0.18f, -0.06f, 0.06f, 0.18f });
    for (const auto& p : four)
        EXPECT_FLOAT_EQ (p.z, 0.5f);
}

TEST (Assign, RowsOthersAndOrder)
{
    // Kick and snare are each named by two slots. The results below show that the first slot
    // naming a role takes its tracks, so the third slot receives none of them.
    const auto plot = parseOrFail (R"({"format": 1, "id": "t", "name": "T",
        "slots": [ {"roles": ["kick"], "x": [-0.1, 0.1], "z": 0.5, "width": 30},
                   {"roles": ["snare"], "x": [0.9], "z": 0.95},
                   {"roles": ["snare", "kick"], "x": [0.3], "z": 0.3},
                   {"roles": ["hats"], "x": [0, 0.32], "z": 0.9} ],
        "others": {"x": [-0.5], "z": 0.7, "width": 90}})");

    // Five tracks on a 0.2 span: capacity 2, three rows alternating behind and in front.
    {
        std::vector<PlotSource> kicks;
        for (const char* name : { "k1", "k2", "k3", "k4", "k5" })
            kicks.push_back (source ("kick", name, 0.0f));
        const auto placed = stage::assign (plot, kicks);
        // The first row takes the ends of the span. The second row's two tracks stand at the
        // middles of its halves, -0.05 and 0.05, and the last track stands at the centre.
        expectNear (xsOf (placed), { -0.1f, 0.1f, -0.05f, 0.05f, 0.0f });
        // Extra rows shift the depth by 0.14, first behind and then in front: 0.5, then 0.64, then
        // 0.36.
        const float zs[] = { 0.5f, 0.5f, 0.64f, 0.64f, 0.36f };
        for (std::size_t i = 0; i < placed.size(); ++i)
        {
            EXPECT_NEAR (placed[i].z, zs[i], 1e-5f) << i;
            EXPECT_FLOAT_EQ (placed[i].width, 30.0f);
        }
    }

    // A run near the edge is clamped to the stage; rows move depth and are clamped to 0.98.
    {
        std::vector<PlotSource> snares;
        for (const char* name : { "s1", "s2", "s3" })
            snares.push_back (source ("snare", name, 0.0f, 0, 42.0f));
        const auto placed = stage::assign (plot, snares);
        // The run around 0.9 would be 0.78, 0.9 and 1.02. Only the last position is clamped to 1;
        // the others are not moved to keep the gaps equal.
        expectNear (xsOf (placed), { 0.78f, 0.9f, 1.0f });
        EXPECT_FLOAT_EQ (placed[0].width, 42.0f); // the slot sets no width
        EXPECT_FALSE (placed[0].hasTrims);
    }
    {
        // 0.32 / 0.16 is two steps: a capacity of 3 per row, so 5 tracks need two rows.
        std::vector<PlotSource> hats;
        // The span is an exact multiple of the step, which makes this a boundary case: a quotient
        // rounded down from just below 2 would give a capacity of 2 and a third row.
        for (const char* name : { "h1", "h2", "h3", "h4", "h5" })
            hats.push_back (source ("hats", name, 0.0f));
        const auto placed = stage::assign (plot, hats);
        expectNear (xsOf (placed), { 0.0f, 0.16f, 0.32f, 0.08f, 0.24f });
        // The second row would lie at 0.9 + 0.14 = 1.04, which is beyond the depth limit for rows.
        const float zs[] = { 0.9f, 0.9f, 0.9f, 0.98f, 0.98f };
        for (std::size_t i = 0; i < placed.size(); ++i)
            EXPECT_NEAR (placed[i].z, zs[i], 1e-5f) << i;
    }

    // Result order: by slot, then "others"; unknown roles and "other" share the others place.
    {
        // The input is in the reverse of the expected order and the kick is by far the quietest,
        // which shows that slot order comes before loudness. Loudness only ranks tracks that share
        // a place.
        const auto placed = stage::assign (plot, { source ("theremin", "t", 0.0f, 1), source ("other", "o", 3.0f, 2),
                                                   source ("snare", "s", -50.0f, 3), source ("kick", "k", -90.0f, 4) });
        ASSERT_EQ (placed.size(), 4u);
        EXPECT_EQ (placed[0].id, uuidWithLastByte (4));
        EXPECT_EQ (placed[1].id, uuidWithLastByte (3));
        EXPECT_EQ (placed[2].id, uuidWithLastByte (2)); // louder "other" first
        EXPECT_EQ (placed[3].id, uuidWithLastByte (1));
        // Two tracks on the single position -0.5 form a run 0.12 apart, so they stand 0.06 to each
        // side of it.
        EXPECT_FLOAT_EQ (placed[2].x, -0.56f);
        EXPECT_FLOAT_EQ (placed[3].x, -0.44f);
        EXPECT_FLOAT_EQ (placed[3].z, 0.7f);
        EXPECT_FLOAT_EQ (placed[3].width, 90.0f);
    }

    EXPECT_TRUE (stage::assign (plot, {}).empty());
}

TEST (Assign, LoudnessBucketsNamesAndUuids)
{
    // With no slots, every source lands in "others". Ten positions are more than any case needs,
    // so the track ranked i takes the listed position i and the ranking can be read directly.
    const auto plot = parseOrFail (R"({"format": 1, "id": "t", "name": "T",
        "others": {"x": [-0.5, -0.4, -0.3, -0.2, -0.1, 0, 0.1, 0.2, 0.3, 0.4], "z": 0.5}})");
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* what;
        std::vector<PlotSource> sources;
        std::vector<std::uint8_t> order; // id bytes in placement order
    };
    // Levels fall into steps of 3 dB counted from -120, and a louder step goes first. For example
    // -10 lies 110 above the floor, in step 36, and -7 lies 113 above it, in step 37, so "b" beats
    // "a". -8 and -6.5 are both in step 37, so their names decide. A level that is not a number
    // shares the lowest step with -200, where "a" again precedes "b".
    const Case cases[] = {
        { "3 dB buckets beat names", { source ("x", "a", -10.0f, 1), source ("x", "b", -7.0f, 2) }, { 2, 1 } },
        { "same bucket sorts by name", { source ("x", "b", -8.0f, 1), source ("x", "a", -6.5f, 2) }, { 2, 1 } },
        { "24 dB and above share the top bucket", { source ("x", "b", 60.0f, 1), source ("x", "a", 24.0f, 2) }, { 2, 1 } },
        { "names compare case-sensitively", { source ("x", "a", 0.0f, 1), source ("x", "B", 0.0f, 2) }, { 2, 1 } },
        { "equal names fall back to the uuid", { source ("x", "n", 0.0f, 9), source ("x", "n", 0.0f, 3) }, { 3, 9 } },
        { "the floor bucket takes -120 up to -117",
          { source ("x", "d", -117.0f, 1), source ("x", "c", -130.0f, 2), source ("x", "b", -120.0f, 3),
            source ("x", "a", -118.0f, 4) },
          { 1, 4, 3, 2 } },
        { "a level that is not a number is the lowest",
          { source ("x", "a", nan, 1), source ("x", "b", -200.0f, 2), source ("x", "c", -110.0f, 3) }, { 3, 1, 2 } },
        { "an infinite level is the lowest", { source ("x", "a", inf, 1), source ("x", "b", 20.0f, 2) }, { 2, 1 } },
    };

    for (const auto& c : cases)
    {
        const auto placed = stage::assign (plot, c.sources);
        // The count is checked first, because the loop indexes both the expected order and the
        // plot's positions by placement.
        ASSERT_EQ (placed.size(), c.order.size()) << c.what;
        for (std::size_t i = 0; i < placed.size(); ++i)
        {
            EXPECT_EQ (placed[i].id, uuidWithLastByte (c.order[i])) << c.what << " at " << i;
            EXPECT_FLOAT_EQ (placed[i].x, plot.others.x[i]) << c.what;
        }
    }
}

TEST (GuessRole, StemNames)
{
    struct Case
    {
        const char* name;
        const char* role;
        int score;
    };
    // In these cases the score is 10 plus the length of the matched words, and the longest match
    // wins. "808 Bass" is bass with 10 + 4 = 14 against 13 for "808", and "Bass Drum" is kick with
    // 10 + 9 = 19. An underscore separates words but a hyphen does not. Without a match the role
    // is "other" with a score of 0.
    const Case cases[] = {
        { "Lead Vox", "vocal", 18 },  { "808 Bass", "bass", 14 },   { "Bass Drum", "kick", 19 },
        { "Kick_In", "kick", 14 },    { "Kick In", "kick", 14 },    { "Hi-Hat", "hats", 16 },
        { "Ad-libs", "bgv", 17 },     { "BGV 2", "bgv", 13 },       { "Room L", "overheads", 14 },
        { "OH L", "overheads", 12 },  { "808", "808", 13 },         { "Synth", "lead", 15 },
        { "Synth Pad", "lead", 15 },  { "Gtr DI", "guitar", 13 },   { "FX riser", "fx", 15 },
        { "Floor Tom", "toms", 19 },  { "Ac Gtr", "guitar", 16 },   { "Vocals_Main", "vocal", 16 },
        { "Snare  Top", "snare", 15 }, { "EP", "keys", 12 },        { "Track 1", "other", 0 },
        { "", "other", 0 },           { "Vocals-Main", "other", 0 }, // the hyphen joins the words
        { "lead   vox", "lead", 14 },  // three blanks leave two, which split "lead vox"
    };

    for (const auto& c : cases)
    {
        const auto guess = stage::guessRole (c.name);
        EXPECT_EQ (guess.role, c.role) << c.name;
        EXPECT_EQ (guess.score, c.score) << c.name;
    }

    // The guess also converts directly to a juce::String that holds just the role key, so callers
    // that do not need the score can assign it as text.
    const juce::String key = stage::guessRole ("Kick");
    EXPECT_EQ (key, "kick");
}

TEST (RoleHues, RoleAndSpareColours)
{
    EXPECT_EQ (stage::roleHue ("kick").getARGB(), 0xFFFF6B5Eu);
    // The lookup is case-sensitive: a capital letter makes the role unknown, and an unknown role
    // gets the same grey as "other".
    EXPECT_EQ (stage::roleHue ("Kick").getARGB(), 0xFFC9CED8u);
    EXPECT_EQ (stage::roleHue ("other").getARGB(), 0xFFC9CED8u);
    constexpr int n = (int) stage::kSpareHueOrder.size();

    // The index wraps in both directions, so n and -n give the first spare colour and -1 gives the
    // last. INT_MIN is included because it has no positive counterpart in an int, so a wrap that
    // negates k would overflow. Its expected colour is looked up through the order table, whose
    // entries are indexes into kRoleHues.
    const struct
    {
        int k;
        std::uint32_t argb;
    } cases[] = {
        { 0, 0xFF6FA8FFu },  { n, 0xFF6FA8FFu }, { -n, 0xFF6FA8FFu }, { -1, 0xFFFFB38Au },
        { n - 1, 0xFFFFB38Au }, { 1, 0xFFFFC857u },  { INT_MIN, stage::kRoleHues[static_cast<std::size_t> (stage::kSpareHueOrder[static_cast<std::size_t> (INT_MIN % n + n)])] },
    };
    for (const auto& c : cases)
        EXPECT_EQ (stage::spareHue (c.k).getARGB(), c.argb) << c.k;

    // A round of spare colours in a row are all different and none is the grey of "other".
    std::set<std::uint32_t> seen;
    // Starting at 100 shows that the colours stay distinct from any offset, not only from 0: n
    // consecutive numbers reach each entry of the order table once.
    for (int k = 100; k < 100 + n; ++k)
        seen.insert (stage::spareHue (k).getARGB());
    EXPECT_EQ (seen.size(), (size_t) n);
    EXPECT_EQ (seen.count (0xFFC9CED8u), 0u);
    // The top byte of an ARGB value is its alpha, so the role colours must all be fully opaque.
    for (auto hue : stage::kRoleHues)
        EXPECT_EQ (hue >> 24, 0xFFu);
}
