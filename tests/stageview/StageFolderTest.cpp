/*
 * Tests the search for a room's stage folder inside a temporary home. A Probe holds what the
 * search knows of the machine: the program, loaded images, version, installed bundles, shared
 * folders, build renders and the override. The tests change the probe and create folders, then
 * resolve() tries its steps in order and reports the folder with a text naming the step that hit.
 * A room folder counts when it holds a cameras.json file, and a bundle must also carry the exact
 * version.
 */
#include "dsp/RoomModels.h"
#include "lumerand/Version.h"
#include "tests/support/TempHome.h"
#include "ui/stage/StageFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace stagefolder = lumerand::ui::stagefolder;
using stagefolder::Probe;

namespace
{
constexpr const char* kVersion = lumerand::kVersion;

class StageFolderTest : public lumerand::test::TempHomeTest
{
public:
    juce::File at (const juce::String& relative) const { return juce::File (juce::String (home())).getChildFile (relative); }

    /** A room folder as the search sees it: just its "cameras.json". */
    juce::File room (const juce::String& relative) const
    {
        const auto folder = at (relative);
        folder.createDirectory();
        folder.getChildFile ("cameras.json").replaceWithText ("{}");
        return folder;
    }

    /** A plug-in bundle with a stage folder of the given version (none when null). */
    juce::File bundle (const juce::String& relative, const char* version) const
    {
        const auto b = at (relative);
        b.getChildFile ("Contents/x86_64-linux").createDirectory();
        const auto stage = stagefolder::stageOf (b);
        stage.createDirectory();
        if (version != nullptr)
            stage.getChildFile ("stage-version.txt").replaceWithText (version);
        return b;
    }

    // Gives just the path; the library itself is not created, so the search has to work from the
    // text of the path and the folders above it.
    juce::String image (const juce::File& b) const { return b.getChildFile ("Contents/x86_64-linux/Lumerand Vistarium.so").getFullPathName(); }

    /** A probe over the temporary home: a program in app/bin, three installed bundle places,
        two shared folders and build renders, none of them holding anything yet. */
    Probe probe() const
    {
        Probe p;
        p.executable = at ("app/bin/lumerand-vistarium");
        // Neither image lies inside a bundle, so the loaded-bundle step finds nothing until a test
        // adds one.
        p.loadedImages = { p.executable.getFullPathName(), "/usr/lib/x86_64-linux-gnu/libc.so.6" };
        p.version = kVersion;
        // at() builds paths without creating them, so each place counts as empty until a test
        // fills it.
        for (const char* b : { "vst3-user/Lumerand Vistarium.vst3", "vst3-local/Lumerand Vistarium.vst3", "vst3/Lumerand Vistarium.vst3" })
            p.installedBundles.add (at (b));
        p.sharedFolders = { at ("data-user/Stage"), at ("data-machine/Stage") };
        p.buildRenders = at ("build/stage");
        return p;
    }

