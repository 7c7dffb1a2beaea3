// The room pictures the build draws: every room loads whole, the drawn stage is where the camera
// frame projects it, and the generator writes the same bytes whatever its thread count.

#include "dsp/RoomModels.h"
#include "lumerand/Version.h"
#include "tests/support/TempHome.h"
#include "ui/stage/Frame.h"
#include "ui/stage/StageAssets.h"
#include "ui/stage/StageLibrary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using lumerand::ui::StageAssets;
using lumerand::ui::StageViewKind;
namespace rooms = lumerand::dsp::rooms;

namespace
{
// Both tests that walk the views of a room loop over this list, so a view kind missing from it
// would go untested.
constexpr StageViewKind kViews[] = { StageViewKind::stage, StageViewKind::plan };

// An unset variable gives an empty File, which is no directory; the first test asserts on that and
// names the variable.
juce::File stageFolder()
{
    const char* path = std::getenv ("LUMERAND_STAGE_ASSETS");
    return path != nullptr ? juce::File (path) : juce::File();
}

// The generator names its output folders the same way, so this also gives the reference folder for
// a fresh run.
juce::File roomFolder (int room) { return stageFolder().getChildFile ("room" + juce::String (room)); }

/** The luminous green of the tape along the stage's edges; nothing else in a room is that green.
    The JPEG's halved chroma mixes some of the neighbouring floor's hue into it. */
bool isTape (const juce::Image& image, int x, int y)
{
    // A point beyond the picture counts as bare, so tapeNear can search across a border without
    // checks of its own.
    if (x < 0 || y < 0 || x >= image.getWidth() || y >= image.getHeight())
        return false;
    const auto c = image.getPixelAt (x, y);
    // Green must be bright and also lead the other channels: (100, 180, 90) passes with 180 > 120
    // and 180 > 144, while a white highlight (200, 200, 200) fails because 200 is not above 240.
    return c.getGreen() >= 140 && c.getGreen() > 1.2 * c.getRed() && c.getGreen() > 1.6 * c.getBlue();
}

// Searches a square of 2 * reach + 1 pixels a side around the pixel holding p, so a reach of 2
// looks at 25 pixels. The coordinates are floored, not cast, because a cast would round -0.5 up to
// pixel 0.
bool tapeNear (const juce::Image& image, juce::Point<double> p, int reach)
{
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
            if (isTape (image, (int) std::floor (p.x) + dx, (int) std::floor (p.y) + dy))
                return true;
    return false;
}

// Runs the generator to its end and returns what it printed. An exit code of -1 means that it
// could not be started at all.
juce::String run (const juce::StringArray& args, int& exitCode)
{
    juce::ChildProcess child;
    juce::StringArray command { LUMERAND_STAGEGEN };
    command.addArray (args);
    if (! child.start (command))
    {
        exitCode = -1;
        return {};
    }
    // A bound, not a speed check: on two loaded cores one thread traces the two rooms' glossy
    // floors in well over a minute.
    const auto output = child.readAllProcessOutput();
    // The output is read before this wait because a child blocks once its pipe is full; waiting
    // first could leave both sides stuck.
    child.waitForProcessToFinish (300000);
    // The exit code means something only once the process has ended, so this has to follow the
    // wait.
    exitCode = (int) child.getExitCode();
    return output;
}

// Compares two flat folders byte by byte. The ASSERT macros return from this helper only, so a
// caller with several rooms still goes on to the next one.
void expectSameFiles (const juce::File& a, const juce::File& b)
{
    // Equal file counts, and every name in a being readable in b, together mean that neither
    // folder has a file the other lacks.
    auto files = a.findChildFiles (juce::File::findFiles, false);
    ASSERT_EQ (files.size(), b.findChildFiles (juce::File::findFiles, false).size()) << a.getFullPathName();
    for (const auto& f : files)
    {
        const auto other = b.getChildFile (f.getFileName());
        juce::MemoryBlock mine, theirs;
        ASSERT_TRUE (f.loadFileAsData (mine) && other.loadFileAsData (theirs)) << other.getFullPathName();
        EXPECT_TRUE (mine == theirs) << f.getFileName() << " differs between the runs";
    }
}
} // namespace

