#pragma once
// Reading the pictures and texts of a room folder: only regular files, picture sizes from their
// headers before anything is decoded, and pictures as premultiplied software ARGB.

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace lumerand::ui::picturefile
{
/** Pictures larger than this on either side are refused before decoding. */
inline constexpr int kMaxSide = 8192;

/** True for an existing regular file (after symbolic links); a folder, a pipe or a device is not. */
bool isRegularFile (const juce::File& file);

/** A file's text when it is a regular file, else empty. */
juce::String readText (const juce::File& file);

/** The JSON of a regular file; void when the file is missing, not regular or not JSON. */
juce::var readJson (const juce::File& file);

/** Width and height in pixels from a PNG, JPEG or GIF header, read from the stream's position;
    nothing when the stream holds none of these or its header is cut short. */
std::optional<juce::Rectangle<int>> sizeFromHeader (juce::InputStream& in);

/** The size a picture file's header states; nothing when it is not a regular file or no picture. */
std::optional<juce::Rectangle<int>> sizeOf (const juce::File& file);

/** The picture decoded to premultiplied software ARGB of its own size, its format recognised by
    content. A null image when the file is not regular, not a picture, larger than kMaxSide on a
    side, or does not decode to the size its header states. */
juce::Image load (const juce::File& file);

/** A premultiplied software ARGB copy (or the image itself when it is one already). */
juce::Image toSoftwareArgb (const juce::Image& image);
} // namespace lumerand::ui::picturefile
