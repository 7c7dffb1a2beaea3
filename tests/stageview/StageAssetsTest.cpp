/*
 * Exercises StageAssets on small rooms written to a temporary folder. A test usually lays down a
 * sound room with writeRoom, damages or replaces single files, loads it with loadFolder and checks
 * the views, sprites and problem texts. Loading measures the plates and lists them without keeping
 * their pixels; plateFor decodes one on request and keeps the result, failures included, in a
 * cache that threads share. Sprites, on the other hand, are decoded, cleaned and cropped during
 * the load, and their picture points move with the crop.
 */
#include "tests/stageview/RoomFixture.h"
#include "tests/support/TempHome.h"
#include "ui/stage/StageAssets.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using lumerand::test::editJson;
using lumerand::test::fillRect;
using lumerand::test::filledImage;
using lumerand::test::list;
using lumerand::test::object;
using lumerand::test::pixelAt;
using lumerand::test::resolution;
using lumerand::test::setPixel;
using lumerand::test::spriteEntry;
using lumerand::test::writeJpeg;
using lumerand::test::writeJson;
using lumerand::test::writePng;
using lumerand::test::writeRoom;
using lumerand::ui::Sprite;
using lumerand::ui::StageAssets;
using lumerand::ui::StageViewKind;

namespace
{
const auto kStage = StageViewKind::stage;
const auto kPlan = StageViewKind::plan;

// Gives each test its own room folder and helpers that edit the room's JSON in place. The helpers
// change files that exist already, so writeRoom has to come first, and the edits have to come
// before loadFolder, which reads the JSON.
class StageAssetsTest : public ::testing::Test
{
protected:
    lumerand::test::TempDir temp { "lumerand-room" };
    juce::File root { juce::String (temp.path()) };
    juce::File room { root.getChildFile ("room0") };

    juce::File file (const char* name) const { return room.getChildFile (name); }

    // A void value removes the key instead of setting it, which is how a test leaves a setting
    // out. The view must already be an object in the file, or there is nothing to set the key on.
    void setCamera (const char* view, const char* key, juce::var value)
    {
        editJson (file ("cameras.json"), [&] (juce::var& json) {
            auto* camera = json["cameras"][view].getDynamicObject();
            if (value.isVoid())
                camera->removeProperty (key);
            else
                camera->setProperty (key, value);
        });
    }

    void setResolutions (const char* view, juce::var resolutions) { setCamera (view, "resolutions", resolutions); }

