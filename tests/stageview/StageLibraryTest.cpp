/*
 * Checks how a room's pictures are found and loaded, and what each search leaves in the log. The
 * tests build room folders in a temporary home, point LUMERAND_STAGE_ASSETS at them through
 * ScopedEnv and ask for rooms by number: folderFor gives the folder, load gives the pictures or
 * null when they cannot be shown. The environment belongs to the whole process, so a ScopedEnv has
 * to stay in scope across the lookups it is meant for.
 */
#include "lumerand/Version.h"
#include "tests/stageview/RoomFixture.h"
#include "tests/support/TempHome.h"
#include "ui/stage/StageFolder.h"
#include "ui/stage/StageLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <sys/stat.h>

using lumerand::ui::StageLibrary;
namespace stagefolder = lumerand::ui::stagefolder;

namespace
{
/** Sets an environment variable for one scope and puts the old value back. */
class ScopedEnv
{
public:
    ScopedEnv (const char* variable, const juce::String& value) : name (variable)
    {
        // The old value is copied before setenv, which may invalidate the pointer getenv gave. An
        // unset variable leaves `saved` empty, so the destructor unsets it again instead of
        // leaving an empty string behind.
        if (const char* old = std::getenv (variable))
            saved = old;
        ::setenv (variable, value.toRawUTF8(), 1);
        // The C library may keep the zone it read earlier; tzset makes it read TZ again, here and
        // after the old value is back.
        if (name == "TZ")
            ::tzset();
    }
    ~ScopedEnv()
    {
        if (saved)
            ::setenv (name.c_str(), saved->c_str(), 1);
        else
            ::unsetenv (name.c_str());
        if (name == "TZ")
            ::tzset();
    }

private:
    std::string name;
    std::optional<std::string> saved;
};

class StageLibraryTest : public lumerand::test::TempHomeTest
{
protected:
    juce::File at (const juce::String& relative) const { return juce::File (juce::String (home())).getChildFile (relative); }
};

TEST_F (StageLibraryTest, LoadsTheRoomAskedForOnly)
{
    const auto stage = at ("stage");
    lumerand::test::writeRoom (stage.getChildFile ("room2"), 2);
    lumerand::test::writeRoom (stage.getChildFile ("room3"), 2); // a folder holding another room
    ScopedEnv assets ("LUMERAND_STAGE_ASSETS", stage.getFullPathName());

    const auto two = StageLibrary::load (2);
    ASSERT_NE (two, nullptr);
    EXPECT_EQ (two->room, 2);
    EXPECT_TRUE (two->problems.isEmpty()) << two->problems.joinIntoString ("\n");
    int w = 0, h = 0;
    EXPECT_TRUE (two->plateFor (lumerand::ui::StageViewKind::stage, 100, w, h).isValid());

    // The folder is chosen by place, so room3 is found, but its content says room 2 and load
    // refuses it.
    EXPECT_EQ (StageLibrary::folderFor (3), stage.getChildFile ("room3"));
    EXPECT_EQ (StageLibrary::load (3), nullptr);
    // Room 7 is in no step of the search (the build's own pictures hold rooms 0 to 5 at most).
    EXPECT_EQ (StageLibrary::folderFor (7), juce::File());
    EXPECT_EQ (StageLibrary::load (7), nullptr);
}

TEST_F (StageLibraryTest, ARoomThatCannotBeShownIsNotInstalled)
{
    const auto one = at ("one");
    // Here the variable names the room's own folder, not a parent holding room folders.
    ScopedEnv assets ("LUMERAND_STAGE_ASSETS", one.getFullPathName());
    const struct
    {
        const char* name;
        std::function<void()> spoil;
    } cases[] = {
        // Unreadable cameras read as room 0: the folder is found, but shows nothing.
        { "cameras.json not JSON", [&] { one.getChildFile ("cameras.json").replaceWithText ("{ broken"); } },
        { "no plate of the stage view", [&] {
             one.getChildFile ("stage_96.jpg").deleteFile();
             one.getChildFile ("stage_192.jpg").deleteFile();
         } },
        { "unusable stage camera", [&] {
             lumerand::test::editJson (one.getChildFile ("cameras.json"), [] (juce::var& json) {
                 json["cameras"]["stage"].getDynamicObject()->removeProperty ("world_to_camera");
             });
         } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from a fresh, complete folder, and the load before the spoiling proves
        // that the damage alone causes the refusal.
        one.deleteRecursively();
        lumerand::test::writeRoom (one, 0);
        ASSERT_NE (StageLibrary::load (0), nullptr);
        c.spoil();
        EXPECT_EQ (StageLibrary::folderFor (0), one);
        EXPECT_EQ (StageLibrary::load (0), nullptr);
    }
}

TEST_F (StageLibraryTest, LogLineNamesTimeZoneVersionRoomAndFind)
{
    constexpr juce::int64 kAt = 1769868309250; // 2026-01-31 14:05:09.250 UTC
    const stagefolder::Resolved found { juce::File ("/srv/Stage/room2"), "the shared folder" };
    {
        ScopedEnv tz ("TZ", "UTC");
        EXPECT_EQ (stagefolder::logLine (kAt, "1.0.9", 2, found),
                   "2026-01-31T14:05:09.250Z Lumerand 1.0.9 room 2: /srv/Stage/room2 (the shared folder)");
        EXPECT_EQ (stagefolder::logLine (kAt + 1, "1.0.9", -1, {}), "2026-01-31T14:05:09.251Z Lumerand 1.0.9 room -1: not found");
    }
    {
        // POSIX zone strings count hours west of Greenwich, so -1 is one hour ahead of UTC: 14:05
        // becomes 15:05.
        ScopedEnv tz ("TZ", "<+01>-1");
        EXPECT_EQ (stagefolder::logLine (kAt, "1.0.9", 2, found),
                   "2026-01-31T15:05:09.250+01:00 Lumerand 1.0.9 room 2: /srv/Stage/room2 (the shared folder)");
    }
    {
        ScopedEnv tz ("TZ", "<-0330>+3:30");
        // 250 ms plus 750 ms carries into the next second, 14:05:10.000 UTC, and three and a half
        // hours less is 10:35:10.
        EXPECT_EQ (stagefolder::logLine (kAt + 750, "1.0.9", 0, {}), "2026-01-31T10:35:10.000-03:30 Lumerand 1.0.9 room 0: not found");
    }
}

TEST_F (StageLibraryTest, EachLookupAppendsOneLineToTheLog)
{
    const auto stage = at ("stage");
    lumerand::test::writeRoom (stage.getChildFile ("room1"), 1);
    ScopedEnv assets ("LUMERAND_STAGE_ASSETS", stage.getFullPathName());
    const auto log = at ("stage.log");
    log.replaceWithText ("earlier line\r\n");
    {
        ScopedEnv target ("LUMERAND_STAGE_LOG", "~/stage.log");
        StageLibrary::folderFor (1);
        StageLibrary::load (9);
    }
    juce::StringArray lines;
    lines.addTokens (log.loadFileAsString(), "\n", "");
    // The earlier line, one line from folderFor, one from load, and the empty token after the last
    // line end make four.
    ASSERT_EQ (lines.size(), 4) << log.loadFileAsString();
    EXPECT_EQ (lines[0], "earlier line\r");
    EXPECT_TRUE (lines[1].endsWith (juce::String (" Lumerand ") + lumerand::kVersion + " room 1: "
                                    + stage.getChildFile ("room1").getFullPathName() + " (LUMERAND_STAGE_ASSETS)\r"))
        << lines[1];
    EXPECT_TRUE (lines[2].endsWith (" room 9: not found\r")) << lines[2];
    EXPECT_EQ (lines[3], "");

    // A relative path is no log.
    const auto before = juce::File::getCurrentWorkingDirectory();
    // From this directory the relative path would lead into an existing folder, so the missing
    // file shows a refusal and not a failed open.
    at ("").setAsCurrentWorkingDirectory();
    at ("logs").createDirectory();
    {
        ScopedEnv target ("LUMERAND_STAGE_LOG", "logs/stage.txt");
        StageLibrary::folderFor (1);
    }
    before.setAsCurrentWorkingDirectory();
    EXPECT_FALSE (at ("logs/stage.txt").exists());
}

TEST_F (StageLibraryTest, ALogPipeIsRefusedWithoutBlocking)
{
    const auto pipe = at ("pipe.log");
    // Opening a pipe for writing normally waits until someone reads it, and nobody does here; the
    // time limit turns such a hang into a failure.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    ScopedEnv target ("LUMERAND_STAGE_LOG", pipe.getFullPathName());
    // Starts as a path the lookup would not return, so the last check also proves that the lambda
    // ran.
    juce::File found ("/nowhere");
    EXPECT_TRUE (lumerand::test::finishesWithin (std::chrono::seconds (20), [&] { found = StageLibrary::folderFor (9); }));
    EXPECT_EQ (found, juce::File());
}
} // namespace
