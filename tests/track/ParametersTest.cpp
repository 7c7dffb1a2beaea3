/*
 * Pins the parameter table and everything derived from it: the hashed keys, the layout a host
 * receives, and the conversions between values, normalised positions and text. Two of the tests
 * build a TreeHolder, so their text passes from the host's view through the parameter's range into
 * the installed conversions and back. The others call the params functions directly, where results
 * are not yet clamped to a range. That is why one input can give different numbers in the two
 * groups: "9" for the array is 9 when parsed directly but 7 once it has gone through the
 * parameter.
 */
#include "tests/support/QuietProcessor.h"
#include "dsp/RoomModels.h"
#include "track/Parameters.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <vector>

using namespace lumerand;

namespace
{
// The three bytes are UTF-8 for U+2212, the true minus sign. They go through CharPointer_UTF8
// because a juce::String made from a plain char pointer expects ASCII.
const juce::String minus (juce::CharPointer_UTF8 ("\xe2\x88\x92"));

// Just enough of a processor to hold a parameter tree the way a host sees it.
class TreeHolder final : public lumerand::test::QuietProcessor
{
public:
    // The null argument means no undo manager. Constructing the tree also adds the layout's
    // parameters to this processor, which is why getParameters() can list them afterwards.
    TreeHolder() : tree (*this, nullptr, "PARAMETERS", params::createLayout()) {}


    // As a member of the derived class it is destroyed before the processor base it refers to.
    juce::AudioProcessorValueTreeState tree;
};

juce::RangedAudioParameter& param (TreeHolder& h, const char* id)
{
    // An unknown id gives null here. Throwing turns that into a failure naming the id, and lets
    // callers use the reference unchecked.
    auto* p = h.tree.getParameter (id);
    if (p == nullptr)
        throw std::runtime_error (std::string ("missing parameter ") + id);
    return *p;
}
} // namespace

// FNV-1a starts from 0x811c9dc5 and, for each byte, XORs it in and then multiplies by 0x01000193,
// modulo 2^32. For "x" (0x78) the XOR gives 0x811c9dbd and the product is 0xfd0c5087. Empty text
// leaves the starting value untouched. The literals fix the algorithm itself, so a different hash
// fails even if it is free of collisions.
TEST (Parameters, StageKeysAreFnv1aAndDistinct)
{
    EXPECT_EQ (params::stageKey ("x"), 0xfd0c5087u);
    EXPECT_EQ (params::stageKey ("z"), 0xff0c53adu);
    EXPECT_EQ (params::stageKey ("output"), 0x79a94f04u);
    EXPECT_EQ (params::stageKey (juce::String ("output")), 0x79a94f04u);
    EXPECT_EQ (params::stageKey (""), 0x811c9dc5u);
    // The compile-time form must agree with the run-time one, or a key used as a constant would
    // not match the same id hashed later.
    static_assert (params::stageKeyOf ("x") == 0xfd0c5087u);

    std::set<std::uint32_t> keys;
    for (const auto& spec : params::specs)
        keys.insert (params::stageKey (spec.id));
    // The set drops duplicates, so equal sizes mean that no two ids in the table share a key.
    EXPECT_EQ (keys.size(), params::specs.size());
}

TEST (Parameters, TableFlagsAndScopes)
{
    // Only the monitor is left out of a saved state; the three mode choices are not automatable.
    for (const auto& spec : params::specs)
    {
        const juce::String id (spec.id);
        EXPECT_EQ (spec.saved, id != "monitor") << spec.id;
        EXPECT_EQ (spec.automatable, id != "monitor" && id != "tailMode" && id != "array") << spec.id;
        const bool stageWide = id == "room" || id == "size" || id == "bright" || id == "amount" || id == "seat" || id == "array";
        // Compares both ways: a listed id without stage scope fails, and so does an unlisted id
        // that has it.
        EXPECT_EQ (spec.scope == params::Scope::stage, stageWide) << spec.id;
        EXPECT_GE (spec.defaultValue, spec.min) << spec.id;
        EXPECT_LE (spec.defaultValue, spec.max) << spec.id;
    }
    // Every process hashes the stage-wide values in this order.
    const std::vector<std::string> stageWide (params::stageWideIds.begin(), params::stageWideIds.end());
    EXPECT_EQ (stageWide, (std::vector<std::string> { "room", "size", "bright", "amount", "seat", "array" }));
}

