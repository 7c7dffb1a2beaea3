/*
 * Checks the settings store shared by all Settings handles in the process: where its file lives,
 * when changes reach the disk, and how the showTooltips value decides whether TooltipHost adds its
 * window. The tests write the file by hand or read it back inside the home folder that
 * TempHomeTest provides. Handle lifetime drives most of them: the first handle loads the values
 * and the end of the last one saves them, so the inner braces that end a handle early are part of
 * each check.
 */
#include "ui/look/GlassTooltipWindow.h"
#include "ui/look/SharedSettingsFile.h"
#include "ui/look/TooltipHost.h"

#include "tests/support/MessagePump.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <optional>

using tessel8::ui::Settings;
using tessel8::ui::TooltipHost;

namespace
{
class SharedSettingsTest : public lumerand::test::TempHomeTest
{
protected:
    juce::File settingsFile() const
    {
        return juce::File (juce::String (home())).getChildFile (".config/Ostrel Audio/OstrelUI.settings");
    }

    // The ASSERT macros return from this helper only, so a failed write is recorded but the
    // calling test carries on. The folder is created first because a new home may not have it.
    void writeFile (const juce::String& xml) const
    {
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (settingsFile().replaceWithText (xml));
    }

    // Looks at direct children only; a window nested deeper would not be found.
    static bool hasTooltipWindow (juce::Component& c)
    {
        for (auto* child : c.getChildren())
            if (dynamic_cast<tessel8::ui::GlassTooltipWindow*> (child) != nullptr)
                return true;
        return false;
    }
};

// The value goes into the XML unescaped, so it must not contain quotes or markup.
juce::String fileWithTooltips (const juce::String& value)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"showTooltips\" val=\""
         + value + "\"/>\n</PROPERTIES>\n";
}
} // namespace

TEST_F (SharedSettingsTest, TooltipSwitchFollowsTheLeadingInteger)
{
    struct Case { std::optional<juce::String> file; bool tooltips; };
    const Case cases[] = {
        { std::nullopt, true },        // no file
        { "", true },                  // an empty file reads as empty
        { "not xml at all", true },    // so does an unreadable one
        { fileWithTooltips ("1"), true },
        { fileWithTooltips ("0"), false },
        { fileWithTooltips ("false"), false },
        { fileWithTooltips ("true"), false }, // no leading integer reads as 0
        { fileWithTooltips ("7 days"), true },
        { "<PROPERTIES><VALUE name=\"checkForUpdates\" val=\"0\"/></PROPERTIES>", true }, // key missing
    };

    for (const auto& c : cases)
    {
        // The previous case's file must go, or a case without a file would read it.
        settingsFile().deleteFile();
        if (c.file)
            writeFile (*c.file);

        {
            // This handle has to end before the next case, since a live one would keep the values
            // it has already loaded.
            Settings settings;
            EXPECT_EQ (settings->getUserSettings()->getBoolValue ("showTooltips", true), c.tooltips)
                << (c.file ? *c.file : "no file");
        }

        // What the user meets: a window built now gets tooltips or not.
        juce::Component window;
        window.setSize (400, 300);
        {
            TooltipHost host (window, 700);
            EXPECT_EQ (hasTooltipWindow (window), c.tooltips) << (c.file ? *c.file : "no file");
        }
        EXPECT_FALSE (hasTooltipWindow (window)); // the host takes its window with it
    }
}

TEST_F (SharedSettingsTest, WrittenValueReachesTheDiskWhenTheLastHandleGoes)
{
    {
        // Outlives the inner handle, so the end of second alone must not write the file.
        Settings first;
        {
            Settings second;
            EXPECT_EQ (&first.get(), &second.get()); // one object per process
            second->getUserSettings()->setValue ("updates.LV.latest", "1.2.0");
            second->getUserSettings()->setValue ("checkForUpdates", false);
        }
        EXPECT_FALSE (settingsFile().exists()); // still held, and the save delay has not passed
    }

    ASSERT_TRUE (settingsFile().existsAsFile());
    const auto xml = juce::parseXML (settingsFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");
    // Looking up a missing name yields an empty string, so a lost value fails the comparison
    // below.
    std::map<juce::String, juce::String> values;
    for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
        values[e->getStringAttribute ("name")] = e->getStringAttribute ("val");
    EXPECT_EQ (values["updates.LV.latest"], "1.2.0");
    EXPECT_EQ (values["checkForUpdates"], "0"); // booleans are stored as 0 and 1

    // A later handle builds a new object, which reads the file again.
    Settings again;
    // The default is the opposite of the stored value, so a missing key would fail here.
    EXPECT_FALSE (again->getUserSettings()->getBoolValue ("checkForUpdates", true));
    EXPECT_EQ (again->getUserSettings()->getValue ("updates.LV.latest"), "1.2.0");
}

TEST_F (SharedSettingsTest, OpenSettingsAreAnInMemoryCopy)
{
    writeFile (fileWithTooltips ("1"));
    Settings settings;
    EXPECT_TRUE (settings->getUserSettings()->getBoolValue ("showTooltips", true));

    writeFile (fileWithTooltips ("0")); // another program changes the file
    EXPECT_TRUE (settings->getUserSettings()->getBoolValue ("showTooltips", true));
}

TEST_F (SharedSettingsTest, ChangeIsSavedAfterTheDelay)
{
    Settings settings;
    // Taken before the change, so the measured time cannot come out shorter than the real delay.
    const auto changedAt = juce::Time::getMillisecondCounter();
    settings->getUserSettings()->setValue ("updates.LV.dismissed", "1.3.0");

    lumerand::test::pumpMessages (std::chrono::milliseconds (1000));
    EXPECT_FALSE (settingsFile().exists());

    // Ten seconds is only the upper limit; pumping stops once the file exists.
    EXPECT_TRUE (lumerand::test::pumpMessages (std::chrono::seconds (10), [&] { return settingsFile().exists(); }));
    EXPECT_GE (juce::Time::getMillisecondCounter() - changedAt, 3000u);
}

TEST_F (SharedSettingsTest, FileLivesInTheConfigFolder)
{
    // Without XDG_CONFIG_HOME the folder is ~/.config.
    unsetenv ("XDG_CONFIG_HOME");
    {
        Settings settings;
        settings->getUserSettings()->setValue ("checkForUpdates", true);
    }
    EXPECT_TRUE (settingsFile().existsAsFile());

    // With it, the file follows it.
    const auto elsewhere = juce::File (juce::String (home())).getChildFile ("elsewhere");
    // No handle is alive here, so the next one builds a new object and looks up the folder again.
    setenv ("XDG_CONFIG_HOME", elsewhere.getFullPathName().toRawUTF8(), 1);
    {
        Settings settings;
        settings->getUserSettings()->setValue ("checkForUpdates", true);
    }
    EXPECT_TRUE (elsewhere.getChildFile ("Ostrel Audio/OstrelUI.settings").existsAsFile());
    EXPECT_FALSE (juce::File (juce::String (home())).getChildFile ("Ostrel Audio").exists());
}
