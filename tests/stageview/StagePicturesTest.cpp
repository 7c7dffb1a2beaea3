// The renderer over the room pictures the build draws (<build>/stage, through
// LUMERAND_STAGE_ASSETS), and lumerand-stage-snapshot run as a program.

#include "dsp/DepthEngine.h"
#include "stage/PlotLibrary.h"
#include "tests/stageview/RendererFixture.h"
#include "tests/support/TempHome.h"
#include "ui/stage/SrgbTables.h"
#include "ui/stage/StageLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>

using namespace lumerand;
using ui::StageRenderer;
using ui::StageViewKind;

namespace
{
constexpr int kWidth = 480;
constexpr int kHeight = 281;
constexpr StageViewKind kViews[] = { StageViewKind::stage, StageViewKind::plan };

/** Sources in two rows over the room's stage, and the listener at a 30 % seat. */
std::vector<ui::LiveSource> spread (int room, int count, dsp::V3& listener)
{
    // Spreads the sources in the room's own measures, so the same numbers fit rooms of different
    // shapes. The listener comes back through the reference.
    dsp::rooms::Model m;
    dsp::rooms::build (m, room, 1.0, 0.0);
    std::vector<ui::LiveSource> sources;
    const int perRow = (count + 1) / 2;
    for (int i = 0; i < count; ++i)
    {
        // With eight sources each row holds four: the front row runs from -0.8 to 0.8 of the half
        // width in steps of 0.533, the back row is 0.1 further along. The max keeps one or two
        // sources, which make a row of one, from dividing by zero.
        const double x = -0.8 + 1.6 * (i % perRow) / std::max (perRow - 1, 1) + (i / perRow) * 0.1;
        const double z = i < perRow ? 0.2 : 0.8;
        sources.push_back ({ { m.stageCentreX + x * m.stageHalfWidth, dsp::DepthEngine::depthFor (m, z), m.sourceHeight },
                             stage::spareHue (i).getARGB(), i % 3 == 2 ? 0.8f : 0.0f });
    }
    listener = { m.stageCentreX, m.seatNearY + 0.3 * (m.seatFarY - m.seatNearY), m.micHeight };
    return sources;
}

std::unique_ptr<StageRenderer> rendererFor (int room, StageViewKind kind, int count, int workers = 3)
{
    // The renderer shares ownership of the pictures, so they outlive this function. Null is passed
    // on for the caller to report.
    std::shared_ptr<const ui::StageAssets> assets (ui::StageLibrary::load (room));
    if (assets == nullptr)
        return nullptr;
    dsp::V3 listener;
    // The call to spread also fills `listener`, which therefore holds no useful position until
    // this line is done; it is handed over only below.
    auto r = test::fixtureRenderer (assets, kind, kWidth, kHeight, 1.0f, spread (room, count, listener), workers);
    r->style = ui::StageStyle::forRoom (assets.get());
    r->pendingListenerPosition = listener;
    return r;
}

/** Sum of the linear light the picture adds to its base inside a rectangle. */
double lightAdded (const StageRenderer& r, juce::Rectangle<int> area)
{
    // Pixel values are not proportional to light, so each channel is decoded to linear 16-bit
    // light before the base is taken off. Divided by 65535, a result of 1 equals one channel of
    // one pixel going from black to full.
    double sum = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto a = test::pixelAt (r.image, x, y), b = test::pixelAt (r.base(), x, y);
            const auto& dec = ui::raster::dec16();
            sum += dec[a.getRed()] + dec[a.getGreen()] + dec[a.getBlue()] - dec[b.getRed()] - dec[b.getGreen()] - dec[b.getBlue()];
        }
    return sum / 65535.0;
}

