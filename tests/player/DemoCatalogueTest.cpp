/*
 * Checks the built-in demo song's catalogue against the committed audio files, and the order in
 * which folders are searched for an installed copy. The search tests build folders of dummy files
 * below a temporary home and steer the lookup through environment variables. Candidates are then
 * spoiled or deleted one after another, so each lookup has to fall through to the next place.
 */
#include "player/DemoCatalogue.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

using lumerand::player::DemoCatalogue;

namespace
{
class DemoCatalogueTest : public lumerand::test::TempHomeTest
{
protected:
    DemoCatalogue catalogue = DemoCatalogue::fromCompiled (true);

    // Files of the catalogue's sizes; only sizes matter when looking for the folder.
    juce::File fill (const juce::File& folder, int64_t shortenFirstBy = 0)
    {
        folder.createDirectory();
        bool first = true;
        for (const auto& s : catalogue.stems)
        {
            // Zero bytes are enough, as the contents are not looked at. Only the first file is
            // shortened, so one wrong size among right ones must rule out the folder.
            juce::MemoryBlock bytes ((size_t) (s.byteSize - (first ? shortenFirstBy : 0)), true);
            folder.getChildFile (s.fileName).replaceWithData (bytes.getData(), bytes.getSize());
            first = false;
        }
        return folder;
    }

    juce::File homeFolder() const { return juce::File (juce::String (home())); }
    juce::File userDemo() const
    {
        return homeFolder().getChildFile (".local/share/Ostrel Audio/Lumerand/Stage/Demo/Call Back");
    }
};
} // namespace

TEST_F (DemoCatalogueTest, EnabledCatalogueHoldsTheSongAndItsPlacements)
{
    EXPECT_EQ (catalogue.title, "Call Back");
    EXPECT_EQ (catalogue.room, 4);
    EXPECT_EQ (catalogue.amount, 30.0f);
    ASSERT_EQ (catalogue.stems.size(), 4u);
    EXPECT_EQ (catalogue.stems[0].fileName, "Lead Vocals.flac");
    EXPECT_EQ (catalogue.stems[0].width, 50.0f);
    EXPECT_EQ (catalogue.stems[3].output, 1.2f);
    for (const auto& s : catalogue.stems)
    {
        EXPECT_EQ (s.digest.length(), 64);
        EXPECT_EQ (s.digest, s.digest.toLowerCase());
        // The identity is read from the committed files.
        const auto committed = juce::File (LUMERAND_TEST_SOURCE_DIR)
                                   .getChildFile ("resources/demo/Call Back").getChildFile (s.fileName);
        EXPECT_EQ (s.byteSize, committed.getSize());
    }

    // A disabled catalogue has no stems to look for, so its search must end with the empty File
    // rather than accept some folder.
    const auto off = DemoCatalogue::fromCompiled (false);
    EXPECT_TRUE (off.stems.empty());
    EXPECT_FALSE (off.enabled);
    EXPECT_EQ (off.amount, 20.0f);
    EXPECT_EQ (off.findInstalledFolder(), juce::File());
}

TEST_F (DemoCatalogueTest, SearchOrder)
{
    const auto named = fill (homeFolder().getChildFile ("my demo"));
    fill (userDemo());
    const auto shared = homeFolder().getChildFile ("machine");
    fill (shared.getChildFile ("Ostrel Audio/Lumerand/Stage/Demo/Call Back"));
    setenv ("XDG_DATA_DIRS", shared.getFullPathName().toRawUTF8(), 1);

    // setenv stores the tilde as it is, since only a shell would expand it; the lookup itself has
    // to turn it into the home folder.
    setenv ("LUMERAND_DEMO_SESSION", "~/my demo", 1);
    EXPECT_EQ (catalogue.findInstalledFolder(), named);  // named folder first, even with the others present

    fill (named, 1);  // one byte short: passed over silently
    EXPECT_EQ (catalogue.findInstalledFolder(), userDemo());

    setenv ("LUMERAND_DEMO_SESSION", "1", 1);  // enables without naming a folder
    // One missing file disqualifies the user's folder. It stays incomplete to the end of the test,
    // which the lookups below depend on.
    userDemo().getChildFile ("Beat.flac").deleteFile();
    EXPECT_EQ (catalogue.findInstalledFolder(), shared.getChildFile ("Ostrel Audio/Lumerand/Stage/Demo/Call Back"));

    shared.deleteRecursively();
    const auto inHome = fill (homeFolder().getChildFile ("Ostrel Audio/lumerand/demo/Call Back"));
    inHome.getChildFile ("notes.txt").replaceWithText ("more files do not matter");
    EXPECT_EQ (catalogue.findInstalledFolder(), inHome);

    // With this folder gone too, the incomplete user folder and the shortened named one are all
    // that remain, and neither may be returned.
    inHome.deleteRecursively();
    EXPECT_EQ (catalogue.findInstalledFolder(), juce::File());
    unsetenv ("LUMERAND_DEMO_SESSION");
}
