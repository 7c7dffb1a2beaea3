/*
 * Checks the embedded art from three sides: the lists of file names and identifiers, lookup by
 * either kind of name, and the pictures themselves. The naming rule is restated here independently
 * of the embedded lists, so each list entry can be compared with what its file name should give.
 * The lookup tests then hold the two entrances apart, one taking identifiers and the other file
 * names. The last test fetches each PNG by its file name and decodes it.
 */
#include "ui/art/Resources.h"

#include <LumerandArt.h>
#include <LumerandContent.h>
#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstring>
#include <set>
#include <string>

namespace
{
// The identifier a file name is embedded under: "." becomes "_", anything but letters,
// digits and "_" is dropped.
std::string identifierOf (const std::string& fileName)
{
    std::string out;
    for (char c : fileName)
    {
        if (c == '.')
            out += '_';
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
            out += c;
    }
    return out;
}

bool isIdentifier (const char* name)
{
    for (int i = 0; i < LumerandArt::namedResourceListSize; ++i)
        if (std::strcmp (name, LumerandArt::namedResourceList[i]) == 0)
            return true;
    return false;
}
} // namespace

TEST (ArtResources, IdentifierRuleHoldsForEveryFileOfBothSets)
{
    const struct { const char* file; const char* identifier; } examples[] = {
        { "arc_00@3.6x.png", "arc_003_6x_png" },
        { "arc_12@3.6x.png", "arc_123_6x_png" },
        { "hkey_scene_A@2x.png", "hkey_scene_A2x_png" },
        { "drows_na@2x.png", "drows_na2x_png" },
        { "Archivo-LRValue.ttf", "ArchivoLRValue_ttf" },
        { "knob_secondary_lens_042_x36.png", "knob_secondary_lens_042_x36_png" },
    };
    for (const auto& e : examples)
    {
        EXPECT_EQ (identifierOf (e.file), e.identifier);
        EXPECT_TRUE (isIdentifier (e.identifier)) << e.identifier;
    }

    // The count is exact, so adding or removing an embedded file means changing it here and in the
    // set sizes below, and for a PNG also the picture count in the last test.
    ASSERT_EQ (LumerandArt::namedResourceListSize, 451);
    // Two file names can share an identifier: "a-b.png" and "ab.png" would both give "ab_png". A
    // clash or a repeated entry leaves a set smaller than the list.
    std::set<std::string> names, identifiers;
    for (int i = 0; i < LumerandArt::namedResourceListSize; ++i)
    {
        EXPECT_EQ (identifierOf (LumerandArt::originalFilenames[i]), LumerandArt::namedResourceList[i]);
        names.insert (LumerandArt::originalFilenames[i]);
        identifiers.insert (LumerandArt::namedResourceList[i]);
    }
    EXPECT_EQ (names.size(), 451u);
    EXPECT_EQ (identifiers.size(), 451u);

    const std::set<std::string> plots { "clubedm_json", "hiphopvocalup808center_json", "jazztrio_json",
                                        "orchestra_json", "popvocalforward_json", "rockband_json",
                                        "singersongwriter_json", "widepopwall_json" };
    ASSERT_EQ (LumerandContent::namedResourceListSize, 8);
    std::set<std::string> gotPlots;
    for (int i = 0; i < LumerandContent::namedResourceListSize; ++i)
    {
        EXPECT_EQ (identifierOf (LumerandContent::originalFilenames[i]), LumerandContent::namedResourceList[i]);
        gotPlots.insert (LumerandContent::namedResourceList[i]);
    }
    EXPECT_EQ (gotPlots, plots);
}

TEST (ArtResources, NamedLookupTakesIdentifiersOnly)
{
    // Starting from -1 shows that a later 0 was written by the call and not left over.
    int size = -1;
    const char* font = LumerandArt::getNamedResource ("ArchivoLRValue_ttf", size);
    ASSERT_NE (font, nullptr);
    EXPECT_GT (size, 10000);
    EXPECT_EQ (std::memcmp (font, "\x00\x01\x00\x00", 4), 0) << "a TrueType file";

    // A file name is not an identifier (its hash matches none here).
    size = -1;
    EXPECT_EQ (LumerandArt::getNamedResource ("Archivo-LRValue.ttf", size), nullptr);
    EXPECT_EQ (size, 0);
    size = -1;
    EXPECT_EQ (LumerandArt::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
    size = -1;
    EXPECT_EQ (LumerandArt::getNamedResource ("", size), nullptr);
    EXPECT_EQ (size, 0);

    // Every file is followed by a zero byte outside its size: the word mark reads as C text.
    const char* svg = LumerandArt::getNamedResource ("ostrelwordmarkondark_svg", size);
    ASSERT_NE (svg, nullptr);
    EXPECT_EQ ((int) std::strlen (svg), size);
    EXPECT_EQ (std::strncmp (svg, "<svg", 4), 0);
}

TEST (ArtResources, ResourceForMatchesFileNamesExactly)
{
    int size = -1;
    const char* bytes = lumerand::ui::art::resourceFor ("knob_secondary_000_x2.png", size);
    int expectedSize = 0;
    EXPECT_EQ (bytes, LumerandArt::getNamedResource ("knob_secondary_000_x2_png", expectedSize));
    // Two failed lookups would also compare equal above, so null is ruled out separately.
    EXPECT_NE (bytes, nullptr);
    EXPECT_EQ (size, expectedSize);

    // Near misses: wrong case, the identifier in place of the file name, a trailing space, an
    // empty name and a number outside the set.
    for (const char* miss : { "Knob_secondary_000_x2.png", "knob_secondary_000_x2_png", "knob_secondary_000_x2.png ",
                              "", "knob_secondary_061_x2.png" })
    {
        size = -1;
        EXPECT_EQ (lumerand::ui::art::resourceFor (miss, size), nullptr) << miss;
        EXPECT_EQ (size, 0) << miss;
    }
}

TEST (ArtResources, EveryPictureDecodesAtItsSizeWithTheFrameworkDecoder)
{
    const juce::String lens ("knob_secondary_lens");
    int pictures = 0;
    for (int i = 0; i < LumerandArt::namedResourceListSize; ++i)
    {
        const juce::String name (LumerandArt::originalFilenames[i]);
        if (! name.endsWith (".png"))
            continue;
        int size = 0;
        const char* data = lumerand::ui::art::resourceFor (name, size);
        // Stops the test here, as the decoder must not be handed a null pointer.
        ASSERT_NE (data, nullptr) << name;
        auto image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
        ASSERT_TRUE (image.isValid()) << name;
        EXPECT_EQ (image.hasAlphaChannel(), ! name.startsWith (lens)) << name;
        // The prefix takes in the lens pictures too, so "knob_secondary_lens_042_x36.png" must be
        // 346 wide. Heights are not checked.
        if (name.startsWith ("knob_secondary"))
        {
            EXPECT_EQ (image.getWidth(), name.endsWith ("_x2.png") ? 192 : 346) << name;
        }
        ++pictures;
    }
    // Keeps the loop from passing with pictures skipped; the other ten of the 451 files do not end
    // in ".png".
    EXPECT_EQ (pictures, 441);
}