TEST (StagePictures, EveryRoomShowsItsLitSourcesInBothViews)
{
    for (int room = 0; room < dsp::rooms::kCount; ++room)
        for (auto kind : kViews)
        {
            SCOPED_TRACE ("room " + std::to_string (room) + (kind == StageViewKind::stage ? " stage" : " plan"));
            auto r = rendererFor (room, kind, 8);
            ASSERT_NE (r, nullptr) << "the build draws every room into <build>/stage";
            // Sources, listener and levels become pixels only in update; the masks and the image
            // are read after it.
            r->update (std::vector<float> (8, 1.0f));
            ASSERT_TRUE (r->image.isValid());
            EXPECT_EQ (r->image.getWidth(), kWidth);
            EXPECT_FALSE (r->listenerMask.solid.isEmpty()) << "the listener stands in the picture";
            for (size_t i = 0; i < 8; ++i)
            {
                const auto& s = r->sources[i].position;
                // The sources are placed at their own height, so the point below each one is
                // projected from the room's surface height; project gives no value for a point it
                // cannot place.
                const auto floor = r->frame.project ({ s.x, s.y, r->assets->surfaceZ });
                ASSERT_TRUE (floor.has_value());
                const auto solid = r->masks[i].solid;
                ASSERT_FALSE (solid.isEmpty()) << "source " << i << " has a body";
                // The body stands on its floor point: its foot there in the stage view, its
                // middle there seen from above.
                const double bodyY = kind == StageViewKind::stage ? solid.getBottom() : solid.getCentreY();
                // The tolerances grow with the body's size, as near bodies are drawn larger, and
                // the fixed pixels cover rounding for small ones.
                EXPECT_NEAR (solid.getCentreX(), floor->x, 0.25 * solid.getWidth() + 1.0) << "source " << i;
                EXPECT_NEAR (bodyY, floor->y, 0.2 * solid.getHeight() + 2.0) << "source " << i;
                EXPECT_GT (lightAdded (*r, r->sourceFootprint ((int) i)), 1.0) << "source " << i << " is lit";
            }
            r->update (std::vector<float> (8, 0.0f));
            // Byte equality shows that taking light away leaves no rounding residue behind from
            // adding it.
            EXPECT_TRUE (test::sameBytes (r->image, r->base())) << "dark again";
        }
}

TEST (StagePictures, IncrementalUpdatesEqualAFreshBuildWithTheRoomsOwnSprites)
{
    // The fixed seed repeats the same moves on every run, so a failure can be reproduced.
    std::mt19937 random (31);
    const auto uniform = [&] (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (random); };
    for (int room : { 2, 5 })
        for (auto kind : kViews)
        {
            SCOPED_TRACE ("room " + std::to_string (room) + (kind == StageViewKind::stage ? " stage" : " plan"));
            auto live = rendererFor (room, kind, 8);
            ASSERT_NE (live, nullptr);
            std::vector<float> levels (8, 0.7f);
            live->update (levels);
            auto sources = live->sources;
            // Forty steps over eight sources move each one five times, with the image updated in
            // place after each step.
            for (int step = 0; step < 40; ++step)
            {
                auto& s = sources[(size_t) (step % 8)];
                s.position.x += uniform (-0.6, 0.6);
                s.position.y += uniform (-0.6, 0.6);
                // Steps 0, 5, 10 and so on reach sources 0, 5, 2, 7, 4, 1, 6 and 3, so each
                // changes colour once. The cast binds before the shift, which leaves 24 random
                // bits below an opaque alpha.
                if (step % 5 == 0)
                    s.colour = 0xFF000000u | (std::uint32_t) random() >> 8;
                // The level usually changes on another source than the one moved: step 1 moves
                // source 1 and dims or lifts source 3. At steps 0 and 4 of each eight both fall on
                // the same source.
                levels[(size_t) (step * 3 % 8)] = (float) uniform (0.0, 1.0);
                live->pendingSources = sources;
                // The new list is announced through this flag; the renderer picks both up in the
                // update that follows.
                live->pendingChanged = true;
                live->update (levels);
            }
            // Built with no workers where the live one has three, so the comparison also shows
            // that sharing out the work does not change a byte.
            auto fresh = rendererFor (room, kind, 8, 0);
            fresh->pendingSources = live->sources;
            // Takes the levels the live renderer reports as lit, not the last ones asked for, so
            // both pictures are compared under the same light.
            fresh->update (live->levelsLit());
            EXPECT_TRUE (test::sameBytes (live->image, fresh->image)) << test::firstDifferences (live->image, fresh->image);
        }
}

