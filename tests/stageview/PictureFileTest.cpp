/*
 * Checks reading a picture's size from its leading bytes and loading a whole picture from disk.
 * Small pictures are encoded in memory, then cut, padded or altered byte by byte. The first test
 * feeds those bytes to the size reader through a stream; the second writes them to a temporary
 * folder and loads them by path. A refusal shows as an empty optional from the size reader and as
 * an invalid image from the loader.
 */
#include "tests/stageview/RoomFixture.h"
#include "tests/support/TempHome.h"
#include "ui/stage/PictureFile.h"

#include <gtest/gtest.h>

namespace picturefile = lumerand::ui::picturefile;

namespace
{
juce::MemoryBlock encoded (juce::ImageFileFormat&& format, int w, int h)
{
    juce::MemoryOutputStream out;
    format.writeImageToStream (lumerand::test::filledImage (w, h, juce::PixelARGB (255, 30, 60, 90)), out);
    return out.getMemoryBlock();
}

/** The JPEG with two large metadata segments put in front of its frame header. */
juce::MemoryBlock withMetadata (const juce::MemoryBlock& jpeg)
{
    juce::MemoryOutputStream out;
    // The first two bytes are the start-of-image marker, which has to stay in front of the added
    // segments.
    out.write (jpeg.getData(), 2);
    for (int i = 0; i < 2; ++i)
    {
        // A JPEG segment length counts its own two bytes, so 60000 is written as 0xea 0x60 and
        // followed by 59998 bytes. Two segments put the frame header more than 120000 bytes into
        // the file.
        const int length = 60000;
        const unsigned char marker[] = { 0xff, 0xff, 0xe1, (unsigned char) (length >> 8), (unsigned char) (length & 0xff) };
        out.write (marker, sizeof marker); // a fill byte before the marker is allowed
        juce::MemoryBlock payload ((size_t) length - 2, true);
        out.write (payload.getData(), payload.getSize());
    }
    out.write (static_cast<const char*> (jpeg.getData()) + 2, jpeg.getSize() - 2);
    return out.getMemoryBlock();
}

// The smallest transparent GIF: one pixel.
const unsigned char kGif[] = { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0,
                               0x21, 0xf9, 4, 1, 0, 0, 0, 0, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3b };

TEST (PictureFile, SizesComeFromTheHeaderOfEachFormat)
{
    // A width of 300 needs two bytes of its header field, and unequal sides would show width and
    // height swapped.
    const auto png = encoded (juce::PNGImageFormat(), 300, 17);
    const auto jpeg = encoded (juce::JPEGImageFormat(), 33, 250);
    // Twenty bytes of PNG are the signature (8), chunk length (4), chunk type (4) and width (4),
    // so the height is missing and no size may be reported.
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        std::optional<juce::Rectangle<int>> size;
    } cases[] = {
        { "PNG", png, juce::Rectangle<int> (300, 17) },
        { "JPEG", jpeg, juce::Rectangle<int> (33, 250) },
        { "JPEG with large metadata first", withMetadata (jpeg), juce::Rectangle<int> (33, 250) },
        { "GIF", juce::MemoryBlock (kGif, sizeof kGif), juce::Rectangle<int> (1, 1) },
        { "PNG cut inside its header", juce::MemoryBlock (png.getData(), 20), std::nullopt },
        { "JPEG cut before its frame", juce::MemoryBlock (jpeg.getData(), 12), std::nullopt },
        { "text", juce::MemoryBlock ("hello there", 11), std::nullopt },
        { "empty", juce::MemoryBlock(), std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryInputStream in (c.bytes, false);
        EXPECT_EQ (picturefile::sizeFromHeader (in), c.size);
    }
}

TEST (PictureFile, LoadGivesPremultipliedSoftwareArgbOrNothing)
{
    lumerand::test::TempDir temp;
    const juce::File folder (juce::String (temp.path()));
    const auto jpeg = folder.getChildFile ("a.jpg"), gif = folder.getChildFile ("b.gif"), huge = folder.getChildFile ("c.png");
    const auto photoBytes = withMetadata (encoded (juce::JPEGImageFormat(), 33, 25));
    jpeg.replaceWithData (photoBytes.getData(), photoBytes.getSize());
    gif.replaceWithData (kGif, sizeof kGif);
    // A valid picture whose header was altered to 8193 pixels wide: refused before decoding.
    auto bytes = encoded (juce::PNGImageFormat(), 8, 8);
    // The PNG width is big-endian at bytes 16 to 19. Its upper two bytes are already zero for a
    // width of 8, so 0x20 0x01 makes it 0x2001, which is 8193.
    static_cast<unsigned char*> (bytes.getData())[16 + 2] = 0x20;
    static_cast<unsigned char*> (bytes.getData())[16 + 3] = 0x01;
    huge.replaceWithData (bytes.getData(), bytes.getSize());

    const auto photo = picturefile::load (jpeg);
    ASSERT_TRUE (photo.isValid());
    EXPECT_EQ (photo.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (photo.getPixelData()->createType()->getTypeID(), juce::SoftwareImageType().getTypeID());
    EXPECT_EQ (lumerand::test::pixelAt (photo, 4, 4).getAlpha(), 255);

    const auto dot = picturefile::load (gif);
    ASSERT_TRUE (dot.isValid());
    EXPECT_EQ (dot.getBounds(), juce::Rectangle<int> (1, 1));
    // Premultiplied, a fully transparent pixel has no colour left either, so the whole value must
    // be zero.
    EXPECT_EQ (lumerand::test::pixelAt (dot, 0, 0).getNativeARGB(), 0u);

    // The size is still reported for a picture that is too wide; only loading it is refused.
    EXPECT_EQ (picturefile::sizeOf (huge), juce::Rectangle<int> (8193, 8));
    EXPECT_FALSE (picturefile::load (huge).isValid());
    EXPECT_FALSE (picturefile::load (folder.getChildFile ("missing.png")).isValid());
    EXPECT_FALSE (picturefile::load (folder).isValid());
}
} // namespace
