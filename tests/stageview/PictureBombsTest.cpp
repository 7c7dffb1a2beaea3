// Picture files that pass every check made before decoding: those made to keep a decoder busy
// (thousands of JPEG scans, gigabytes of PNG data after the rows) must be left early, and those
// that cannot be decoded at all count as missing when the room loads. The decoders' own counts
// (scans begun, bytes read) show where they stopped; no time is asserted here, the benchmark
// `stageview_bombs` measures it.
#include "tests/stageview/PictureBombs.h"
#include "tests/stageview/RoomFixture.h"
#include "tests/support/TempHome.h"
#include "ui/stage/PictureCodecs.h"
#include "ui/stage/PictureFile.h"
#include "ui/stage/StageAssets.h"

#include <gtest/gtest.h>

namespace
{
using lumerand::ui::StageAssets;
using lumerand::ui::StageViewKind;
namespace picturefile = lumerand::ui::picturefile;
namespace bombs = lumerand::test::bombs;
using Kind = picturefile::Kind;

void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.deleteFile();
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

/** Every check made before decoding passes: the file's size, its header's size against the
    caps and its last bytes. */
void expectHeaderChecksPass (const juce::File& file, Kind kind, int w, int h)
{
    juce::Rectangle<int> size;
    EXPECT_EQ (picturefile::checkFile (file, kind, size), juce::String());
    EXPECT_EQ (size, juce::Rectangle<int> (w, h));
}

const char* nameOf (Kind kind)
{
    return kind == Kind::plate ? "plate" : kind == Kind::haze ? "haze" : "sprite";
}

/** The largest picture of each kind. */
int sideOf (Kind kind)
{
    return kind == Kind::plate ? 4096 : kind == Kind::haze ? 2048 : 1024;
}

TEST (PictureBombs, AJpegStopsAtItsScanLimitOrItsFirstWarning)
{
    for (const auto kind : { Kind::plate, Kind::haze, Kind::sprite })
    {
        SCOPED_TRACE (nameOf (kind));
        const int side = sideOf (kind);
        const auto many = bombs::jpegScanBomb (side, side, 20000);
        const auto many2 = picturefile::decode (many.data(), many.size(), kind);
        EXPECT_EQ (many2.fault, "cannot be decoded (more than 64 scans)");
        EXPECT_EQ (many2.scans, picturefile::kMaxJpegScans + 1);
        EXPECT_LT (many2.bytesRead, many.size() / 20);

        // Damaged data after the fifth scan: the rest is never read.
        const auto damaged = bombs::jpegScanBomb (side, side, 20000, 4);
        const auto damaged2 = picturefile::decode (damaged.data(), damaged.size(), kind);
        EXPECT_TRUE (damaged2.fault.startsWith ("cannot be decoded (Corrupt JPEG data")) << damaged2.fault;
        EXPECT_EQ (damaged2.scans, 5);

        // At the limit the file is sound and decodes whole, as a check too.
        const auto atLimit = bombs::jpegScanBomb (side, side, picturefile::kMaxJpegScans - 1);
        for (const auto output : { picturefile::Output::picture, picturefile::Output::check })
        {
            const auto decoded = picturefile::decode (atLimit.data(), atLimit.size(), kind, output);
            EXPECT_EQ (decoded.fault, juce::String());
            EXPECT_EQ (decoded.scans, picturefile::kMaxJpegScans);
            EXPECT_EQ (decoded.image.isValid(), output == picturefile::Output::picture);
        }
    }
}

// Arithmetic decoding costs several times what Huffman decoding does per byte, which the byte
// caps do not allow for: such a file is refused once its header is read, before any of its coded
// data, as a picture and as a check, whatever its kind and scan layout.
TEST (PictureBombs, AnArithmeticCodedJpegIsRefusedFromItsHeader)
{
    struct Layout
    {
        const char* name;
        bombs::JpegCoding coding;
    };
    const Layout layouts[] = {
        { "sequential", { true, false, true, false } },
        { "progressive", { true, true, true, false } },
        { "progressive, 63 scans", { true, true, true, true } },
    };
    for (const auto& layout : layouts)
    {
        const auto jpeg = bombs::encodedJpeg (256, 256, JCS_YCbCr, layout.coding);
        // The coded data begins after the first scan's header, which holds 6 + 2 bytes a channel.
        const auto scanHeader = jpeg.find ("\xff\xda");
        ASSERT_NE (scanHeader, std::string::npos);
        const size_t dataStart = scanHeader + 2 + (((unsigned char) jpeg[scanHeader + 2] << 8) | (unsigned char) jpeg[scanHeader + 3]);
        for (const auto kind : { Kind::plate, Kind::haze, Kind::sprite })
            for (const auto output : { picturefile::Output::picture, picturefile::Output::check })
            {
                SCOPED_TRACE (juce::String (layout.name) + " " + nameOf (kind) + (output == picturefile::Output::check ? " check" : ""));
                const auto decoded = picturefile::decode (jpeg.data(), jpeg.size(), kind, output);
                EXPECT_EQ (decoded.fault, "cannot be decoded (arithmetic-coded: only Huffman-coded JPEG is read)");
                EXPECT_FALSE (decoded.image.isValid());
                EXPECT_LE (decoded.bytesRead, dataStart);
                EXPECT_LE (decoded.scans, 1);
            }
    }
    // The same pictures Huffman-coded decode whole: it is the coding that is refused.
    for (const bool many : { false, true })
    {
        const auto jpeg = bombs::encodedJpeg (256, 256, JCS_YCbCr, { false, true, true, many });
        const auto decoded = picturefile::decode (jpeg.data(), jpeg.size(), Kind::sprite);
        EXPECT_EQ (decoded.fault, juce::String());
        EXPECT_EQ (decoded.scans, many ? 63 : 10);
    }
}

// The last bound on a JPEG's work is the processor time of its thread: within every cap, a file
// of noise coded in many refinement scans still costs a second or more. A budget of nothing
// shows where the hook ends the decode, at its first row of input; the default leaves the
// same file whole.
TEST (PictureBombs, AJpegStopsWhenItsProcessorTimeIsSpent)
{
    const auto jpeg = bombs::encodedJpeg (512, 512, JCS_YCbCr, { false, true, true, true });
    const auto* bytes = reinterpret_cast<const unsigned char*> (jpeg.data());
    for (const bool keep : { true, false })
    {
        SCOPED_TRACE (keep ? "picture" : "check");
        const auto spent = picturefile::codecs::jpeg (bytes, jpeg.size(), 512, 512, keep, nullptr, 0);
        EXPECT_EQ (spent.fault, "cannot be decoded (more than 0 ms of processor time)");
        EXPECT_EQ (spent.scans, 1);
        const auto whole = picturefile::codecs::jpeg (bytes, jpeg.size(), 512, 512, keep);
        EXPECT_EQ (whole.fault, juce::String());
        EXPECT_EQ (whole.scans, 63);
    }
}

TEST (PictureBombs, APngStopsAfterItsLastRow)
{
    for (const auto kind : { Kind::plate, Kind::haze, Kind::sprite })
        for (const bool interlaced : { false, true })
        {
            SCOPED_TRACE (juce::String (nameOf (kind)) + (interlaced ? " interlaced" : ""));
            const int w = sideOf (kind), h = 64;
            size_t rowsEnd = 0;
            const auto png = bombs::pngTrailingBomb (w, h, (size_t) 96 << 20, &rowsEnd, interlaced);
            // Far more compressed data follows the rows than the decoder may read past them.
            ASSERT_GT (png.size(), rowsEnd + (64 << 10));
            for (const auto output : { picturefile::Output::picture, picturefile::Output::check })
            {
                const auto decoded = picturefile::decode (png.data(), png.size(), kind, output);
                EXPECT_EQ (decoded.fault, juce::String());
                EXPECT_EQ (decoded.image.isValid(), output == picturefile::Output::picture);
                // libpng reads its data in pieces of 8 KB.
                EXPECT_LE (decoded.bytesRead, rowsEnd + (16 << 10));
                EXPECT_GE (decoded.bytesRead + (16 << 10), rowsEnd);
            }
        }
}

// A progressive file keeps every coefficient while it decodes: colour at full size needs twice
// what subsampled colour does. Every sound layout within the plates' pixel cap decodes, as a
// picture and as a check; none is refused in the decoder's own words about its memory.
TEST (PictureBombs, AColourProgressivePlateWithinThePixelCapDecodes)
{
    const struct
    {
        int w, h;
        J_COLOR_SPACE space;
    } cases[] = { { 2896, 2896, JCS_YCbCr }, { 4096, 4096, JCS_YCbCr }, { 4096, 4096, JCS_RGB } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h) + (c.space == JCS_RGB ? " RGB" : " YCbCr"));
        bombs::JpegCoding coding;
        coding.progressive = true;
        coding.fullChroma = true;
        const auto jpeg = bombs::encodedJpeg (c.w, c.h, c.space, coding);
        const auto picture = picturefile::decode (jpeg.data(), jpeg.size(), Kind::plate);
        EXPECT_EQ (picture.fault, juce::String());
        EXPECT_EQ (picture.image.getBounds(), juce::Rectangle<int> (c.w, c.h));
        EXPECT_GT (picture.scans, 1) << "not progressive";
        const auto check = picturefile::decode (jpeg.data(), jpeg.size(), Kind::plate, picturefile::Output::check);
        EXPECT_EQ (check.fault, juce::String());
    }
}

