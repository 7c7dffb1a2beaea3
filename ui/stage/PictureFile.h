#pragma once
// Reading the pictures and texts of a room folder. Every file there may be damaged or hostile (a
// cut copy, a disk error, a file made to hurt): so only regular files are read, each with a size
// cap that fits its kind, picture sizes come from their headers before anything is decoded, the
// decoders report an error instead of crashing, and a decode's work is bounded as well as its
// memory (a JPEG's scans, a PNG's data after its last row).
// Pictures come out as premultiplied software ARGB.

#include "ui/stage/Picture.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <optional>

namespace lumerand::ui::picturefile
{
/** What a picture is for; each kind has its own caps. */
enum class Kind
{
    plate,
    etch,
    sprite,
    haze
};

struct Limits
{
    juce::int64 maxBytes;
    int maxSide;
    juce::int64 maxPixels;
};

/** Plates are the largest pictures (the generator draws them up to 5120 x 2880): 8192 a side
    and 2^24 pixels; sprites are drawn at 512 or 256 pixels (1024 a side), haze is never more than
    a view (2048 a side). */
Limits limitsOf (Kind kind) noexcept;

/** Plates larger than this on either side are refused before decoding. */
inline constexpr int kMaxSide = 8192;
/** "cameras.json", "sprites.json" and "style.json" are a few kilobytes. */
inline constexpr size_t kMaxJsonBytes = 256 * 1024;
/** Small texts such as a stage folder's version. */
inline constexpr size_t kMaxTextBytes = 4096;

/** True for an existing regular file (after symbolic links); a folder, a pipe or a device is not. */
bool isRegularFile (const juce::File& file);

/** True when the name is there at all: a file of any kind, or a symbolic link, even one to
    nothing or to itself. Such a name is a room's picture, and what is wrong with it is said. */
bool isPresent (const juce::File& file);

/** Why a name that is there is no regular file: "is not a regular file (" + "a folder", "a named
    pipe", "a socket", "a device", "a link to nothing" or "a link that leads back to itself" +
    ")". Empty for a regular file or a missing name. */
juce::String notRegularFault (const juce::File& file);

/** A regular file's text, when it is UTF-8 of at most maxBytes; else empty. */
juce::String readText (const juce::File& file, size_t maxBytes = kMaxTextBytes);

/** A JSON file as read: its value, or what is wrong with it. */
struct JsonFile
{
    juce::var value;
    /** True when there is no file at all (nothing else is wrong then). */
    bool missing = false;
    /** Empty when the file parsed; else what is wrong, to follow the file's name: "is larger
        than 262144 bytes", "is not a regular file (" + its kind + ")" (see notRegularFault),
        "cannot be read", "is not UTF-8 text", "nests deeper than 32 levels", "holds more than
        4096 keys" or "is not JSON (" + the parser's words + ")". */
    juce::String fault;
};

/** Reads and parses a JSON file within kMaxJsonBytes and the depth and key limits every
    untrusted JSON text is held to. */
JsonFile readJsonFile (const juce::File& file);

/** The JSON of a file as readJsonFile reads it; void when anything is wrong. */
juce::var readJson (const juce::File& file);

/** Width and height in pixels from a PNG, JPEG or GIF header, read from the stream's position;
    nothing when the stream holds none of these or its header is cut short. Give it a memory or
    buffered stream: the JPEG walk reads byte by byte. */
std::optional<juce::Rectangle<int>> sizeFromHeader (juce::InputStream& in);

/** The size a picture file's header states; nothing when it is not a regular file or no picture. */
std::optional<juce::Rectangle<int>> sizeOf (const juce::File& file);

/** What is wrong with a picture file of that kind, judged without decoding: the file's size,
    its header's size against the caps, and whether it ends as its format ends (a cut copy does
    not). Empty when nothing is; the header's size then goes to `size`. */
juce::String checkFile (const juce::File& file, Kind kind, juce::Rectangle<int>& size);

/** Decodes PNG, JPEG or GIF bytes, recognised by content, within the caps of the kind. */
Picture decode (const void* data, size_t size, Kind kind, Output output = Output::picture, const Stop* stop = nullptr);

/** Reads a regular file within the kind's byte cap and decodes it. A refusal is remembered for
    the process by path and kind with the file's version (platform::fileVersion): the same file
    asked for again is refused at once, without being read (scans and bytesRead 0), until it
    changes. A load given up or memory short is not remembered. */
Picture read (const juce::File& file, Kind kind, Output output = Output::picture, const Stop* stop = nullptr);

/** Decodes begun since the process started, by the thread they ran on. The message thread must
    never run one (a room loads on a thread of its own); counted always, for tests and tools. */
struct DecodeCounts
{
    std::uint64_t onMessageThread = 0;
    std::uint64_t elsewhere = 0;
};
DecodeCounts decodeCounts() noexcept;

/** The picture of `read`, or a null image when anything is wrong. */
juce::Image load (const juce::File& file, Kind kind = Kind::plate);

/** A premultiplied software ARGB copy (or the image itself when it is one already). */
juce::Image toSoftwareArgb (const juce::Image& image);
} // namespace lumerand::ui::picturefile