TEST (Parameters, LayoutMatchesTableInOrder)
{
    TreeHolder holder;
    const auto& all = holder.getParameters();
    // Stops the test on a mismatch, because the loop below uses the host's index to look up rows
    // in the table.
    ASSERT_EQ ((size_t) all.size(), params::specs.size());

    for (int i = 0; i < all.size(); ++i)
    {
        const auto& spec = params::specs[static_cast<std::size_t> (i)];
        SCOPED_TRACE (spec.id);
        auto* withId = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (withId, nullptr);

        EXPECT_EQ (withId->getParameterIndex(), i);
        EXPECT_EQ (withId->paramID, juce::String (spec.id));
        EXPECT_EQ (withId->getVersionHint(), spec.versionHint);
        // Rows are appended with a later release, never inserted: hosts keep automation by index.
        EXPECT_GE (spec.versionHint, i == 0 ? 1 : params::specs[static_cast<std::size_t> (i - 1)].versionHint);
        // The argument is a maximum length; 100 leaves room for the table's names to come back
        // uncut.
        EXPECT_EQ (withId->getName (100), juce::String (spec.name));
        // The unit is already part of the value's text, as in "L 35 %", so a label would make a
        // host that appends it show the unit twice.
        EXPECT_EQ (withId->getLabel(), juce::String());
        EXPECT_EQ (withId->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_EQ (withId->isAutomatable(), spec.automatable);
        EXPECT_FALSE (withId->isMetaParameter());
        EXPECT_FALSE (withId->isOrientationInverted());

        const auto& range = withId->getNormalisableRange();
        EXPECT_EQ (range.start, spec.min);
        EXPECT_EQ (range.end, spec.max);
        // A skew of 1 keeps the mapping linear, in line with the straight proportions
        // FindAndNormalise expects from toNormalised.
        EXPECT_EQ (range.skew, 1.0f);
        // The parameter stores its default normalised to 0..1, so it is converted back before
        // being compared with the table's plain value.
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (withId->getDefaultValue()), spec.defaultValue);

        switch (spec.kind)
        {
            case params::Kind::continuous:
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (withId), nullptr);
                EXPECT_EQ (range.interval, spec.step);
                break;
            case params::Kind::toggle:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (withId), nullptr);
                break;
            // Choices are integer parameters, not JUCE's choice type, so the range may hold values
            // that have no name yet.
            case params::Kind::choice:
                EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (withId), nullptr);
                break;
        }
    }
}

TEST (Parameters, HostTextGoesThroughTheInstalledConversions)
{
    TreeHolder holder;

    auto& x = param (holder, "x");
    EXPECT_EQ (x.getText (x.convertTo0to1 (-0.35f), 2), "L 35 %"); // the length limit is ignored

    auto& er = param (holder, "erTrim");
    EXPECT_EQ (er.getText (er.convertTo0to1 (-30.0f), 1024), "OFF");
    EXPECT_FLOAT_EQ (er.convertFrom0to1 (er.getValueForText ("-12.5 dB")), -12.5f);

    namespace rooms = lumerand::dsp::rooms;
    auto& room = param (holder, "room");
    // A value past the last room within the parameter's range reads as the room the engine renders.
    if (float (rooms::kCount) <= room.getNormalisableRange().end)
        EXPECT_EQ (room.getText (room.convertTo0to1 (float (rooms::kCount)), 1024), rooms::kNames[0]);
    // The name is matched without regard to case and gives index 5, which is normalised for the
    // host and converted back here.
    EXPECT_EQ (room.convertFrom0to1 (room.getValueForText ("concert hall")), 5.0f);
    // A runaway number of digits saturates and clamps to the top, never wraps to the bottom.
    EXPECT_EQ (room.convertFrom0to1 (room.getValueForText ("99999999999")), 15.0f);

    auto& array = param (holder, "array");
    // Parsing yields 9, and normalising then clamps it to the array parameter's top, 7.
    EXPECT_EQ (array.convertFrom0to1 (array.getValueForText ("9")), 7.0f);
    EXPECT_EQ (array.getText (array.convertTo0to1 (2.0f), 1024), "XY");
    namespace arrays = lumerand::dsp::arrays;
    // Checked only while the range has a spare value past the last array; without one, the
    // parameter could not hold that index.
    if (float (arrays::kCount) <= array.getNormalisableRange().end)
        EXPECT_EQ (array.getText (array.convertTo0to1 (float (arrays::kCount)), 1024), arrays::kNames[0]);

    auto& monitor = param (holder, "monitor");
    EXPECT_EQ (monitor.getText (monitor.getDefaultValue(), 1024), "Normal");

    auto& bypass = param (holder, "bypass");
    EXPECT_FALSE (bypass.getDefaultValue() > 0.5f);
}