TEST (StageSet, EveryRoomLoadsWholeWithItsOwnNumber)
{
    ASSERT_TRUE (stageFolder().isDirectory()) << "LUMERAND_STAGE_ASSETS names no folder";
    // The stamp ties the pictures to the version being built; trim drops a line end that the file
    // may carry.
    EXPECT_EQ (stageFolder().getChildFile ("stage-version.txt").loadFileAsString().trim(), juce::String (lumerand::kVersion));
    for (int room = 0; room < rooms::kCount; ++room)
    {
        SCOPED_TRACE ("room " + std::to_string (room));
        // Found the way the editor finds it: the search's first step reads LUMERAND_STAGE_ASSETS.
        EXPECT_EQ (lumerand::ui::StageLibrary::folderFor (room), roomFolder (room));
        // The pointer stays in scope for the whole pass because `set` below only refers to what it
        // owns.
        const auto loaded = lumerand::ui::StageLibrary::load (room);
        ASSERT_NE (loaded, nullptr);
        const auto& set = *loaded;
        // Joining the problems makes a failure print each of them instead of just a count.
        EXPECT_EQ (set.problems.joinIntoString ("; "), juce::String());
        EXPECT_EQ (set.room, room);
        for (auto kind : kViews)
        {
            const auto& view = set.view (kind);
            EXPECT_GE (view.plates.size(), 2u);
            for (const auto& plate : view.plates)
            {
                int w = 0, h = 0;
                // Asking for a plate's own width has to return that very plate, at the size the
                // view lists for it.
                const auto& image = set.plateFor (kind, plate.w, w, h);
                EXPECT_TRUE (image.isValid() && image.getWidth() == plate.w && image.getHeight() == plate.h) << plate.file.getFileName();
            }
            for (const auto* sprite : { &view.sourceOff, &view.sourceEmit, &view.sourceReflect, &view.listener, &view.listenerOrtf,
                                        &view.listenerSpaced, &view.listenerXy })
                EXPECT_TRUE (sprite->image.isValid() && sprite->pixelsPerMetre > 0.0f);
            // The style table is indexed by view kind first and by number second. NaN is unequal
            // even to itself, so only isnan can find it.
            for (size_t i = 0; i < StageAssets::styleNumberCount; ++i)
                EXPECT_FALSE (std::isnan (set.style[(size_t) kind][i]));
        }
        EXPECT_TRUE (set.pool.image.isValid() && set.poolWide.image.isValid());
        EXPECT_GT (set.pool.poolRadiusM, 0.0f);
        // Upright bodies reach their world height, and the source's foot (not its soft shadow)
        // is what stands on the floor.
        const auto& stage = set.view (StageViewKind::stage);
        EXPECT_TRUE (stage.sourceOff.hasTopWorldZ && stage.listener.hasTopWorldZ && stage.sourceReflect.hasTopWorldZ);
        // The foot must lie below the body's top by more than its height and by less than 0.15 m
        // beyond that: a top at 1.20 m allows a drop between 1.20 and 1.35 m.
        EXPECT_GT (stage.footDrop, stage.sourceOff.topWorldZ);
        EXPECT_LT (stage.footDrop, stage.sourceOff.topWorldZ + 0.15f);
    }
}