    void expectFound (const Probe& p, int roomNumber, const juce::File& folder, const char* how)
    {
        // A default File has an empty path, so File() with an empty text stands for nothing found.
        const auto found = stagefolder::resolve (p, roomNumber);
        EXPECT_EQ (found.folder.getFullPathName(), folder.getFullPathName());
        EXPECT_EQ (found.how, juce::String (how));
    }
};

TEST_F (StageFolderTest, EachStepFindsItsFolder)
{
    // One situation for the search. arrange creates the folders and may change the probe, which is
    // passed by reference for that reason; it returns the expected folder and must run before
    // resolve().
    struct Case
    {
        const char* name;
        int room;
        std::function<juce::File (StageFolderTest&, Probe&)> arrange; // returns the expected folder
        const char* how;
    };
    const Case cases[] = {
        { "nothing installed", 2, [] (StageFolderTest&, Probe&) { return juce::File(); }, "" },
        { "override holding every room", 2,
          [] (StageFolderTest& t, Probe& p)
          {
              for (int r = 0; r < lumerand::dsp::rooms::kCount; ++r)
                  t.room ("over/room" + juce::String (r));
              p.envOverride = t.at ("over").getFullPathName();
              return t.at ("over/room2");
          },
          "LUMERAND_STAGE_ASSETS" },
        { "override from the home folder", 5,
          [] (StageFolderTest& t, Probe& p)
          {
              p.envOverride = "~/over";
              return t.room ("over/room5");
          },
          "LUMERAND_STAGE_ASSETS" },
        { "override naming one room's folder serves room 0", 0,
          [] (StageFolderTest& t, Probe& p)
          {
              // The cameras.json lies directly in the override folder, which has no room0 below
              // it.
              p.envOverride = t.room ("one").getFullPathName();
              return t.at ("one");
          },
          "LUMERAND_STAGE_ASSETS" },
        { "override naming one room's folder serves no other room", 1,
          [] (StageFolderTest& t, Probe& p)
          {
              p.envOverride = t.room ("one").getFullPathName();
              // The override is set but has nothing for room 1, so the search goes on to the later
              // steps instead of stopping.
              return t.room ("data-machine/Stage/room1");
          },
          "the shared folder" },
        { "beside the binary, bundle layout", 3, [] (StageFolderTest& t, Probe&) { return t.room ("app/Resources/Stage/room3"); },
          "beside the binary" },
        { "beside the binary, install prefix", 3,
          [] (StageFolderTest& t, Probe&) { return t.room ("app/share/Ostrel Audio/Lumerand/Stage/room3"); }, "beside the binary" },
        { "loaded bundle whose version has a line end and spaces", 4,
          [] (StageFolderTest& t, Probe& p)
          {
              const auto b = t.bundle ("plug/Lumerand Vistarium.vst3", "");
              // Overwrites the empty version file; the line end and the spaces after it must be
              // trimmed before comparing.
              stagefolder::stageOf (b).getChildFile ("stage-version.txt").replaceWithText (juce::String (kVersion) + "\n  ");
              p.loadedImages.add (t.image (b));
              return t.room ("plug/Lumerand Vistarium.vst3/Contents/Resources/Stage/room4");
          },
          "a loaded Lumerand bundle" },
        { "loaded bundles: another version is passed over, case is ignored", 4,
          [] (StageFolderTest& t, Probe& p)
          {
              // The old bundle holds room 4 too and comes first among the loaded bundles, so just
              // its version keeps it from winning.
              const auto old = t.bundle ("old/Lumerand Vistarium.vst3", "0.0.9");
              t.room ("old/Lumerand Vistarium.vst3/Contents/Resources/Stage/room4");
              const auto other = t.bundle ("new/lumerand vistarium.VST3", kVersion);
              p.loadedImages.add (t.image (old));
              p.loadedImages.add (t.image (other).replace ("Lumerand Vistarium.so", "LUMERAND VISTARIUM.so"));
              return t.room ("new/lumerand vistarium.VST3/Contents/Resources/Stage/room4");
          },
          "a loaded Lumerand bundle" },
        { "a loaded image without a Contents level is no bundle", 4,
          [] (StageFolderTest& t, Probe& p)
          {
              // A bundle in name, with the right version and a room, but the library's folder lies
              // directly below it. Without Contents in between it is passed over, and the properly
              // laid out installed bundle answers.
              const auto flat = t.at ("flat/Lumerand Vistarium.vst3");
              flat.getChildFile ("x86_64-linux").createDirectory();
              flat.getChildFile ("stage-version.txt").replaceWithText (kVersion);
              t.room ("flat/Lumerand Vistarium.vst3/Resources/Stage/room4");
              p.loadedImages.add (flat.getChildFile ("x86_64-linux/Lumerand Vistarium.so").getFullPathName());
              t.bundle ("vst3/Lumerand Vistarium.vst3", kVersion);
              return t.room ("vst3/Lumerand Vistarium.vst3/Contents/Resources/Stage/room4");
          },
          "an installed bundle" },
        { "installed bundles: missing or other version passed over", 1,
          [] (StageFolderTest& t, Probe&)
          {
              // Three bundles hold room 1, and the version decides: the first has no version file,
              // the second names another version, the third matches.
              t.bundle ("vst3-user/Lumerand Vistarium.vst3", nullptr);
              t.room ("vst3-user/Lumerand Vistarium.vst3/Contents/Resources/Stage/room1");
              t.bundle ("vst3-local/Lumerand Vistarium.vst3", "0.1.0-rc1");
              t.room ("vst3-local/Lumerand Vistarium.vst3/Contents/Resources/Stage/room1");
              t.bundle ("vst3/Lumerand Vistarium.vst3", kVersion);
              return t.room ("vst3/Lumerand Vistarium.vst3/Contents/Resources/Stage/room1");
          },
          "an installed bundle" },
        { "the user's shared folder before the machine's", 2,
          [] (StageFolderTest& t, Probe&)
          {
              t.room ("data-machine/Stage/room2");
              return t.room ("data-user/Stage/room2");
          },
          "the shared folder" },
        { "a folder named cameras.json is no hit", 2,
          [] (StageFolderTest& t, Probe&)
          {
              // The name exists in the user's folder but is a directory; the search must ask for a
              // file and go on to the machine's folder.
              t.at ("data-user/Stage/room2/cameras.json").createDirectory();
              return t.room ("data-machine/Stage/room2");
          },
          "the shared folder" },
        { "build renders", 4, [] (StageFolderTest& t, Probe&) { return t.room ("build/stage/room4"); }, "the build machine's renders" },
        { "build renders holding room 0 directly", 0, [] (StageFolderTest& t, Probe&) { return t.room ("build/stage"); },
          "the build machine's renders" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Starts each case from an empty home, or folders left by the case before could be found
        // first. at ("") is the home itself.
        at ("").deleteRecursively();
        at ("").createDirectory();
        auto p = probe();
        const auto expected = c.arrange (*this, p);
        expectFound (p, c.room, expected, c.how);
    }
}

TEST_F (StageFolderTest, TheFirstStepThatHitsWins)
{
    auto p = probe();
    // Both bundles need their version file, or these two steps would be passed over whatever rooms
    // they hold.
    const auto bundled = bundle ("plug/Lumerand Vistarium.vst3", kVersion);
    p.loadedImages.add (image (bundled));
    bundle ("vst3/Lumerand Vistarium.vst3", kVersion);
    // All six places hold room 1 at the same time, listed in the order of the search.
    const std::pair<juce::File, const char*> steps[] = {
        { room ("over/room1"), "LUMERAND_STAGE_ASSETS" },
        { room ("app/Resources/Stage/room1"), "beside the binary" },
        { room ("plug/Lumerand Vistarium.vst3/Contents/Resources/Stage/room1"), "a loaded Lumerand bundle" },
        { room ("vst3/Lumerand Vistarium.vst3/Contents/Resources/Stage/room1"), "an installed bundle" },
        { room ("data-machine/Stage/room1"), "the shared folder" },
        { room ("build/stage/room1"), "the build machine's renders" },
    };
    p.envOverride = at ("over").getFullPathName();
    // Take the winning folder away, step by step: the next step wins.
    for (const auto& [folder, how] : steps)
    {
        SCOPED_TRACE (how);
        expectFound (p, 1, folder, how);
        // Deleting cameras.json is enough: the folder stays, but no longer counts as a room.
        folder.getChildFile ("cameras.json").deleteFile();
    }
    expectFound (p, 1, {}, "");

    // An empty override is no override.
    room ("over/room1");
    p.envOverride = "";
    expectFound (p, 1, {}, "");
}

TEST_F (StageFolderTest, OverrideRelativeToTheWorkingFolder)
{
    // The working folder belongs to the whole process, so it is saved here and put back at the
    // end. A failed check in between does not return early, so the last line is still reached.
    const auto before = juce::File::getCurrentWorkingDirectory();
    at ("").setAsCurrentWorkingDirectory();
    auto p = probe();
    p.envOverride = "sets/here";
    const auto folder = room ("sets/here/room2");
    expectFound (p, 2, folder, "LUMERAND_STAGE_ASSETS");
    before.setAsCurrentWorkingDirectory();
}

TEST_F (StageFolderTest, VersionFileMustNameTheVersionExactly)
{
    const auto stage = at ("stage");
    stage.createDirectory();
    const auto file = stage.getChildFile ("stage-version.txt");
    // The folder exists but has no version file yet, which counts as no match.
    EXPECT_FALSE (stagefolder::isThisVersion (stage, "1.0.9"));
    const std::pair<const char*, bool> cases[] = { { "1.0.9", true }, { "  1.0.9\r\n", true }, { "1.0.8", false },
                                                   { "1.0.9.1", false }, { "", false } };
    for (auto [text, matches] : cases)
    {
        file.replaceWithText (text);
        EXPECT_EQ (stagefolder::isThisVersion (stage, "1.0.9"), matches) << "\"" << text << "\"";
    }
    file.replaceWithText ("");
    // The two empty texts are equal, yet must not match: a blank file names no version.
    EXPECT_FALSE (stagefolder::isThisVersion (stage, ""));
}

TEST_F (StageFolderTest, BundleIsTheNamedFolderAboveContents)
{
    EXPECT_EQ (stagefolder::bundleAbove ("/a/Lumerand Vistarium.vst3/Contents/x86_64-linux/Lumerand Vistarium.so"),
               juce::File ("/a/Lumerand Vistarium.vst3"));
    // Case is ignored in both folder names, and the level between Contents and the library may be
    // missing.
    EXPECT_EQ (stagefolder::bundleAbove ("/a/LUMERAND VISTARIUM.vst3/contents/Lumerand Vistarium.so"),
               juce::File ("/a/LUMERAND VISTARIUM.vst3"));
    // These three paths have no Contents level below a bundle folder, so the answer is a File with
    // an empty path.
    EXPECT_EQ (stagefolder::bundleAbove ("/a/Lumerand Vistarium.vst3/x86_64-linux/Lumerand Vistarium.so"), juce::File());
    EXPECT_EQ (stagefolder::bundleAbove ("/a/Lumerand Vistarium.lv2/Lumerand Vistarium.so"), juce::File());
    EXPECT_EQ (stagefolder::bundleAbove ("/Lumerand Vistarium.vst3"), juce::File());
    EXPECT_EQ (stagefolder::stageOf (juce::File ("/b/Lumerand Vistarium.vst3")),
               juce::File ("/b/Lumerand Vistarium.vst3/Contents/Resources/Stage"));
}
} // namespace