class RoomPictures : public ::testing::Test
{
protected:
    lumerand::test::TempDir temp { "lumerand-bombs" };
    juce::File room { juce::String (temp.path()) + "/room0" };

    void SetUp() override { lumerand::test::writeRoom (room); }

    StageAssets load() const
    {
        StageAssets set;
        EXPECT_TRUE (lumerand::test::finishesWithin (std::chrono::seconds (60), [&] { set = StageAssets::loadFolder (room); }));
        return set;
    }
};

// The bombs in their places in a room: the JPEGs (many scans, arithmetic coding) cost their
// file, the PNG loads whole.
TEST_F (RoomPictures, BombsInARoomAreLeftEarly)
{
    struct Place
    {
        const char* file;
        Kind kind;
        int w, h;
        const char* line;
    };
    const Place places[] = {
        { "plan_128.png", Kind::plate, 128, 128, "plate plan_128.png cannot be decoded (more than 64 scans): left out" },
        { "haze_stage.png", Kind::haze, 256, 256, "haze haze_stage.png cannot be decoded (more than 64 scans): left out" },
        { "source_stage_off_512.png", Kind::sprite, 256, 256,
          "sprite source_stage_off_512.png cannot be decoded (more than 64 scans): left out" },
    };
    for (const auto& place : places)
    {
        SCOPED_TRACE (place.file);
        lumerand::test::writeRoom (room);
        const auto file = room.getChildFile (place.file);
        writeBytes (file, bombs::jpegScanBomb (place.w, place.h, 20000));
        expectHeaderChecksPass (file, place.kind, place.w, place.h);
        auto set = load();
        EXPECT_TRUE (set.problems.contains (place.line)) << set.problems.joinIntoString ("\n");
        EXPECT_TRUE (set.isInstalled());

        writeBytes (file, bombs::encodedJpeg (place.w, place.h, JCS_YCbCr, { true, true, true, false }));
        expectHeaderChecksPass (file, place.kind, place.w, place.h);
        set = load();
        const auto arithmetic = juce::String (place.line).replace ("more than 64 scans", "arithmetic-coded: only Huffman-coded JPEG is read");
        EXPECT_TRUE (set.problems.contains (arithmetic)) << set.problems.joinIntoString ("\n");
        EXPECT_TRUE (set.isInstalled());

        writeBytes (file, bombs::pngTrailingBomb (place.w, place.h, (size_t) 64 << 20));
        set = load();
        EXPECT_EQ (set.problems.joinIntoString ("\n").indexOf (place.file), -1) << set.problems.joinIntoString ("\n");
        EXPECT_EQ (set.view (StageViewKind::plan).plates.size(), 2u);
        EXPECT_TRUE (place.kind != Kind::haze || set.view (StageViewKind::stage).haze.image.isValid());
        EXPECT_TRUE (place.kind != Kind::sprite || set.view (StageViewKind::stage).sourceOff.image.isValid());
    }
}