TEST (Parameters, ValueToText)
{
    struct Case
    {
        const char* id;
        float value;
        juce::String text;
    };
    // Percentages round to whole numbers with halves going to the even neighbour: width 2.5 gives
    // 2 and 3.5 gives 4. The pan is scaled by 100 first, so 0.004 becomes 0.4, rounds to 0 and
    // reads "C". The trims read "OFF" from -29.95 down, while output has no such floor and shows
    // -30.0. A trim of -0.04 keeps its minus sign although its digits round to 0.0, but -0.000001
    // loses it. Brightness shows a decimal only when the value is not whole.
    const Case cases[] = {
        { "x", -0.35f, "L 35 %" },
        { "x", 1.0f, "R 100 %" },
        { "x", 0.004f, "C" },
        { "x", -0.004f, "C" },
        { "x", 0.0f, "C" },
        { "x", 0.125f, "R 12 %" },   // 12.5 goes to the even neighbour
        { "x", -0.375f, "L 38 %" },  // 37.5 likewise
        { "z", 0.1f, "10 %" },
        { "z", 0.875f, "88 %" },
        { "erTrim", -30.0f, "OFF" },
        { "erTrim", -29.95f, "OFF" },
        { "tailTrim", -30.0f, "OFF" },
        { "erTrim", -29.9f, minus + "29.9 dB" },
        { "erTrim", -0.04f, minus + "0.0 dB" },
        { "erTrim", -0.000001f, "0.0 dB" },
        { "tailTrim", -12.5f, minus + "12.5 dB" },
        { "tailTrim", 6.0f, "6.0 dB" },
        { "output", -24.0f, minus + "24.0 dB" },
        { "output", -30.0f, minus + "30.0 dB" },
        { "output", 12.0f, "12.0 dB" },
        { "bright", 0.0f, "0 %" },
        { "bright", -37.5f, minus + "37.5 %" },
        { "bright", 12.3f, "12.3 %" },
        { "bright", 100.0f, "100 %" },
        { "size", 100.0f, "100 %" },
        { "size", 70.0f, "70 %" },
        { "width", 2.5f, "2 %" },
        { "width", 3.5f, "4 %" },
        { "air", 200.0f, "200 %" },
        { "seat", 30.0f, "30 %" },
        { "unknown", -2.5f, "-2 %" }, // ASCII hyphen outside the dB and brightness rules
    };

    for (const auto& c : cases)
        EXPECT_EQ (params::valueToText (c.id, c.value, 1024), c.text) << c.id << " " << c.value;
}