/** Runs lumerand-stage-snapshot; returns its exit code, with its output in `output`. */
int snapshot (const juce::StringArray& args, juce::String& output)
{
    juce::ChildProcess child;
    juce::StringArray command { LUMERAND_STAGE_SNAPSHOT };
    command.addArray (args);
    if (! child.start (command))
        return -1;
    // The output is read to its end before waiting: a child that fills its pipe while nobody reads
    // would never finish.
    output = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    return (int) child.getExitCode();
}

TEST (StagePictures, TheSnapshotToolWritesTheRoomsPicture)
{
    const test::TempDir dir;
    const auto out = juce::File (dir.path()).getChildFile ("plan.png");
    juce::String output;
    // 400 by 240 at scale 1.5 gives the 600 by 360 pixels checked below.
    ASSERT_EQ (snapshot ({ "--room", "1", "--view", "plan", "--size", "400x240", "--scale", "1.5", "--sources", "5",
                           "--room-size", "140", "--out", out.getFullPathName() },
                         output),
               0)
        << output;
    EXPECT_TRUE (output.contains ("5 sources")) << output;
    const auto picture = juce::ImageFileFormat::loadFrom (out);
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getWidth(), 600);
    EXPECT_EQ (picture.getHeight(), 360);

    struct Bad
    {
        juce::StringArray args;
        int exitCode;
        std::string says;
    };
    // Taken from the tables, so the cases at and just past the last entry move along when a room
    // or array is added.
    constexpr int kLastRoom = dsp::rooms::kCount - 1, kLastArray = dsp::arrays::kCount - 1;
    // Exit code 2 stands for arguments the tool rejects, 1 for a run that fails later on, 0 for
    // success, which includes the help text.
    const Bad cases[] = {
        { { "--room", "9", "--out", out.getFullPathName() }, 2, "bad value for --room" },
        // The tool takes every room and array of the tables, and none past them.
        { { "--room", juce::String (kLastRoom), "--array", juce::String (kLastArray), "--size", "64x40", "--out",
            out.getFullPathName() },
          0, "room " + std::to_string (kLastRoom) + "," },
        { { "--room", juce::String (kLastRoom + 1), "--out", out.getFullPathName() }, 2, "bad value for --room" },
        { { "--array", juce::String (kLastArray + 1), "--out", out.getFullPathName() }, 2, "bad value for --array" },
        { { "--help" }, 0, "room 0.." + std::to_string (kLastRoom) + " " },
        { { "--source", "2,0.5", "--out", out.getFullPathName() }, 2, "bad value for --source" },
        { { "--view", "side", "--out", out.getFullPathName() }, 2, "bad value for --view" },
        { { "--room", "1" }, 2, "--out is required" },
        { { "--assets", dir.path().c_str(), "--out", out.getFullPathName() }, 1, "not installed" },
        { { "--out", juce::File (dir.path()).getChildFile ("missing/x.png").getFullPathName() }, 1, "cannot write" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (snapshot (c.args, output), c.exitCode) << c.args.joinIntoString (" ");
        EXPECT_TRUE (output.contains (c.says.c_str())) << output;
    }
}

/** A copy of the build's room 0 in `parent`, its cameras.json changed by `edit`. */
juce::File roomCopy (const juce::File& parent, const juce::String& name, const std::function<void (juce::DynamicObject&)>& edit)
{
    const auto source = juce::File (juce::String::fromUTF8 (std::getenv ("LUMERAND_STAGE_ASSETS"))).getChildFile ("room0");
    const auto copy = parent.getChildFile (name);
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns a file.
    EXPECT_TRUE (source.copyDirectoryTo (copy)) << source.getFullPathName();
    auto cameras = juce::JSON::parse (copy.getChildFile ("cameras.json"));
    if (auto* object = cameras.getDynamicObject(); object != nullptr && edit)
        edit (*object);
    // The file is written back from the parsed tree even without an edit, so each copy holds
    // JUCE's formatting of the same data.
    copy.getChildFile ("cameras.json").replaceWithText (juce::JSON::toString (cameras));
    return copy;
}