// Files whose headers pass every check but that no decoder here can read: a plate of them is
// missing (a room without a stage plate is not installed), a sprite is left out, and the line
// names the file and the decoder's reason.
TEST_F (RoomPictures, UndecodablePicturesCountAsMissing)
{
    struct Fault
    {
        const char* name;
        std::function<std::string (int w, int h)> bytes;
    };
    const Fault faults[] = {
        { "CMYK JPEG", [] (int w, int h) { return bombs::encodedJpeg (w, h, JCS_CMYK); } },
        { "YCCK JPEG", [] (int w, int h) { return bombs::encodedJpeg (w, h, JCS_YCCK); } },
        { "12-bit JPEG", [] (int w, int h) { return bombs::jpegWithFrameByte (w, h, 4, 12); } },
        { "lossless JPEG", [] (int w, int h) { return bombs::jpegWithFrameByte (w, h, 1, (char) 0xc3); } },
        { "arithmetic-coded JPEG", [] (int w, int h) { return bombs::encodedJpeg (w, h, JCS_YCbCr, { true, false, true, false }); } },
        { "arithmetic-coded progressive JPEG",
          [] (int w, int h) { return bombs::encodedJpeg (w, h, JCS_YCbCr, { true, true, true, false }); } },
        { "palette PNG without a palette", bombs::pngWithoutPalette },
        { "GIF with bad codes", bombs::gifWithBadCodes },
    };
    const auto decodedAs = [] (const char* what, const juce::String& file)
    { return juce::String (what) + " " + file + " cannot be decoded ("; };
    for (const auto& fault : faults)
    {
        SCOPED_TRACE (fault.name);
        {
            SCOPED_TRACE ("every stage plate");
            lumerand::test::writeRoom (room);
            for (const auto& [name, w, h] : { std::tuple { "stage_96.jpg", 96, 60 }, std::tuple { "stage_192.jpg", 192, 120 } })
            {
                writeBytes (room.getChildFile (name), fault.bytes (w, h));
                expectHeaderChecksPass (room.getChildFile (name), Kind::plate, w, h);
            }
            const auto set = load();
            ASSERT_EQ (set.problems.size(), 2) << set.problems.joinIntoString ("\n");
            EXPECT_TRUE (set.problems[0].startsWith (decodedAs ("plate", "stage_96.jpg"))) << set.problems[0];
            EXPECT_TRUE (set.problems[1].startsWith (decodedAs ("plate", "stage_192.jpg"))) << set.problems[1];
            EXPECT_TRUE (set.problems[1].endsWith ("): left out"));
            EXPECT_FALSE (set.isInstalled());
        }
        {
            SCOPED_TRACE ("a plan plate");
            lumerand::test::writeRoom (room);
            writeBytes (room.getChildFile ("plan_128.png"), fault.bytes (128, 128));
            const auto set = load();
            ASSERT_EQ (set.problems.size(), 1) << set.problems.joinIntoString ("\n");
            EXPECT_TRUE (set.problems[0].startsWith (decodedAs ("plate", "plan_128.png"))) << set.problems[0];
            EXPECT_TRUE (set.isInstalled());
            ASSERT_EQ (set.view (StageViewKind::plan).plates.size(), 1u);
            EXPECT_EQ (set.view (StageViewKind::plan).plates[0].w, 64);
        }
        {
            SCOPED_TRACE ("a sprite");
            lumerand::test::writeRoom (room);
            const auto file = room.getChildFile ("source_stage_off_512.png");
            writeBytes (file, fault.bytes (64, 64));
            expectHeaderChecksPass (file, Kind::sprite, 64, 64);
            const auto set = load();
            ASSERT_EQ (set.problems.size(), 1) << set.problems.joinIntoString ("\n");
            EXPECT_TRUE (set.problems[0].startsWith (decodedAs ("sprite", file.getFileName()))) << set.problems[0];
            EXPECT_TRUE (set.problems[0].endsWith ("): left out"));
            EXPECT_FALSE (set.view (StageViewKind::stage).sourceOff.image.isValid());
            EXPECT_TRUE (set.isInstalled());
        }
    }
}
} // namespace