TEST (Parameters, ChoiceToText)
{
    struct Case
    {
        const char* id;
        int index;
        const char* text;
    };
    // Indexes past the last room or array, however many there are, read as the first.
    namespace rooms = lumerand::dsp::rooms;
    namespace arrays = lumerand::dsp::arrays;
    // Rooms and arrays fall back to their first name on either side of the list. A monitor index
    // past 4 reads "Normal", and a tailMode of 3 reads "Full" just as 2 does. An id that is not a
    // choice, such as levelLock, prints the bare number.
    const Case cases[] = {
        { "room", 0, "Tracking Room" },   { "room", 5, "Concert Hall" },          { "room", rooms::kCount, rooms::kNames[0] },
        { "room", rooms::kCount + 9, rooms::kNames[0] },                          { "room", -1, rooms::kNames[0] },
        { "array", 1, "Spaced Pair" },    { "array", arrays::kCount, arrays::kNames[0] },
        { "array", arrays::kCount + 4, arrays::kNames[0] },                       { "array", -1, arrays::kNames[0] },
        { "tailMode", 1, "Eco" },       { "tailMode", 2, "Full" },      { "tailMode", 3, "Full" },
        { "monitor", 4, "Mute" },       { "monitor", 5, "Normal" },     { "monitor", 7, "Normal" },
        { "levelLock", 3, "3" },        { "levelLock", -4, "-4" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (params::choiceToText (c.id, c.index, 1024), juce::String (c.text)) << c.id << " " << c.index;
}

TEST (Parameters, ChoiceFromText)
{
    struct Case
    {
        const char* id;
        const char* text;
        int index;
    };
    // For the named choices a match ignores case but not stray spaces, so "Mute " gives 0. Text
    // starting with a sign or a space is not taken as a number either. Numbers are not limited to
    // the list: array "9" stays 9. Other ids parse more loosely, skipping leading spaces,
    // accepting a sign and stopping at the first non-digit, so "  -12abc" gives -12. Overflow
    // saturates at INT_MAX or -INT_MAX. Text does not always lead back to its index: "FULL" gives
    // 0, though 2 also displays as "Full".
    const Case cases[] = {
        { "room", "concert hall", 5 },
        { "room", "CLUB", 2 },
        { "room", "12", 12 },
        { "room", "-1", 0 },
        { "room", "kitchen", 0 },
        { "room", "", 0 },
        { "room", " 3", 0 },
        { "room", "99999999999", INT_MAX },
        { "array", "xy", 2 },
        { "array", "sPaCeD pAiR", 1 },
        { "array", "4", 4 },
        { "array", "9", 9 },
        { "monitor", "Mute ", 0 },
        { "monitor", "mute", 4 },
        { "monitor", "room only", 2 },
        { "tailMode", "eco", 1 },
        { "tailMode", "FULL", 0 },
        { "tailMode", "3", 3 },
        { "tailMode", "+1", 0 },
        { "other", "  -12abc", -12 },
        { "other", "+7", 7 },
        { "other", "abc", 0 },
        { "other", "-99999999999", -INT_MAX },
    };

    for (const auto& c : cases)
        EXPECT_EQ (params::choiceFromText (c.id, c.text), c.index) << c.id << " '" << c.text << "'";

    EXPECT_EQ (params::indexOf (params::monitorNames, "DIRECT ONLY"), 3);
    EXPECT_EQ (params::indexOf (params::arrayNames, "5"), 5);
}

TEST (Parameters, FindAndNormalise)
{
    // Lookup is exact in case and spacing, and a miss returns null, so callers must test the
    // result before using it.
    EXPECT_EQ (params::find ("X"), nullptr);
    EXPECT_EQ (params::find (""), nullptr);
    EXPECT_EQ (params::find ("room "), nullptr);
    // Compares addresses: find returns a pointer into the table itself, not to a copy.
    EXPECT_EQ (params::find (params::specs.back().id), &params::specs.back());
    ASSERT_NE (params::find ("bypass"), nullptr);
    EXPECT_STREQ (params::find ("bypass")->name, "Bypass");
    EXPECT_EQ (params::find (juce::String ("x")), &params::specs.front());

    struct Case
    {
        const char* id;
        float value;
        float normalised;
    };
    // Out-of-range values clamp to the ends, while NaN and unknown ids give 0. Size runs from 70
    // to 140, so 105 becomes (105 - 70) / 70 = 0.5.
    const Case cases[] = {
        { "size", 70.0f, 0.0f },  { "size", 140.0f, 1.0f }, { "size", 200.0f, 1.0f }, { "size", 0.0f, 0.0f },
        { "size", 105.0f, 0.5f }, { "x", 0.0f, 0.5f },      { "bogus", 0.7f, 0.0f },  { "bright", -50.0f, 0.25f },
        { "size", std::nanf (""), 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (params::toNormalised (c.id, c.value), c.normalised) << c.id << " " << c.value;
}