/** Every control character a terminal would act on, other than the line ends between lines. */
bool holdsControlCharacters (const juce::String& text)
{
    // The loop steps over decoded characters, not bytes, so the bytes 0x80 to 0x9F inside an
    // ordinary UTF-8 letter are not taken for controls. Tabs and carriage returns do count.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if ((*p < 0x20 && *p != '\n') || *p == 0x7F || (*p >= 0x80 && *p <= 0x9F))
            return true;
    return false;
}

juce::var& stageCamera (juce::DynamicObject& cameras)
{
    // Returns the entry inside the tree itself, so that changes through it reach the file roomCopy
    // writes. The `cameras` object and its `stage` entry must exist, as nothing here checks for
    // null.
    return *cameras.getProperty ("cameras").getDynamicObject()->getProperties().getVarPointer ("stage");
}

// What the tool says about a room it cannot show: the file and the reason for each picture it
// could not use, names escaped as lumerand-mix escapes them, a camera that cannot place the stage
// refused, a byte-order mark taken in stride.
TEST (StagePictures, TheSnapshotToolNamesWhatItCannotUse)
{
    const test::TempDir dir;
    const juce::File base (dir.path());
    const auto out = base.getChildFile ("out.png");
    const juce::String hostile = "plate\n\x1b[31mred";

    // An empty edit leaves the data as it was; only the mark is put in front of it below.
    const auto marked = roomCopy (base, "marked", {});
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (marked.getChildFile ("cameras.json").loadFileAsData (bytes));
        juce::MemoryOutputStream withMark;
        withMark.write ("\xEF\xBB\xBF", 3);
        withMark << bytes;
        marked.getChildFile ("cameras.json").replaceWithData (withMark.getData(), withMark.getDataSize());
    }
    const auto oddName = roomCopy (base, "odd-name", [&] (juce::DynamicObject& cameras) {
        // Only the first resolution gets the odd name, and no file carries it, so the tool has to
        // mention the name in its output.
        stageCamera (cameras)["resolutions"][0].getDynamicObject()->setProperty ("plate", hostile);
    });
    const auto farLens = roomCopy (base, "far-lens", [] (juce::DynamicObject& cameras) {
        // 1e300 is a valid finite number in JSON, so it passes the parser and has to be refused
        // when the camera is checked.
        stageCamera (cameras).getDynamicObject()->setProperty ("lens_mm", 1e300);
    });
    // Every stage plate becomes a PNG of the stated size whose data cannot be decoded.
    const auto broken = roomCopy (base, "broken", {});
    juce::StringArray brokenPlates;
    const auto brokenCameras = juce::JSON::parse (broken.getChildFile ("cameras.json"));
    for (const auto& entry : *brokenCameras["cameras"]["stage"]["resolutions"].getArray())
    {
        const auto stem = entry["plate"].toString();
        // The JPEG goes first, so the loader is left with the damaged PNG under the same stem.
        broken.getChildFile (stem + ".jpg").deleteFile();
        juce::MemoryOutputStream png;
        png.write ("\x89PNG\r\n\x1a\n", 8);
        // The length covers width, height and the five bytes after them: 4 + 4 + 5 = 13. The size
        // agrees with cameras.json, so it is the data and not the size that is refused.
        png.writeIntBigEndian (13);
        png.write ("IHDR", 4);
        png.writeIntBigEndian ((int) entry["w"]);
        png.writeIntBigEndian ((int) entry["h"]);
        png.write ("\x08\x02\x00\x00\x00", 5);
        png.writeIntBigEndian (0x12345678);  // not the chunk's checksum
        png.writeIntBigEndian (64);
        png.write ("IDAT", 4);
        // 64 bytes of data and 4 in the place of the chunk's checksum.
        png.writeRepeatedByte (0x5A, 64 + 4);
        // The length is passed explicitly, since the text starts with zero bytes and would
        // otherwise end at once.
        png.write ("\x00\x00\x00\x00IEND\xae\x42\x60\x82", 12);
        ASSERT_TRUE (broken.getChildFile (stem + ".png").replaceWithData (png.getData(), png.getDataSize()));
        brokenPlates.add (broken.getChildFile (stem + ".png").getFullPathName());
    }

    struct Case
    {
        const char* what;
        juce::File folder;
        // A value below zero leaves the exit code unchecked. The odd-name case uses it because its
        // other resolutions are untouched and only the message matters there.
        int exitCode;
        juce::StringArray says;
    };
    const Case cases[] = {
        { "byte-order mark", marked, 0, { "wrote" } },
        { "control characters in a plate name", oddName, -1, { "plate\\x0A\\x1B[31mred" } },
        { "a lens that places nothing", farLens, 1, { "note: unusable camera for stage: lens_mm", "is not installed" } },
        { "plates that cannot be decoded", broken, 1,
          { "cannot be decoded (IHDR: CRC error): left out", "is not installed: " + broken.getFullPathName() } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String output;
        const auto code = snapshot ({ "--assets", c.folder.getFullPathName(), "--out", out.getFullPathName() }, output);
        if (c.exitCode >= 0)
        {
            EXPECT_EQ (code, c.exitCode) << output;
        }
        for (const auto& text : c.says)
            EXPECT_TRUE (output.contains (text)) << text << " in:\n" << output;
        EXPECT_FALSE (holdsControlCharacters (output)) << output;
        EXPECT_FALSE (output.contains ("Expected")) << output;
        // Each plate named is followed by the reason it could not be used.
        for (const auto& plate : brokenPlates)
        {
            // The list is filled for the last case but checked in each one; outputs that do not
            // mention these paths pass over it.
            if (output.contains (plate))
            {
                // What follows the path up to the end of its line must not be empty.
                EXPECT_TRUE (output.fromFirstOccurrenceOf (plate + " ", false, false).upToFirstOccurrenceOf ("\n", false, false).isNotEmpty())
                    << output;
            }
        }
    }
}