namespace
{
std::uint64_t decodesSoFar()
{
    const auto counts = picturefile::decodeCounts();
    return counts.onMessageThread + counts.elsewhere;
}
} // namespace

// A plate refused once is not decoded again while its file stays as it was: a second load of
// the room (another view, the window opened again) costs it nothing and says the same. A load
// given up judges nothing; a file touched or replaced is judged afresh.
TEST_F (RoomPictures, ARefusedPlateIsRememberedUntilItsFileChanges)
{
    const auto plate = room.getChildFile ("plan_128.png");
    writeBytes (plate, bombs::jpegScanBomb (128, 128, 20000));
    const juce::String line = "plate plan_128.png cannot be decoded (more than 64 scans): left out";

    const auto start = decodesSoFar();
    const auto first = load();
    const auto firstDecodes = decodesSoFar() - start;
    EXPECT_TRUE (first.problems.contains (line)) << first.problems.joinIntoString ("\n");
    const auto second = load();
    EXPECT_EQ (second.problems, first.problems);
    EXPECT_EQ (decodesSoFar() - start - firstDecodes, firstDecodes - 1) << "the refused plate was decoded again";
    const auto remembered = picturefile::read (plate, Kind::plate);
    EXPECT_EQ (remembered.fault, "cannot be decoded (more than 64 scans)");
    EXPECT_EQ (remembered.scans, 0);

    // The same bytes with a new modification time: read and judged again.
    ASSERT_TRUE (plate.setLastModificationTime (plate.getLastModificationTime() + juce::RelativeTime::seconds (10)));
    EXPECT_EQ (picturefile::read (plate, Kind::plate).scans, picturefile::kMaxJpegScans + 1);

    // A decode given up says nothing about another file's verdict.
    const auto other = room.getChildFile ("plan_64.png");
    writeBytes (other, bombs::jpegScanBomb (64, 64, 20000));
    const picturefile::Stop raised { true };
    EXPECT_TRUE (picturefile::read (other, Kind::plate, picturefile::Output::check, &raised).fault.contains (picturefile::kStoppedFault));
    EXPECT_EQ (picturefile::read (other, Kind::plate).scans, picturefile::kMaxJpegScans + 1);

    // Replaced by a sound plate: loaded again, no problem left.
    lumerand::test::writePng (plate, lumerand::test::filledImage (128, 128, juce::PixelARGB (255, 10, 20, 30)));
    lumerand::test::writePng (other, lumerand::test::filledImage (64, 64, juce::PixelARGB (255, 10, 20, 30)));
    const auto mended = load();
    EXPECT_TRUE (mended.problems.isEmpty()) << mended.problems.joinIntoString ("\n");
    EXPECT_EQ (mended.view (StageViewKind::plan).plates.size(), 2u);
}