    /** Replaces one sprite's picture and, when given, its entry in "sprites.json". */
    void setSprite (const juce::String& fileName, const juce::Image& picture, juce::var entry = {})
    {
        writePng (room.getChildFile (fileName), picture);
        if (entry.isVoid())
            return;
        // The entry takes the place of the one with the same "file"; nothing is added when no
        // entry has that name.
        editJson (file ("sprites.json"), [&] (juce::var& json) {
            auto* entries = json["sprites"].getArray();
            for (auto& e : *entries)
                if (e["file"] == entry["file"])
                    e = entry;
        });
    }
};

TEST_F (StageAssetsTest, SoundRoomLoadsEveryPart)
{
    writeRoom (room, 3);
    const auto set = StageAssets::loadFolder (room);
    EXPECT_TRUE (set.problems.isEmpty()) << set.problems.joinIntoString ("\n");
    EXPECT_EQ (set.room, 3);
    EXPECT_EQ (set.direction, "north");
    EXPECT_DOUBLE_EQ (set.surfaceZ, 0.25);
    EXPECT_TRUE (set.isInstalled());

    const auto& stage = set.view (kStage);
    EXPECT_EQ (stage.ortho, 0);
    EXPECT_DOUBLE_EQ (stage.lensMm, 35.0);
    EXPECT_DOUBLE_EQ (stage.shiftY, 0.05);
    EXPECT_EQ (set.view (kPlan).ortho, 1);
    EXPECT_DOUBLE_EQ (set.view (kPlan).orthoScale, 20.0);
    // The matrix is stored row by row with four numbers to a row, so index 11 is the last entry of
    // the third row.
    EXPECT_DOUBLE_EQ (set.view (kPlan).worldToCamera[11], -30.0);
    ASSERT_EQ (stage.plates.size(), 2u);
    EXPECT_EQ (stage.plates[0].w, 96);
    EXPECT_EQ (stage.plates[0].file.getFileName(), "stage_96.jpg");
    EXPECT_EQ (stage.plates[1].h, 120);

    // Every sprite is cropped to its block plus a margin, its picture points moved with it.
    for (const Sprite* s : { &stage.sourceOff, &stage.sourceEmit, &stage.listenerXy, &set.pool, &set.poolWide,
                             &set.view (kPlan).sourceReflect })
    {
        ASSERT_TRUE (s->image.isValid());
        // The block spans columns 6 to 17 and rows 8 to 27 of a 24 x 32 picture. One pixel of
        // margin makes the crop start at (5, 7) and measure 14 x 22, so the anchor (12, 27)
        // becomes (7, 20) and the top anchor (12, 8) becomes (7, 1).
        EXPECT_EQ (s->image.getBounds(), juce::Rectangle<int> (14, 22));
        EXPECT_EQ (s->anchor, juce::Point<float> (7.0f, 20.0f));
        EXPECT_EQ (s->anchorTop, juce::Point<float> (7.0f, 1.0f));
        EXPECT_TRUE (s->hasTopWorldZ);
        EXPECT_FLOAT_EQ (s->pixelsPerMetre, 16.0f);
    }
    EXPECT_FALSE (stage.sourceOff.isLight);
    EXPECT_TRUE (stage.sourceEmit.isLight);
    EXPECT_TRUE (set.pool.isLight);

    // The foot stands on the block's last row (21 after the crop), centred on the block.
    EXPECT_FLOAT_EQ (stage.footOffset.x, 0.0f);
    EXPECT_FLOAT_EQ (stage.footOffset.y, 20.0f);
    EXPECT_FLOAT_EQ (stage.footDrop, 20.0f * 1.2f / 19.0f + 0.02f);
    EXPECT_EQ (set.view (kPlan).footDrop, 0.0f);
    EXPECT_FALSE (stage.haze.image.isValid());
    // NaN marks a style number that was not given. It compares unequal even to itself, so it has
    // to be tested with isnan.
    for (const auto& view : set.style)
        for (float v : view)
            EXPECT_TRUE (std::isnan (v));
}

TEST_F (StageAssetsTest, PlatesArePickedByWidthAndDecodedOnce)
{
    writeRoom (room);
    setResolutions ("stage", list ({ resolution (192, 120, "a"), resolution (96, 60, "b"), resolution (384, 240, "c") }));
    writeJpeg (file ("a.jpg"), filledImage (192, 120, juce::PixelARGB (255, 200, 0, 0)));
    writeJpeg (file ("b.jpg"), filledImage (96, 60, juce::PixelARGB (255, 0, 200, 0)));
    writeJpeg (file ("c.jpg"), filledImage (384, 240, juce::PixelARGB (255, 0, 0, 200)));
    const auto set = StageAssets::loadFolder (room);

    // The pick is the narrowest plate at least as wide as asked, or the widest when none is: 100
    // gives 192, 192 gives 192 itself, 5000 gives 384 and 0 gives 96.
    const struct
    {
        int wanted, w, h;
    } cases[] = { { 100, 192, 120 }, { 5000, 384, 240 }, { 0, 96, 60 }, { 192, 192, 120 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.wanted);
        int w = -1, h = -1;
        const auto& picture = set.plateFor (kStage, c.wanted, w, h);
        EXPECT_EQ (w, c.w);
        EXPECT_EQ (h, c.h);
        ASSERT_TRUE (picture.isValid());
        EXPECT_EQ (picture.getBounds(), juce::Rectangle<int> (c.w, c.h));
        EXPECT_EQ (picture.getFormat(), juce::Image::ARGB);
        EXPECT_EQ (pixelAt (picture, 5, 5).getAlpha(), 255);
        // The second call must return the very same object, which shows that the plate came from
        // the cache.
        EXPECT_EQ (&set.plateFor (kStage, c.wanted, w, h), &picture);
    }
    EXPECT_EQ (set.plateCache.size(), 3u);
}

TEST_F (StageAssetsTest, PlatelessViewsAndVanishedPlatesGiveNullPictures)
{
    writeRoom (room);
    setResolutions ("plan", list ({}));
    auto set = StageAssets::loadFolder (room);
    // Values that no plate has, so that an untouched w and h can be told from ones that were
    // written.
    int w = 7, h = 9;
    EXPECT_FALSE (set.plateFor (kPlan, 100, w, h).isValid());
    EXPECT_EQ (w, 7);
    EXPECT_EQ (h, 9);

    // Deleted after loading: the failure is cached and not tried again.
    ASSERT_TRUE (file ("stage_96.jpg").deleteFile());
    EXPECT_FALSE (set.plateFor (kStage, 10, w, h).isValid());
    // The size comes from the plate list, so it is filled in even though the picture could not be
    // read.
    EXPECT_EQ (w, 96);
    // A good file is put back on purpose: a retry would now succeed, so a null picture means that
    // the failure was remembered.
    writeJpeg (file ("stage_96.jpg"), filledImage (96, 60, juce::PixelARGB (255, 1, 2, 3)));
    EXPECT_FALSE (set.plateFor (kStage, 10, w, h).isValid());

    // Replaced after loading by a picture of another size: not the plate the frame expects.
    writeJpeg (file ("stage_192.jpg"), filledImage (190, 120, juce::PixelARGB (255, 1, 2, 3)));
    EXPECT_FALSE (set.plateFor (kStage, 150, w, h).isValid());
}

// A decode given up (the renderer that asked was abandoned) says nothing about the plate: it is
// not cached as a failure, and the next caller gets the picture.
TEST_F (StageAssetsTest, APlateDecodeGivenUpIsNotCached)
{
    writeRoom (room);
    const auto set = StageAssets::loadFolder (room);
    const lumerand::ui::picturefile::Stop raised { true };
    int w = 0, h = 0;
    EXPECT_FALSE (set.plateFor (kStage, 96, w, h, &raised).isValid());
    EXPECT_EQ (w, 96);
    {
        // The cache is guarded by this lock. The braces release it before the next plateFor call,
        // which needs the lock itself.
        std::lock_guard lock (set.plateLock);
        EXPECT_TRUE (set.plateCache.empty());
    }
    EXPECT_TRUE (set.plateFor (kStage, 96, w, h).isValid());
    // Once cached, a raised flag changes nothing.
    EXPECT_TRUE (set.plateFor (kStage, 96, w, h, &raised).isValid());
}

TEST_F (StageAssetsTest, PlateAndEtchFilesAreChosenInTheirOrderAndReadByContent)
{
    writeRoom (room);
    setResolutions ("stage", list ({ resolution (96, 60, "A") }));
    // Both a JPEG and a PNG exist for the name A, and the JPEG is expected. Their colours differ,
    // so a wrong choice would also show in the pixels.
    writeJpeg (file ("A.jpg"), filledImage (96, 60, juce::PixelARGB (255, 0, 0, 255)));
    writePng (file ("A.png"), filledImage (96, 60, juce::PixelARGB (255, 255, 0, 0)));
    writeJpeg (file ("etch_A.jpg"), filledImage (96, 60, juce::PixelARGB (255, 0, 0, 0)));
    // A folder of a plate's name is no plate.
    room.getChildFile ("etch_A.png").createDirectory();
    auto set = StageAssets::loadFolder (room);
    ASSERT_EQ (set.view (kStage).plates.size(), 1u);
    EXPECT_EQ (set.view (kStage).plates[0].file.getFileName(), "A.jpg");
    ASSERT_EQ (set.view (kStage).etchPlates.size(), 1u);
    EXPECT_EQ (set.view (kStage).etchPlates[0].file.getFileName(), "etch_A.jpg");

    // PNG bytes under a ".jpg" name: recognised by content.
    writePng (file ("A.jpg"), filledImage (96, 60, juce::PixelARGB (255, 0, 0, 255)));
    set = StageAssets::loadFolder (room);
    int w = 0, h = 0;
    const auto& plate = set.plateFor (kStage, 96, w, h);
    ASSERT_TRUE (plate.isValid());
    // PNG keeps colours exactly, so the blue must be a full 255; red here would mean that A.png
    // was read instead.
    EXPECT_EQ (pixelAt (plate, 3, 3).getBlue(), 255);
}

TEST_F (StageAssetsTest, CameraKeysReadAsWritten)
{
    writeRoom (room);
    // Settings that are not in the expected form are passed over without a problem: this type
    // leaves the view at ortho 0, and three aspect numbers leave the aspect at 1 to 1. Two numbers
    // are taken as x and y.
    setCamera ("stage", "type", "ortho");
    setCamera ("stage", "pixel_aspect", list ({ 1.0, 2.0, 3.0 }));
    setCamera ("plan", "pixel_aspect", list ({ 2.0, 1.0 }));
    setCamera ("plan", "sensor_fit", "VERTICAL");
    setCamera ("plan", "world_to_camera", list ({ list ({ 1, 0, 0 }), list ({ 0, 1, 0, -8 }), list ({ 0, 0, 1, -30 }) }));
    const auto set = StageAssets::loadFolder (room);
    EXPECT_TRUE (set.problems.isEmpty()) << set.problems.joinIntoString ("\n");
    EXPECT_EQ (set.view (kStage).ortho, 0);
    EXPECT_EQ (set.view (kStage).pixelAspectX, 1.0);
    EXPECT_EQ (set.view (kStage).pixelAspectY, 1.0);
    EXPECT_EQ (set.view (kPlan).pixelAspectX, 2.0);
    EXPECT_EQ (set.view (kPlan).pixelAspectY, 1.0);
    EXPECT_EQ (set.view (kPlan).sensorFit, 2);
    // A short row reads its missing entries as 0.
    EXPECT_EQ (set.view (kPlan).worldToCamera[3], 0.0);
    EXPECT_EQ (set.view (kPlan).worldToCamera[7], -8.0);
}

TEST_F (StageAssetsTest, MissingAndUnusableCamerasKeepTheDefaultsAndNoPlates)
{
    writeRoom (room);
    editJson (file ("cameras.json"), [] (juce::var& json) { json["cameras"].getDynamicObject()->removeProperty ("plan"); });
    setCamera ("stage", "lens_mm", {});
    const auto set = StageAssets::loadFolder (room);
    EXPECT_EQ (set.problems, juce::StringArray ({ "unusable camera for stage: lens_mm", "no camera for plan" }));
    for (auto kind : { kStage, kPlan })
    {
        EXPECT_DOUBLE_EQ (set.view (kind).lensMm, 50.0);
        EXPECT_TRUE (set.view (kind).plates.empty());
    }
    EXPECT_FALSE (set.isInstalled());
    // The sprites do not depend on the cameras.
    EXPECT_TRUE (set.view (kStage).sourceOff.image.isValid());
}

TEST_F (StageAssetsTest, PlateNamesMustBePlainFileNames)
{
    writeRoom (room);
    // A picture one level up that a "../" name would reach.
    writeJpeg (root.getChildFile ("outside.jpg"), filledImage (96, 60, juce::PixelARGB (255, 0, 0, 0)));
    // Each name would leave the room folder's own level or name no file in it: a parent path, an
    // absolute path, a home path, a subfolder, the parent itself and an empty name.
    const juce::String names[] = { "../outside", root.getChildFile ("outside").getFullPathName(), "~/outside", "sub/x", "..", "" };
    juce::Array<juce::var> entries;
    for (const auto& n : names)
        entries.add (resolution (96, 60, n));
    setResolutions ("stage", entries);
    const auto set = StageAssets::loadFolder (room);
    juce::StringArray expected;
    for (const auto& n : names)
        expected.add ("plate name is not a plain file name: " + n);
    EXPECT_EQ (set.problems, expected);
    EXPECT_TRUE (set.view (kStage).plates.empty());
}

TEST_F (StageAssetsTest, PlateSizesAreCheckedAgainstThePictureBeforeDecoding)
{
    writeRoom (room);
    // A header claiming 9000 x 9000 and nothing behind it: refused from the header alone.
    const unsigned char hugeHeader[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                         0, 0, 0x23, 0x28, 0, 0, 0x23, 0x28, 8, 6, 0, 0, 0 };
    file ("huge.png").replaceWithData (hugeHeader, sizeof hugeHeader);
    file ("junk.jpg").replaceWithText ("not a picture");
    // Of the six entries just the first is sound. The others have a zero width, no size at all, a
    // width that differs from the file, sides above 8192 and a file whose size cannot be read, in
    // the order of the expected problems.
    setResolutions ("stage", list ({ resolution (96, 60, "stage_96"), resolution (0, 60, "stage_192"),
                                     object ({ { "plate", "stage_192" } }), resolution (100, 60, "stage_96"),
                                     resolution (9000, 9000, "huge"), resolution (96, 60, "junk") }));
    const auto set = StageAssets::loadFolder (room);
    EXPECT_EQ (set.problems, juce::StringArray ({ "plate stage_192.jpg has no size in cameras.json",
                                                  "plate stage_192.jpg has no size in cameras.json",
                                                  "plate stage_96.jpg is 96 x 60, not 100 x 60",
                                                  "plate huge.png is larger than 8192 pixels a side",
                                                  "plate junk.jpg has no readable size" }));
    ASSERT_EQ (set.view (kStage).plates.size(), 1u);
    EXPECT_EQ (set.view (kStage).plates[0].w, 96);
}

TEST_F (StageAssetsTest, ProblemsAreReportedWordForWordInTheOrderMet)
{
    writeRoom (room);
    setResolutions ("stage", list ({ resolution (96, 60, "stage_96"), resolution (400, 300, "gone") }));
    editJson (file ("cameras.json"), [] (juce::var& json) { json["cameras"].getDynamicObject()->setProperty ("plan", "flat"); });
    ASSERT_TRUE (file ("listener_stage_512.png").deleteFile());
    ASSERT_TRUE (file ("pool_wide_512.png").deleteFile()); // optional: not reported
    // The pool's entry names the other size.
    setSprite ("pool_512.png", lumerand::test::bodyPicture(), spriteEntry ("pool_512.png"));
    editJson (file ("sprites.json"), [] (juce::var& json) {
        for (auto& e : *json["sprites"].getArray())
            if (e["file"] == "pool_512.png")
                e.getDynamicObject()->setProperty ("file", "pool_256.png");
    });
    const auto set = StageAssets::loadFolder (room);
    // The order follows the load: the cameras and their plates, then the sprites with their
    // entries. The missing sprite is named without a size because neither size was found.
    EXPECT_EQ (set.problems, juce::StringArray ({ "missing plate gone", "no camera for plan", "missing sprite listener_stage",
                                                  "sprites.json has no entry for pool_512.png" }));
    EXPECT_FALSE (set.view (kStage).listener.image.isValid());
    EXPECT_FALSE (set.view (kStage).listener.isLight);
}

TEST_F (StageAssetsTest, UnreadableCamerasStopTheLoad)
{
    // Only a missing file is "no cameras.json"; any other says what is wrong with it.
    const auto expectOnly = [&] (const char* why, const juce::String& what)
    {
        SCOPED_TRACE (why);
        const auto set = StageAssets::loadFolder (room);
        const auto line = what.isEmpty() ? "no cameras.json in " + room.getFullPathName()
                                         : "cameras.json in " + room.getFullPathName() + " " + what + ": the room is not installed";
        EXPECT_EQ (set.problems, juce::StringArray ({ line }));
        EXPECT_EQ (set.room, 0);
        EXPECT_FALSE (set.view (kStage).sourceOff.image.isValid());
        EXPECT_FALSE (set.isInstalled());
    };
    writeRoom (room, 4);
    file ("cameras.json").replaceWithText ("[1, 2]");
    expectOnly ("a list", "is not an object");
    file ("cameras.json").replaceWithText ("{ \"room\": 4, ");
    expectOnly ("cut short", "is not JSON (1:2: error: Unexpected EOF in object declaration)");
    file ("cameras.json").deleteFile();
    expectOnly ("missing", {});
    file ("cameras.json").createDirectory();
    expectOnly ("a folder", "is not a regular file (a folder)");
    file ("cameras.json").deleteRecursively();
    ASSERT_EQ (::mkfifo (file ("cameras.json").getFullPathName().toRawUTF8(), 0600), 0);
    // Opening a pipe for reading waits until a writer opens it, and none does here. The kind of
    // file must therefore be checked first; the time limit turns a hang into a failure.
    EXPECT_TRUE (lumerand::test::finishesWithin (std::chrono::seconds (20), [&] { expectOnly ("a pipe", "is not a regular file (a named pipe)"); }));
}

TEST_F (StageAssetsTest, SpriteFileAndEntryFollowTheSizeSuffix)
{
    writeRoom (room);
    // A white 8 x 8 picture as a decoy: if the _256 file were taken, the width would not be 14.
    writePng (file ("source_stage_off_256.png"), filledImage (8, 8, juce::PixelARGB (255, 255, 255, 255)));
    writePng (file ("listener_plan_256.png"), lumerand::test::bodyPicture());
    // With the _512 file gone the _256 picture is used, and its entry is looked up under the file
    // name actually chosen. The entry for _512 does not stand in, so pixelsPerMetre stays 0.
    ASSERT_TRUE (file ("listener_plan_512.png").deleteFile());
    const auto set = StageAssets::loadFolder (room);
    EXPECT_EQ (set.view (kStage).sourceOff.image.getWidth(), 14); // the _512 picture, cropped
    EXPECT_EQ (set.problems, juce::StringArray ({ "sprites.json has no entry for listener_plan_256.png" }));
    EXPECT_EQ (set.view (kPlan).listener.pixelsPerMetre, 0.0f);
}

/** A 24 x 32 body whose border carries a veil of alpha `veil` (black, as shadows are). */
juce::Image veiled (int veil)
{
    auto image = filledImage (24, 32, juce::PixelARGB ((juce::uint8) veil, 0, 0, 0));
    fillRect (image, { 6, 8, 12, 20 }, juce::PixelARGB (255, 200, 120, 40));
    // The colours are premultiplied by alpha, so these two pixels are the same orange at about a
    // tenth and at half opacity. The first is exactly as faint as the veil of 26 and must go with
    // it; the second must survive.
    setPixel (image, 8, 10, juce::PixelARGB (26, 26, 13, 0));
    setPixel (image, 9, 10, juce::PixelARGB (128, 128, 64, 0));
    return image;
}

TEST_F (StageAssetsTest, ShadowVeilsAreLiftedOffBodiesOnly)
{
    // A veil is lifted when the border is too strong to ignore but not opaque: 5 / 255 is 0.0196,
    // just under 0.02, while 26 / 255 is 0.10. A light sprite keeps its border at the same 26, and
    // an opaque border is kept as well.
    const struct
    {
        const char* name;
        const char* file;
        int veil;
        bool cleaned;
    } cases[] = {
        { "faint border, below 0.02", "source_stage_off_512.png", 5, false },
        { "veil of 26", "source_stage_off_512.png", 26, true },
        { "light sprite", "source_stage_emit_512.png", 26, false },
        { "fully opaque border", "source_stage_off_512.png", 255, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Written anew for each case, or the veiled sprite of the case before would add a problem
        // of its own.
        writeRoom (room);
        setSprite (c.file, veiled (c.veil));
        const auto set = StageAssets::loadFolder (room);
        const auto& s = juce::String (c.file).contains ("emit") ? set.view (kStage).sourceEmit : set.view (kStage).sourceOff;
        // The anchor in the uncropped picture is (12, 27), so subtracting the loaded anchor gives
        // the corner of the crop: (5, 7) when the veil was lifted, (0, 0) when nothing was cut.
        // With it, at() takes the coordinates used in veiled().
        const auto origin = juce::Point<float> (12.0f, 27.0f) - s.anchor;
        const auto at = [&] (int x, int y) { return pixelAt (s.image, x - (int) origin.x, y - (int) origin.y); };
        if (c.cleaned)
        {
            EXPECT_EQ (set.problems, juce::StringArray ({ juce::String ("removed a shadow veil of 0.10 from ") + c.file }));
            // The veil and everything as faint vanish; the body keeps its opacity and colour.
            EXPECT_EQ (s.image.getBounds(), juce::Rectangle<int> (14, 22));
            EXPECT_EQ (at (8, 10).getNativeARGB(), 0u);
            EXPECT_EQ (at (9, 10).getAlpha(), 114); // (128 - 26) / 229, to the nearest byte
            // Removing the veil rescales what is left so that full opacity stays full: (255 - 26)
            // / 229 is 1.
            EXPECT_EQ (at (10, 10).getNativeARGB(), juce::PixelARGB (255, 200, 120, 40).getNativeARGB());
        }
        else
        {
            EXPECT_TRUE (set.problems.isEmpty()) << set.problems.joinIntoString ("\n");
            EXPECT_EQ (at (8, 10).getNativeARGB(), juce::PixelARGB (26, 26, 13, 0).getNativeARGB());
            EXPECT_EQ (at (9, 10).getAlpha(), 128);
        }
    }
}

TEST_F (StageAssetsTest, SpritesAreCroppedToWhatShows)
{
    writeRoom (room);
    // Touching the left and top edges: cropped on the right and bottom only.
    auto corner = filledImage (24, 32, juce::PixelARGB (0, 0, 0, 0));
    // Columns 0 to 9 and rows 0 to 11, plus a margin on the two free sides, give 11 x 13. The
    // corner does not move, so the anchor stays at (12, 27), outside the picture.
    fillRect (corner, { 0, 0, 10, 12 }, juce::PixelARGB (255, 90, 90, 90));
    setSprite ("listener_stage_512.png", corner);
    // Visible to the margin on every side: kept as it is.
    auto full = filledImage (24, 32, juce::PixelARGB (0, 0, 0, 0));
    fillRect (full, { 1, 1, 22, 30 }, juce::PixelARGB (255, 90, 90, 90));
    setSprite ("listener_plan_512.png", full);
    // Light: opaque black does not show.
    auto light = filledImage (24, 32, juce::PixelARGB (255, 0, 0, 0));
    // The square covers 10 to 13 both ways, so the crop runs from 9 to 14 and measures 6 x 6. The
    // anchor (12, 27) moves by (9, 9) to (3, 18).
    fillRect (light, { 10, 10, 4, 4 }, juce::PixelARGB (255, 0, 255, 0));
    setSprite ("pool_512.png", light);

    const auto set = StageAssets::loadFolder (room);
    EXPECT_EQ (set.view (kStage).listener.image.getBounds(), juce::Rectangle<int> (11, 13));
    EXPECT_EQ (set.view (kStage).listener.anchor, juce::Point<float> (12.0f, 27.0f));
    EXPECT_EQ (set.view (kPlan).listener.image.getBounds(), juce::Rectangle<int> (24, 32));
    EXPECT_EQ (set.view (kPlan).listener.anchorTop, juce::Point<float> (12.0f, 8.0f));
    EXPECT_EQ (set.pool.image.getBounds(), juce::Rectangle<int> (6, 6));
    EXPECT_EQ (set.pool.anchor, juce::Point<float> (3.0f, 18.0f));
}

TEST_F (StageAssetsTest, SpriteEntriesFillTheMetrics)
{
    writeRoom (room);
    auto entry = spriteEntry ("pool_512.png");
    // Both radii are given with different values, and the guide radius is expected to win.
    entry.getDynamicObject()->setProperty ("poolRadiusM", 1.0);
    entry.getDynamicObject()->setProperty ("poolGuideRadiusM", 0.8);
    entry.getDynamicObject()->setProperty ("beamBasePx", list ({ 12.0, 20.0 }));
    entry.getDynamicObject()->setProperty ("beamTopPx", list ({ 12.0, 9.0 }));
    setSprite ("pool_512.png", lumerand::test::bodyPicture(), entry);
    // anchorTop without topWorldZ, and an anchor of three numbers.
    setSprite ("source_stage_off_512.png", lumerand::test::bodyPicture(),
               object ({ { "file", "source_stage_off_512.png" }, { "anchor", list ({ 1.0, 2.0, 3.0 }) },
                         { "anchorTop", list ({ 12.0, 8.0 }) }, { "pixelsPerMetre", 16.0 } }));
    const auto set = StageAssets::loadFolder (room);
    EXPECT_FLOAT_EQ (set.pool.poolRadiusM, 0.8f);
    EXPECT_TRUE (set.pool.hasBeam);
    EXPECT_EQ (set.pool.beamTopPx, juce::Point<float> (7.0f, 2.0f));
    EXPECT_FLOAT_EQ (set.poolWide.poolRadiusM, 0.5f);
    EXPECT_FALSE (set.poolWide.hasBeam);

    const auto& off = set.view (kStage).sourceOff;
    // A top anchor has no height to stand for without topWorldZ, so it counts as absent and the
    // foot drop below stays 0.
    EXPECT_FALSE (off.hasTopWorldZ);
    EXPECT_EQ (off.topWorldZ, 0.0f);
    EXPECT_EQ (off.anchor, juce::Point<float> (-5.0f, -7.0f)); // not given, then moved by the crop
    EXPECT_EQ (set.view (kStage).footDrop, 0.0f);
}

TEST_F (StageAssetsTest, SpritesJsonFormsAndStyleNumbers)
{
    writeRoom (room);
    editJson (file ("sprites.json"), [] (juce::var& json) {
        // This copy keeps the list alive while json, which held it, is overwritten.
        const juce::var entries = json["sprites"];
        json = entries;
    });
    // Numbers are taken whether whole or fractional; text in place of a number, and a number in
    // place of a view's object, leave NaN. None of this is reported as a problem.
    writeJson (file ("style.json"),
               object ({ { "stage", object ({ { "pool", 0.5 }, { "whiteFull", 2 }, { "emit", "bright" } }) },
                         { "plan", 7 } }));
    auto set = StageAssets::loadFolder (room);
    EXPECT_TRUE (set.problems.isEmpty()) << set.problems.joinIntoString ("\n");
    EXPECT_EQ (set.surfaceZ, 0.0);
    EXPECT_TRUE (set.view (kStage).sourceOff.hasTopWorldZ);
    EXPECT_EQ (set.style[0][StageAssets::stylePool], 0.5f);
    EXPECT_EQ (set.style[0][StageAssets::styleWhiteFull], 2.0f);
    EXPECT_TRUE (std::isnan (set.style[0][StageAssets::styleEmit]));
    EXPECT_TRUE (std::isnan (set.style[1][StageAssets::stylePool]));

    // Each text is valid JSON but yields no sprite entries: an empty list, an object without
    // sprites, and an empty bare list.
    for (const char* text : { "{\"sprites\": []}", "{\"surfaceZ\": 1}", "[]" })
    {
        SCOPED_TRACE (text);
        file ("sprites.json").replaceWithText (text);
        set = StageAssets::loadFolder (room);
        EXPECT_EQ (set.problems[0], "no sprites.json (the content-scale contract)");
    }
    // A text that is no object or list is malformed, and said to be so, once.
    file ("sprites.json").replaceWithText ("7");
    set = StageAssets::loadFolder (room);
    EXPECT_EQ (set.problems, juce::StringArray ({ "sprites.json is not JSON (1:1: error: Expected '{' or '['): every sprite keeps its default metrics" }));
}

TEST_F (StageAssetsTest, HazeIsLoadedAsLight)
{
    writeRoom (room);
    writePng (file ("haze_plan.png"), filledImage (40, 30, juce::PixelARGB (10, 10, 10, 10)));
    const auto set = StageAssets::loadFolder (room);
    const auto& haze = set.view (kPlan).haze;
    EXPECT_EQ (haze.image.getBounds(), juce::Rectangle<int> (40, 30));
    EXPECT_TRUE (haze.isLight);
    EXPECT_EQ (haze.pixelsPerMetre, 1.0f);
    EXPECT_FALSE (set.view (kStage).haze.image.isValid());
}

TEST_F (StageAssetsTest, AMovedSetKeepsItsPlatesAndItsOwnLock)
{
    writeRoom (room);
    auto first = StageAssets::loadFolder (room);
    int w = 0, h = 0;
    // The address of the pixels tells a moved picture from one that was decoded again.
    const auto* pixels = first.plateFor (kStage, 96, w, h).getPixelData();
    auto moved = std::make_unique<StageAssets> (std::move (first));
    EXPECT_EQ (moved->plateFor (kStage, 96, w, h).getPixelData(), pixels);
    EXPECT_EQ (moved->plateCache.size(), 1u);
    // A plate that was not cached before the move must still decode in the new set, which needs a
    // working lock of its own, as a standard mutex cannot be moved along.
    EXPECT_TRUE (moved->plateFor (kStage, 192, w, h).isValid());
    StageAssets assigned;
    assigned = std::move (*moved);
    EXPECT_EQ (assigned.plateCache.size(), 2u);
    EXPECT_EQ (assigned.plateFor (kStage, 96, w, h).getPixelData(), pixels);
}

TEST_F (StageAssetsTest, PlatesAreSharedSafelyBetweenTwoThreads)
{
    writeRoom (room);
    const auto set = StageAssets::loadFolder (room);
    // Each thread writes its own row, and the rows are compared after the join, so no lock is
    // needed here.
    const juce::ImagePixelData* seen[2][4] {};
    auto ask = [&] (int thread)
    {
        for (int i = 0; i < 4; ++i)
        {
            int w = 0, h = 0;
            // The four requests name four plates: the kind alternates, and a width of 10 picks the
            // smallest plate while 1000 picks the largest.
            const auto kind = i % 2 == 0 ? kStage : kPlan;
            const auto& image = set.plateFor (kind, i < 2 ? 10 : 1000, w, h);
            seen[thread][i] = image.getPixelData();
            // Both threads read the shared pixels while the other may be decoding.
            const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
            EXPECT_EQ (data.getPixelColour (0, 0).getAlpha(), 255);
        }
    };
    std::thread other (ask, 1);
    ask (0);
    other.join();
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NE (seen[0][i], nullptr);
        // Equal addresses mean that both threads got one decoded picture and not a copy each.
        EXPECT_EQ (seen[0][i], seen[1][i]);
    }
    EXPECT_EQ (set.plateCache.size(), 4u);
}
} // namespace