// An installed tool never falls back on the build's pictures: from outside the build tree, a
// room found nowhere is "not installed", with every folder it looked in.
TEST (StagePictures, AnInstalledSnapshotToolSaysWhereItLooked)
{
    const test::TempDir dir;
    const juce::File base (dir.path());
    // The copy runs from a temporary folder, which makes it an installed tool in the sense of this
    // test.
    const auto tool = base.getChildFile ("bin/lumerand-stage-snapshot");
    ASSERT_TRUE (tool.getParentDirectory().createDirectory());
    ASSERT_TRUE (juce::File (LUMERAND_STAGE_SNAPSHOT).copyFileTo (tool));
    ASSERT_TRUE (tool.setExecutePermission (true));
    const auto home = base.getChildFile ("home");
    juce::ChildProcess child;
    // The child runs without the assets variable, and its home and data folders point into the
    // temporary folder, so neither the build's pictures nor any installed for the user running the
    // tests can be found by those routes.
    ASSERT_TRUE (child.start (juce::StringArray { "/usr/bin/env", "-u", "LUMERAND_STAGE_ASSETS", "HOME=" + home.getFullPathName(),
                                                  "XDG_DATA_HOME=" + home.getChildFile ("data").getFullPathName(),
                                                  "XDG_DATA_DIRS=" + base.getChildFile ("shared").getFullPathName(),
                                                  tool.getFullPathName(), "--out", base.getChildFile ("x.png").getFullPathName() }));
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (120000));
    EXPECT_EQ (child.getExitCode(), 1u) << output;
    EXPECT_TRUE (output.startsWith ("room 0 is not installed")) << output;
    EXPECT_TRUE (output.contains ("searched:")) << output;
    // The leading spaces and the line end pin down a whole line of the list, so a longer path that
    // only begins like this one does not match.
    EXPECT_TRUE (output.contains ("  " + home.getChildFile ("data/Ostrel Audio/Lumerand/Stage/room0").getFullPathName() + "\n")) << output;
    EXPECT_TRUE (output.contains ("  " + base.getChildFile ("shared/Ostrel Audio/Lumerand/Stage/room0").getFullPathName() + "\n")) << output;
    // The test itself still has the variable; the check covers every folder below the build's
    // pictures, as each would contain this path.
    const auto buildStage = juce::File (juce::String::fromUTF8 (std::getenv ("LUMERAND_STAGE_ASSETS"))).getFullPathName();
    EXPECT_FALSE (output.contains (buildStage)) << output;
}
} // namespace