// The edges come from the acoustic room model and the tape from the finished picture, so the two
// meet only if model, camera and drawing agree.
TEST (StageSet, ProjectedStageEdgesLandOnTheDrawnTapeClearOfTheRail)
{
    for (int room = 0; room < rooms::kCount; ++room)
    {
        rooms::Model m;
        rooms::build (m, room, 1.0, 0.0);
        const auto set = StageAssets::loadFolder (roomFolder (room));
        for (auto kind : kViews)
        {
            SCOPED_TRACE ("room " + std::to_string (room) + (kind == StageViewKind::stage ? " stage" : " plan"));
            int w = 0, h = 0;
            // The plate's size comes back in w and h, which the frame below needs to match the
            // picture being searched.
            const auto& plate = set.plateFor (kind, 100000, w, h);
            ASSERT_TRUE (plate.isValid());
            // The view is as large as the plate and the display scale is 1, so a projected device
            // position is also a pixel position in the plate.
            const auto frame = lumerand::ui::raster::Frame::fromCamera (set.view (kind), w, h, w, h, 1.0f);
            const double x0 = m.stageCentreX - m.stageHalfWidth, x1 = m.stageCentreX + m.stageHalfWidth;
            const double xm = m.stageCentreX, ym = 0.5 * (m.stageNearY + m.stageFarY);
            // The four corners and the middle of each side: a wrong scale or shift shows at the
            // corners, and the middles prove that tape runs between them.
            for (const auto& [x, y] : { std::pair { x0, m.stageNearY }, { x1, m.stageNearY }, { x0, m.stageFarY }, { x1, m.stageFarY },
                                        { xm, m.stageNearY }, { xm, m.stageFarY }, { x0, ym }, { x1, ym } })
            {
                const auto p = frame.project ({ x, y, 0.0 });
                ASSERT_TRUE (p.has_value());
                EXPECT_TRUE (tapeNear (plate, *p, 2)) << "no tape at (" << x << ", " << y << ") -> " << p->x << ", " << p->y;
                // The right 28 % of the width belongs to the rail: on a plate 1000 pixels wide an
                // edge must land left of 720.
                EXPECT_LT (p->x, 0.72 * w) << "under the source rail";
                EXPECT_GT (p->x, 0.0);
                EXPECT_GT (p->y, 0.05 * h);
                EXPECT_LT (p->y, (double) h);
            }
            // Off the edges there is no tape: the middle of the stage and the floor in front of it.
            EXPECT_FALSE (tapeNear (plate, *frame.project ({ xm, ym, 0.0 }), 2));
            // This point lies 0.8 m in front of the near edge. Without the two negative checks a
            // picture that is green all over would pass.
            EXPECT_FALSE (tapeNear (plate, *frame.project ({ xm, m.stageNearY - 0.8, 0.0 }), 2));
        }
    }
}

// Draws two rooms again on a single thread and compares them with the build's own folders, which
// therefore have to hold the same "test" set.
TEST (StageSet, AnotherRunWithOneThreadWritesTheSameBytes)
{
    lumerand::test::TempDir temp ("lumerand-stagegen");
    const juce::File out (juce::String (temp.path()));
    int exitCode = 0;
    const auto output = run ({ "--out", out.getFullPathName(), "--set", "test", "--jobs", "1", "--rooms", "3,5" }, exitCode);
    ASSERT_EQ (exitCode, 0) << output;
    EXPECT_TRUE (output.contains ("test set of 2 rooms")) << output;
    for (int room : { 3, 5 })
        expectSameFiles (out.getChildFile ("room" + juce::String (room)), roomFolder (room));
    // Room 0 was not in the list, so a folder for it would mean that --rooms is ignored.
    EXPECT_FALSE (out.getChildFile ("room0").exists());
    EXPECT_EQ (out.getChildFile ("stage-version.txt").loadFileAsString().trim(), juce::String (lumerand::kVersion));
}

// Exit code 2 stands for arguments that are refused and 1 for a run that fails on its output
// folder.
TEST (StageSet, BadArgumentsWriteNothing)
{
    lumerand::test::TempDir temp ("lumerand-stagegen");
    const juce::File out (juce::String (temp.path()));
    // A plain file sits where the last case wants its output folder, so no folder can be made
    // there.
    const auto blocker = out.getChildFile ("a file");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    const struct
    {
        juce::StringArray args;
        int exitCode;
        // Cases that leave this out are judged by their exit code alone.
        juce::String says {};
    } cases[] = {
        { { "--set", "test" }, 2 },
        // One past the last room: named, not drawn as another room.
        { { "--out", out.getChildFile ("x").getFullPathName(), "--rooms", juce::String (rooms::kCount) }, 2,
          "no room " + juce::String (rooms::kCount) + ": the rooms are 0 (" + rooms::kNames[0] + ")" },
        { { "--out", out.getChildFile ("x").getFullPathName(), "--rooms", "1,,2" }, 2 },
        { { "--out", out.getChildFile ("x").getFullPathName(), "--set", "huge" }, 2 },
        { { "--out", out.getChildFile ("x").getFullPathName(), "--jobs", "0" }, 2 },
        { { "--out", blocker.getFullPathName(), "--set", "test", "--rooms", "3" }, 1 },
    };
    for (const auto& c : cases)
    {
        int exitCode = 0;
        const auto output = run (c.args, exitCode);
        EXPECT_EQ (exitCode, c.exitCode) << c.args.joinIntoString (" ");
        EXPECT_TRUE (output.contains (c.says)) << output;
    }
    // The refused cases that name a folder all name this one, so a single look after the loop
    // covers them.
    EXPECT_FALSE (out.getChildFile ("x").exists());
    EXPECT_EQ (blocker.loadFileAsString(), "not a folder");
}
