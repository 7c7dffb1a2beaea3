// Damaged and hostile room folders, as a disk error, a cut copy or a file made to hurt would
// leave them: each costs the damaged file and one line of problems, never the process, and no
// case may take much more memory than a sound room. Every fixture is generated here.
#include "tests/stageview/PictureBombs.h"
#include "tests/stageview/RoomFixture.h"
#include "tests/support/TempHome.h"
#include "ui/stage/PictureFile.h"
#include "ui/stage/StageAssets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using lumerand::test::filledImage;
using lumerand::test::writeRoom;
using lumerand::ui::StageAssets;
using lumerand::ui::StageViewKind;
namespace picturefile = lumerand::ui::picturefile;

namespace
{
const auto kStage = StageViewKind::stage;

// Returns the raw contents as a string so that cases can cut them with substr; the size is passed
// on, so zero bytes are kept.
std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// A failed ASSERT only leaves this helper, not the test that called it; the failure is still
// recorded.
void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.deleteFile();
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

using lumerand::test::bombs::appendBigEndian32;
using lumerand::test::bombs::appendPngChunk;

/** A well-formed transparent RGBA PNG of any size, deflated row by row (an 8192-pixel square
    is a quarter of a megabyte). */
std::string transparentPng (int w, int h)
{
    std::string out ("\x89PNG\r\n\x1a\n", 8), header;
    appendBigEndian32 (header, (uint32_t) w);
    appendBigEndian32 (header, (uint32_t) h);
    // Eight bits a channel, RGBA, no interlacing. The length is given because a string built from
    // the literal alone would end at its first zero byte.
    header += std::string ("\x08\x06\x00\x00\x00", 5);
    appendPngChunk (out, "IHDR", header);
    z_stream z {};
    deflateInit (&z, Z_BEST_SPEED);
    // Each row is one filter byte and four bytes a pixel. All zeros mean no filter and transparent
    // pixels, so one buffer serves for every row and the picture is never held whole: at 8192 x
    // 8192 that would be 256 MB.
    std::vector<Bytef> row ((size_t) w * 4 + 1, 0), buffer (1 << 16);
    std::string idat;
    // The loop runs once more than there are rows. The extra pass has no input and uses Z_FINISH,
    // which flushes what zlib still holds and ends the stream.
    for (int y = 0; y <= h; ++y)
    {
        // deflate moves next_in forward as it reads, so it has to be set back to the start of the
        // row each time.
        z.next_in = row.data();
        z.avail_in = y < h ? (uInt) row.size() : 0;
        // A completely filled output buffer means more output may be waiting, so deflate is called
        // again until it leaves some room.
        do
        {
            z.next_out = buffer.data();
            z.avail_out = (uInt) buffer.size();
            deflate (&z, y < h ? Z_NO_FLUSH : Z_FINISH);
            idat.append (reinterpret_cast<const char*> (buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd (&z);
    appendPngChunk (out, "IDAT", idat);
    appendPngChunk (out, "IEND", {});
    return out;
}

/** Only a PNG's signature and header chunk: a size claim with nothing behind it. */
std::string pngHeaderClaiming (int w, int h)
{
    auto png = transparentPng (1, 1);
    png.resize (8 + 8 + 13 + 4);
    std::string header;
    appendBigEndian32 (header, (uint32_t) w);
    appendBigEndian32 (header, (uint32_t) h);
    header += std::string ("\x08\x06\x00\x00\x00", 5);
    std::string out ("\x89PNG\r\n\x1a\n", 8);
    // The file ends after this chunk, so a reader can only judge it by the size it claims.
    appendPngChunk (out, "IHDR", header);
    return out;
}

/** A 64 x 64 sprite of noise: a few kilobytes of deflated data to cut into. */
std::string noisySpritePng()
{
    // The middle 48 x 48 pixels are opaque noise inside a transparent border. Noise hardly
    // compresses, so the image data stays long enough for cuts and flipped bytes to land inside
    // it.
    auto image = filledImage (64, 64, juce::PixelARGB (0, 0, 0, 0));
    // The fixed seed keeps the picture from changing between runs.
    std::mt19937 random (7);
    for (int y = 8; y < 56; ++y)
        for (int x = 8; x < 56; ++x)
            lumerand::test::setPixel (image, x, y, juce::PixelARGB (255, (juce::uint8) random(), (juce::uint8) random(), (juce::uint8) random()));
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
}

// Writes all the openings and then all the closings. A depth of 2 with "{\"a\":[" and "]}" gives
// {"a":[{"a":[]}]}, which is four levels because each repeat opens an object and a list.
std::string nested (const char* open, const char* close, int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

// A count of 3 gives {"k0":0,"k1":0,"k2":0}. The keys differ, so a parser cannot fold them into
// one.
std::string manyKeys (int count)
{
    std::string text = "{";
    for (int i = 0; i < count; ++i)
        text += (i > 0 ? ",\"k" : "\"k") + std::to_string (i) + "\":0";
    return text + "}";
}

// truncate sets the length without writing any data, so where the file system supports holes a
// file of gigabytes takes almost no disk space.
void makeSparse (const juce::File& file, long long bytes)
{
    file.deleteFile();
    ASSERT_TRUE (file.create());
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), bytes), 0);
}

/** Matches a problem line; "*" in the pattern stands for any text (the decoder's own words). */
bool matches (const juce::String& line, const juce::String& pattern)
{
    // Only the first star is a wildcard, and it may stand for no text at all.
    const auto star = pattern.indexOf ("*");
    if (star < 0)
        return line == pattern;
    const auto head = pattern.substring (0, star), tail = pattern.substring (star + 1);
    // The length check keeps head and tail from sharing characters: without it "aba" would match
    // "ab*ba".
    return line.length() >= head.length() + tail.length() && line.startsWith (head) && line.endsWith (tail);
}

// This is a high-water mark for the whole process: it does not fall when memory is freed, so a
// short spike during a load still shows. Linux reports it in kilobytes.
long peakResidentKb()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

const juce::StringArray kSpriteFiles = []
{
    juce::StringArray files;
    for (const auto& base : lumerand::test::allSpriteBases())
        files.add (base + "_512.png");
    return files;
}();

// One way to damage a freshly written room and what loading it must then give. The problem lines
// are compared in order, so they have to be listed in the order in which the loader reports them.
struct Case
{
    const char* name;
    // Several of these lambdas capture the test's locals by reference, so the cases must not
    // outlive them.
    std::function<void (const juce::File& room)> damage;
    /** "{room}" stands for the folder's path. */
    juce::StringArray problems;
    // Also the expected answer for the stage plate: a valid picture comes back exactly when the
    // room counts as installed.
    bool installed;
};

class RoomFileFaults : public ::testing::Test
{
protected:
    lumerand::test::TempDir temp { "lumerand-hostile" };
    // Declared after temp because its initialiser reads temp's path.
    juce::File root { juce::String (temp.path()) };
};

TEST_F (RoomFileFaults, EachDamagedFileCostsThatFileAndOneLine)
{
    const auto sprite = noisySpritePng();
    const auto huge = transparentPng (8192, 8192);
    std::string badCrc = sprite;
    // The offset counts from the chunk's type, so the changed byte lies 36 bytes into the image
    // data. The stored CRC stays as it was and no longer fits.
    badCrc[badCrc.find ("IDAT") + 40] ^= 0x55;
    const std::string spriteName = "source_stage_off_512.png";
    const juce::String left = "sprite source_stage_off_512.png ";

    std::vector<Case> cases;
    cases.push_back ({ "a sound room (for comparison)", [] (const juce::File&) {}, {}, true });
    // A cut at 33 leaves just the signature (8) and the header chunk (25). Taking 13 off the end
    // removes the 12-byte end chunk and one byte of what stands before it, so even a nearly whole
    // file must count as cut short.
    for (const size_t cut : { (size_t) 33, (size_t) 100, sprite.size() / 2, sprite.size() - 13 })
        cases.push_back ({ "a sprite cut short", [&, cut] (const juce::File& room) { writeBytes (room.getChildFile (spriteName), sprite.substr (0, cut)); },
                           { left + "is cut short: left out" }, true });
    cases.push_back ({ "a sprite with one bad CRC", [&] (const juce::File& room) { writeBytes (room.getChildFile (spriteName), badCrc); },
                       { left + "cannot be decoded (*): left out" }, true });
    // Decoded at four bytes a pixel this would need 14.4 GB, so the claim has to be refused before
    // memory is set aside for it.
    cases.push_back ({ "a sprite header claiming 60000 x 60000",
                       [&] (const juce::File& room) { writeBytes (room.getChildFile (spriteName), pngHeaderClaiming (60000, 60000)); },
                       { left + "is larger than 1024 pixels a side: left out" }, true });
    // The LL matters: 3 << 30 does not fit in an int. The byte limit in the message is 8 MB, so
    // the file has to be turned down by its length.
    cases.push_back ({ "a sprite of 3 GB, sparse", [&] (const juce::File& room) { makeSparse (room.getChildFile (spriteName), 3LL << 30); },
                       { left + "is larger than 8388608 bytes: left out" }, true });
    {
        // In loading order: the bodies and pools, then each view's optional sprites.
        juce::StringArray lines;
        for (const char* base : { "source_stage_off", "source_stage_emit", "listener_stage", "source_plan_off", "source_plan_emit",
                                  "listener_plan", "pool", "pool_wide" })
            lines.add (juce::String ("sprite ") + base + "_512.png is larger than 1024 pixels a side: left out");
        // V is replaced by the view's name, so "source_V_reflect" becomes "source_stage_reflect".
        // With the eight lines above this makes sixteen.
        for (const char* view : { "stage", "plan" })
            for (const juce::String base : { "source_V_reflect", "listener_V_ortf", "listener_V_spaced", "listener_V_xy" })
                lines.add ("sprite " + base.replace ("V", view) + "_512.png is larger than 1024 pixels a side: left out");
        // Each file is only about a quarter of a megabyte and passes the byte limit, so it is the
        // limit on pixels that must stop it. Decoding just one would take 256 MB and break the
        // memory check at the end.
        cases.push_back ({ "every sprite an 8192 x 8192 transparent PNG",
                           [&] (const juce::File& room) {
                               for (const auto& f : kSpriteFiles)
                                   writeBytes (room.getChildFile (f), huge);
                           },
                           lines, true });
    }
    // The first 300 bytes still hold the size, so the fault has to be found in the data behind it.
    // With both stage plates lost the room no longer counts as installed.
    cases.push_back ({ "the stage plates cut after their size",
                       [&] (const juce::File& room) {
                           for (const char* name : { "stage_192.jpg", "stage_96.jpg" })
                               writeBytes (room.getChildFile (name), bytesOf (room.getChildFile (name)).substr (0, 300));
                       },
                       { "plate stage_192.jpg is cut short", "plate stage_96.jpg is cut short" }, false });
    // 8192 * 2048 is 16777216, exactly the limit, which is therefore inclusive. cameras.json must
    // be changed to match, since it states the size of each plate.
    cases.push_back ({ "a stage plate at the cap, 8192 x 2048 (decoded)",
                       [] (const juce::File& room) {
                           writeBytes (room.getChildFile ("stage_192.png"), transparentPng (8192, 2048));
                           room.getChildFile ("stage_192.jpg").deleteFile();
                           lumerand::test::editJson (room.getChildFile ("cameras.json"), [] (juce::var& json) {
                               json["cameras"]["stage"].getDynamicObject()->setProperty (
                                   "resolutions", lumerand::test::list ({ lumerand::test::resolution (8192, 2048, "stage_192") }));
                           });
                       },
                       {}, true });
    // A JPEG marker may be preceded by any number of 0xff fill bytes, so a search for the next
    // marker runs through all ten megabytes and finds none. The other stage plate is sound, which
    // keeps the room installed.
    cases.push_back ({ "a plate of FF D8 and ten megabytes of FF",
                       [&] (const juce::File& room) { writeBytes (room.getChildFile ("stage_192.jpg"), "\xff\xd8" + std::string (10 << 20, '\xff')); },
                       { "plate stage_192.jpg has no readable size" }, true });
    // Only cameras.json is essential: without it there is no room, while faults in the other two
    // fall back to defaults.
    for (const char* json : { "cameras.json", "sprites.json", "style.json" })
    {
        const juce::String fault = "nests deeper than 32 levels";
        const juce::String line = juce::String (json) == "cameras.json" ? "cameras.json in {room} " + fault + ": the room is not installed"
                                  : juce::String (json) == "sprites.json" ? "sprites.json " + fault + ": every sprite keeps its default metrics"
                                                                          : "style.json " + fault + ": the default style is kept";
        // 30000 repeats of eight characters make 240000 bytes, just under the 262144-byte limit,
        // so it is the nesting rule that answers and not the size rule.
        cases.push_back ({ "a JSON file nested 60000 deep",
                           [json] (const juce::File& room) { writeBytes (room.getChildFile (json), nested ("{\"a\":[", "]}", 30000)); },
                           { line }, juce::String (json) != "cameras.json" });
    }
    cases.push_back ({ "cameras.json of 3 GB, sparse", [] (const juce::File& room) { makeSparse (room.getChildFile ("cameras.json"), 3LL << 30); },
                       { "cameras.json in {room} is larger than 262144 bytes: the room is not installed" }, false });
    // This text is 1088891 bytes long, so its size is refused before its keys are counted.
    cases.push_back ({ "cameras.json with 10^5 keys", [] (const juce::File& room) { writeBytes (room.getChildFile ("cameras.json"), manyKeys (100000)); },
                       { "cameras.json in {room} is larger than 262144 bytes: the room is not installed" }, false });
    // At 208891 bytes this one passes the size limit, which leaves the count of keys to stop it.
    cases.push_back ({ "cameras.json with 20000 keys in 200 KB",
                       [] (const juce::File& room) { writeBytes (room.getChildFile ("cameras.json"), manyKeys (20000)); },
                       { "cameras.json in {room} holds more than 4096 keys: the room is not installed" }, false });
    cases.push_back ({ "cameras.json with a NaN", [] (const juce::File& room) { writeBytes (room.getChildFile ("cameras.json"), "{\"room\": NaN}"); },
                       { "cameras.json in {room} is not JSON (*): the room is not installed" }, false });
    // The bytes 0xff and 0xfe do not occur anywhere in valid UTF-8.
    cases.push_back ({ "cameras.json that is not UTF-8",
                       [] (const juce::File& room) { writeBytes (room.getChildFile ("cameras.json"), "{\"direction\": \"\xff\xfe\"}"); },
                       { "cameras.json in {room} is not UTF-8 text: the room is not installed" }, false });
    cases.push_back ({ "cameras.json that is a list", [] (const juce::File& room) { writeBytes (room.getChildFile ("cameras.json"), "[1, 2]"); },
                       { "cameras.json in {room} is not an object: the room is not installed" }, false });

    // Taken after the shared fixtures are built, so making them is not counted as growth.
    const long peakBefore = peakResidentKb();
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets a folder of its own, so no damage carries over from one to the next.
        const auto room = root.getChildFile ("room" + juce::String (index++));
        writeRoom (room);
        c.damage (room);
        const auto started = std::chrono::steady_clock::now();
        const auto set = StageAssets::loadFolder (room);
        int w = 0, h = 0;
        // The wanted width of 4000 is far above the usual 192 and 96 pixel plates; a sound plate
        // must still come back. The call is inside the timed part because decoding may happen
        // here.
        const auto& picture = set.plateFor (kStage, 4000, w, h);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        std::printf ("%-48s %7.1f ms\n", c.name, seconds * 1000.0);

        // This has to be an ASSERT: the loop below indexes both lists by the expected count.
        ASSERT_EQ (set.problems.size(), c.problems.size()) << set.problems.joinIntoString ("\n");
        for (int i = 0; i < c.problems.size(); ++i)
            EXPECT_TRUE (matches (set.problems[i], c.problems[i].replace ("{room}", room.getFullPathName())))
                << set.problems[i] << "\n  against " << c.problems[i];
        EXPECT_EQ (set.isInstalled(), c.installed);
        EXPECT_EQ (picture.isValid(), c.installed);
        // Where the stage source sprite is the single casualty, its neighbour must still be there.
        // The case that ruins every sprite reports sixteen lines and so skips this check.
        if (c.problems.size() == 1 && c.problems[0].startsWith ("sprite source_stage_off"))
        {
            EXPECT_FALSE (set.view (kStage).sourceOff.image.isValid());
            EXPECT_TRUE (set.view (kStage).sourceEmit.image.isValid());
        }
        room.deleteRecursively();
    }
    // Less than a megabyte of real room costs a few megabytes; the hostile ones may not add more
    // than the caps allow.
    const long grownMb = (peakResidentKb() - peakBefore) / 1024;
    std::printf ("peak resident memory grew by %ld MB\n", grownMb);
    // The largest plate allowed takes 64 MB once decoded and fits under this bound, while one 8192
    // x 8192 picture at 256 MB would not.
    EXPECT_LT (grownMb, 200);
}

// A picture whose name is there but is no regular file (a device, a pipe, a link to itself or
// to nothing) is named with that reason, plate, haze and sprite alike, and opening it never
// waits for a pipe's writer (the load is bounded, so a block fails the test rather than hangs).
TEST_F (RoomFileFaults, PicturesThatAreNotRegularFilesSayWhatTheyAre)
{
    // The target is stored as given, and a relative one is resolved from the link's own folder, so
    // "pipe" and "gone.png" refer to names inside the room.
    const auto linkTo = [] (const juce::String& target, const juce::File& link)
    {
        link.deleteFile();
        ASSERT_EQ (::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    };
    // mkfifo fails if the name is taken, so the file has to go first.
    const auto pipeAt = [] (const juce::File& file)
    {
        file.deleteFile();
        ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
    };
    const juce::String notRegular = " is not a regular file (";
    std::vector<Case> cases;
    // /dev/zero never ends, so reading it to the end would never finish. Both stage plates are
    // replaced, which leaves the room without one.
    cases.push_back ({ "both stage plates linked to /dev/zero",
                       [&] (const juce::File& room) {
                           for (const char* name : { "stage_192.jpg", "stage_96.jpg" })
                               linkTo ("/dev/zero", room.getChildFile (name));
                       },
                       { "plate stage_192.jpg" + notRegular + "a device)", "plate stage_96.jpg" + notRegular + "a device)" }, false });
    cases.push_back ({ "a stage plate linked to itself", [&] (const juce::File& room) { linkTo ("stage_192.jpg", room.getChildFile ("stage_192.jpg")); },
                       { "plate stage_192.jpg" + notRegular + "a link that leads back to itself)" }, true });
    cases.push_back ({ "a plan plate that is a pipe", [&] (const juce::File& room) { pipeAt (room.getChildFile ("plan_128.png")); },
                       { "plate plan_128.png" + notRegular + "a named pipe)" }, true });
    // The reason names what the link finally leads to, a pipe, and not the link itself.
    cases.push_back ({ "the stage haze linked to a pipe",
                       [&] (const juce::File& room) {
                           pipeAt (room.getChildFile ("pipe"));
                           linkTo ("pipe", room.getChildFile ("haze_stage.png"));
                       },
                       { "haze haze_stage.png" + notRegular + "a named pipe): left out" }, true });
    cases.push_back ({ "the plan haze linked to nothing", [&] (const juce::File& room) { linkTo ("gone.png", room.getChildFile ("haze_plan.png")); },
                       { "haze haze_plan.png" + notRegular + "a link to nothing): left out" }, true });
    cases.push_back ({ "a sprite linked to /dev/zero",
                       [&] (const juce::File& room) { linkTo ("/dev/zero", room.getChildFile ("source_stage_off_512.png")); },
                       { "sprite source_stage_off_512.png" + notRegular + "a device): left out" }, true });
    // A folder cannot take the name while the sprite's file is there, so that is deleted first.
    cases.push_back ({ "a sprite that is a folder",
                       [&] (const juce::File& room) {
                           room.getChildFile ("listener_plan_512.png").deleteFile();
                           ASSERT_TRUE (room.getChildFile ("listener_plan_512.png").createDirectory());
                       },
                       { "sprite listener_plan_512.png" + notRegular + "a folder): left out" }, true });
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto room = root.getChildFile ("special" + juce::String (index++));
        writeRoom (room);
        c.damage (room);
        StageAssets set;
        // The set is declared outside so that the lambda can fill it and the checks below can read
        // it.
        ASSERT_TRUE (lumerand::test::finishesWithin (std::chrono::seconds (60), [&] { set = StageAssets::loadFolder (room); }));
        // Compared without wildcards: these reasons are the loader's own words, and their order
        // counts too.
        EXPECT_EQ (set.problems, c.problems);
        EXPECT_EQ (set.isInstalled(), c.installed);
        int w = 0, h = 0;
        EXPECT_EQ (set.plateFor (kStage, 4000, w, h).isValid(), c.installed);
        room.deleteRecursively();
    }
}

// A plate that is damaged after the room was loaded: the first use caches an empty picture.
TEST_F (RoomFileFaults, APlateDamagedAfterLoadingGivesAnEmptyPicture)
{
    const auto room = root.getChildFile ("room0");
    writeRoom (room);
    const auto set = StageAssets::loadFolder (room);
    ASSERT_TRUE (set.isInstalled());
    const auto whole = bytesOf (room.getChildFile ("stage_192.jpg"));
    // The last cut drops only the two-byte end marker. A picture that lacks nothing else is still
    // refused, and with a reason.
    for (const size_t cut : { (size_t) 200, (size_t) 300, (size_t) 380, whole.size() - 2 })
    {
        SCOPED_TRACE (cut);
        const auto decoded = picturefile::decode (whole.data(), cut, picturefile::Kind::plate);
        EXPECT_FALSE (decoded.image.isValid());
        EXPECT_TRUE (decoded.fault.isNotEmpty());
    }
    // The room is already loaded, so the set still lists this plate and meets the damage only when
    // the plate is first asked for.
    writeBytes (room.getChildFile ("stage_192.jpg"), whole.substr (0, 300));
    int w = 0, h = 0;
    EXPECT_FALSE (set.plateFor (kStage, 192, w, h).isValid());
    // The width of the chosen plate is reported even though its picture is empty.
    EXPECT_EQ (w, 192);
    // One ruined plate does not spoil the other one of the same view.
    EXPECT_TRUE (set.plateFor (kStage, 96, w, h).isValid());
}

// The decoders over every format: pictures come out premultiplied at their header's size, and
// a picture whose data disagrees with its header is refused.
TEST_F (RoomFileFaults, DecodersAgreeWithTheFrameworkOnSoundPicturesAndRefuseTheRest)
{
    auto image = filledImage (40, 30, juce::PixelARGB (0, 0, 0, 0));
    // These colours are already premultiplied, so no channel may exceed the alpha of 128. The
    // half-transparent block shows whether both decoders multiply and round alike.
    lumerand::test::fillRect (image, { 4, 4, 20, 10 }, juce::PixelARGB (128, 100, 50, 25));
    lumerand::test::fillRect (image, { 10, 16, 20, 10 }, juce::PixelARGB (255, 200, 150, 100));
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (image, png);
    const auto ours = picturefile::decode (png.getData(), png.getDataSize(), picturefile::Kind::sprite);
    ASSERT_TRUE (ours.image.isValid()) << ours.fault;
    // The framework may return another pixel format, so its picture goes through toSoftwareArgb
    // before the values are compared.
    const auto theirs = juce::ImageFileFormat::loadFrom (png.getData(), png.getDataSize());
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ (lumerand::test::pixelAt (ours.image, x, y).getNativeARGB(),
                       lumerand::test::pixelAt (picturefile::toSoftwareArgb (theirs), x, y).getNativeARGB());

    juce::MemoryOutputStream jpeg;
    // Neither 33 nor 21 is a multiple of the 8-pixel JPEG block, so the last blocks are only
    // partly used.
    juce::JPEGImageFormat().writeImageToStream (filledImage (33, 21, juce::PixelARGB (255, 30, 60, 90)), jpeg);
    const auto photo = picturefile::decode (jpeg.getData(), jpeg.getDataSize(), picturefile::Kind::plate);
    ASSERT_TRUE (photo.image.isValid()) << photo.fault;
    const auto reference = picturefile::toSoftwareArgb (juce::ImageFileFormat::loadFrom (jpeg.getData(), jpeg.getDataSize()));
    EXPECT_EQ (lumerand::test::pixelAt (photo.image, 5, 5).getNativeARGB(), lumerand::test::pixelAt (reference, 5, 5).getNativeARGB());

    // A GIF whose frame is larger than its logical screen (the framework would allocate the
    // frame's size), and one whose code size is out of range.
    const unsigned char largeFrame[] = { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0,
                                         0x2c, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 2, 2, 0x44, 1, 0, 0x3b };
    const unsigned char wideCodes[] = { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0,
                                        0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 14, 2, 0x44, 1, 0, 0x3b };
    // The exact reason is compared, so that a refusal for some other cause does not pass.
    EXPECT_EQ (picturefile::decode (largeFrame, sizeof largeFrame, picturefile::Kind::sprite).fault,
               "cannot be decoded (the first frame is not the size its header states)");
    EXPECT_EQ (picturefile::decode (wideCodes, sizeof wideCodes, picturefile::Kind::sprite).fault,
               "cannot be decoded (a code size outside 2 to 8)");
    // Plates take up to 2^24 pixels; a sprite's cap is far below.
    EXPECT_EQ (picturefile::decode (png.getData(), png.getDataSize(), picturefile::Kind::plate).fault, juce::String());
    // One row more than the limit allows: 8192 * 2049 is 16785408. The file has no image data
    // either, yet the answer must be its size, which shows that the claim is judged first.
    const auto tall = pngHeaderClaiming (8192, 2049);
    EXPECT_EQ (picturefile::decode (tall.data(), tall.size(), picturefile::Kind::plate).fault, "is larger than 16777216 pixels");
}
} // namespace
