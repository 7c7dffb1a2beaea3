#include "ui/stage/PictureFile.h"

#include "platform/Platform.h"

#include <cstring>
#include <limits>

namespace lumerand::ui::picturefile
{
namespace
{
constexpr unsigned char kPngSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
constexpr int kJpegMarker = 0xff;
constexpr int kJpegStart = 0xd8;
constexpr int kJpegEnd = 0xd9;
constexpr int kJpegScan = 0xda;

int readBigEndian16 (juce::InputStream& in)
{
    unsigned char b[2];
    return in.read (b, 2) == 2 ? (b[0] << 8) | b[1] : -1;
}

std::optional<juce::Rectangle<int>> sized (juce::int64 w, juce::int64 h)
{
    if (w <= 0 || h <= 0 || w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max())
        return std::nullopt;
    return juce::Rectangle<int> ((int) w, (int) h);
}

std::optional<juce::Rectangle<int>> pngSize (juce::InputStream& in)
{
    // Length and type of the first chunk, which the format requires to be the header.
    unsigned char chunk[16];
    if (in.read (chunk, 16) != 16 || std::memcmp (chunk + 4, "IHDR", 4) != 0)
        return std::nullopt;
    const auto word = [&] (int at)
    { return ((juce::int64) chunk[at] << 24) | (chunk[at + 1] << 16) | (chunk[at + 2] << 8) | chunk[at + 3]; };
    return sized (word (8), word (12));
}

std::optional<juce::Rectangle<int>> gifSize (juce::InputStream& in)
{
    unsigned char b[4];
    if (in.read (b, 4) != 4)
        return std::nullopt;
    return sized (b[0] | (b[1] << 8), b[2] | (b[3] << 8));
}

/** Start-of-frame markers carry the size; DHT (c4), JPG (c8) and DAC (cc) share their range. */
bool isStartOfFrame (int marker) { return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc; }

/** Markers that stand alone, without a length: TEM and the restart markers. */
bool standsAlone (int marker) { return marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7); }

std::optional<juce::Rectangle<int>> jpegSize (juce::InputStream& in)
{
    while (! in.isExhausted())
    {
        if (in.readByte() != (char) kJpegMarker)
            return std::nullopt;
        int marker = kJpegMarker;
        while (marker == kJpegMarker && ! in.isExhausted())
            marker = (unsigned char) in.readByte();
        if (marker == kJpegEnd || marker == kJpegScan)
            return std::nullopt;
        if (standsAlone (marker) || marker == kJpegStart)
            continue;
        const int length = readBigEndian16 (in);
        if (length < 2)
            return std::nullopt;
        if (isStartOfFrame (marker))
        {
            in.skipNextBytes (1); // sample precision
            const int h = readBigEndian16 (in), w = readBigEndian16 (in);
            return h < 0 || w < 0 ? std::nullopt : sized (w, h);
        }
        in.skipNextBytes (length - 2);
    }
    return std::nullopt;
}
} // namespace

bool isRegularFile (const juce::File& file)
{
    return file != juce::File() && platform::isRegularFile (file.getFullPathName().toStdString());
}

juce::String readText (const juce::File& file) { return isRegularFile (file) ? file.loadFileAsString() : juce::String(); }

juce::var readJson (const juce::File& file)
{
    if (! isRegularFile (file))
        return {};
    return juce::JSON::parse (file.loadFileAsString());
}

std::optional<juce::Rectangle<int>> sizeFromHeader (juce::InputStream& in)
{
    unsigned char head[8];
    const auto got = in.read (head, 8);
    if (got >= 8 && std::memcmp (head, kPngSignature, 8) == 0)
        return pngSize (in);
    if (got >= 6 && (std::memcmp (head, "GIF87a", 6) == 0 || std::memcmp (head, "GIF89a", 6) == 0))
    {
        in.setPosition (in.getPosition() - got + 6);
        return gifSize (in);
    }
    if (got >= 2 && head[0] == kJpegMarker && head[1] == kJpegStart)
    {
        in.setPosition (in.getPosition() - got + 2);
        return jpegSize (in);
    }
    return std::nullopt;
}

std::optional<juce::Rectangle<int>> sizeOf (const juce::File& file)
{
    if (! isRegularFile (file))
        return std::nullopt;
    juce::FileInputStream in (file);
    return in.openedOk() ? sizeFromHeader (in) : std::nullopt;
}

juce::Image load (const juce::File& file)
{
    if (! isRegularFile (file))
        return {};
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return {};
    // The header decides before any pixel memory is asked for.
    juce::MemoryInputStream header (bytes, false);
    const auto size = sizeFromHeader (header);
    if (! size || size->getWidth() > kMaxSide || size->getHeight() > kMaxSide)
        return {};
    const auto image = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
    if (! image.isValid() || image.getBounds() != *size)
        return {};
    return toSoftwareArgb (image);
}

juce::Image toSoftwareArgb (const juce::Image& image)
{
    if (! image.isValid())
        return {};
    const juce::SoftwareImageType software;
    if (image.getFormat() == juce::Image::ARGB && image.getPixelData()->createType()->getTypeID() == software.getTypeID())
        return image;
    juce::Image out (juce::Image::ARGB, image.getWidth(), image.getHeight(), false, software);
    const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dst (out, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < src.height; ++y)
    {
        if (src.pixelFormat == juce::Image::ARGB)
        {
            std::memcpy (dst.getLinePointer (y), src.getLinePointer (y), (size_t) src.width * sizeof (juce::PixelARGB));
            continue;
        }
        auto* row = reinterpret_cast<juce::PixelARGB*> (dst.getLinePointer (y));
        const auto* in = src.getLinePointer (y);
        for (int x = 0; x < src.width; ++x, in += src.pixelStride)
        {
            if (src.pixelFormat == juce::Image::RGB)
            {
                const auto* p = reinterpret_cast<const juce::PixelRGB*> (in);
                row[x].setARGB (0xff, p->getRed(), p->getGreen(), p->getBlue());
            }
            else
            {
                // A single-channel image is a coverage mask: its coverage over black.
                row[x].setARGB (*in, 0, 0, 0);
            }
        }
    }
    return out;
}
} // namespace lumerand::ui::picturefile
