/*
 * Reads text, JSON and pictures from disk under byte and pixel caps, turning what goes wrong into
 * short fault texts, where an empty text means success. A picture passes through read, which asks
 * a shared table of earlier refusals first, then takes the bytes into memory and hands them to
 * decode; decode checks the size stated in the header and the file's last bytes before it picks a
 * codec. checkFile and sizeOf answer from the header, and checkFile also from the file's end,
 * without decoding. The refusal table and the decode counters are process-wide state, the first
 * behind a mutex, the second atomic.
 */
#include "ui/stage/PictureFile.h"

#include "platform/Platform.h"
#include "stage/RegularFileStream.h"
#include "ui/stage/PictureCodecs.h"

#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

namespace lumerand::ui::picturefile
{
namespace
{
constexpr unsigned char kPngSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
constexpr int kJpegMarker = 0xff;
constexpr int kJpegStart = 0xd8;
constexpr int kJpegEnd = 0xd9;
constexpr int kJpegScan = 0xda;

// The -1 for a short read cannot clash with a real value, which lies between 0 and 65535: the
// bytes 01 02 give 258.
int readBigEndian16 (juce::InputStream& in)
{
    unsigned char b[2];
    return in.read (b, 2) == 2 ? (b[0] << 8) | b[1] : -1;
}

// Takes 64-bit sides because a PNG header can state up to 4294967295, which an int cannot hold.
// Zero sides and sides beyond int are refused here, so the casts below lose nothing and callers
// can rely on a positive width and height.
std::optional<juce::Rectangle<int>> sized (juce::int64 w, juce::int64 h)
{
    if (w <= 0 || h <= 0 || w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max())
        return std::nullopt;
    return juce::Rectangle<int> ((int) w, (int) h);
}

// Expects the stream just behind the 8-byte signature. The 16 bytes are the chunk's length, its
// type, then width at offset 8 and height at offset 12, each big-endian.
std::optional<juce::Rectangle<int>> pngSize (juce::InputStream& in)
{
    // Length and type of the first chunk, which the format requires to be the header.
    unsigned char chunk[16];
    if (in.read (chunk, 16) != 16 || std::memcmp (chunk + 4, "IHDR", 4) != 0)
        return std::nullopt;
    // The top byte is widened before its shift: 0x80 shifted by 24 must become 2147483648, which
    // sized then refuses, not a negative int.
    const auto word = [&] (int at)
    { return ((juce::int64) chunk[at] << 24) | (chunk[at + 1] << 16) | (chunk[at + 2] << 8) | chunk[at + 3]; };
    return sized (word (8), word (12));
}

// Expects the stream just behind the 6-byte signature. Unlike the other two formats, GIF stores
// its sides low byte first: 40 01 is 320.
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

// Walks the segments from just behind the start marker until a frame header turns up. Each turn of
// the loop consumes one whole segment, so the next turn must find 0xff again; anything else means
// the chain is broken and there is no size.
std::optional<juce::Rectangle<int>> jpegSize (juce::InputStream& in)
{
    while (! in.isExhausted())
    {
        if (in.readByte() != (char) kJpegMarker)
            return std::nullopt;
        int marker = kJpegMarker;
        // Several 0xff bytes may pad a marker, so the last one's successor is the marker. If the
        // stream ends inside the padding, marker stays 0xff and the length read below fails.
        while (marker == kJpegMarker && ! in.isExhausted())
            marker = (unsigned char) in.readByte();
        // The frame header has to come before the first scan, so meeting a scan or the end marker
        // first means no size can follow.
        if (marker == kJpegEnd || marker == kJpegScan)
            return std::nullopt;
        if (standsAlone (marker) || marker == kJpegStart)
            continue;
        const int length = readBigEndian16 (in);
        // The length counts its own two bytes, so less than 2 is impossible; this also catches the
        // -1 of a short read.
        if (length < 2)
            return std::nullopt;
        if (isStartOfFrame (marker))
        {
            in.skipNextBytes (1); // sample precision
            // Height is stored before width, and the two calls must stay in this order because
            // each advances the stream.
            const int h = readBigEndian16 (in), w = readBigEndian16 (in);
            return h < 0 || w < 0 ? std::nullopt : sized (w, h);
        }
        // The two length bytes are already consumed: a segment of length 16 has 14 bytes left to
        // skip.
        in.skipNextBytes (length - 2);
    }
    return std::nullopt;
}
} // namespace

bool isRegularFile (const juce::File& file)
{
    return file != juce::File() && platform::isRegularFile (file.getFullPathName().toStdString());
}

// Wider than isRegularFile: a folder, a pipe or a link whose target is gone also counts, since its
// name exists.
bool isPresent (const juce::File& file)
{
    return file != juce::File() && platform::entryKind (file.getFullPathName().toStdString()) != platform::EntryKind::missing;
}

// Empty for a missing file as well as for a regular one, so an empty result does not mean the file
// can be read; callers report a missing file from their own read status.
juce::String notRegularFault (const juce::File& file)
{
    using platform::EntryKind;
    const auto kind = file == juce::File() ? EntryKind::missing : platform::entryKind (file.getFullPathName().toStdString());
    const auto named = [] (const char* what) { return juce::String ("is not a regular file (") + what + ")"; };
    switch (kind)
    {
        case EntryKind::missing:
        case EntryKind::regular:
            return {};
        case EntryKind::folder:
            return named ("a folder");
        case EntryKind::namedPipe:
            return named ("a named pipe");
        case EntryKind::socket:
            return named ("a socket");
        case EntryKind::device:
            return named ("a device");
        case EntryKind::linkToNothing:
            return named ("a link to nothing");
        case EntryKind::linkLoop:
            return named ("a link that leads back to itself");
        case EntryKind::other:
            break;
    }
    return "is not a regular file";
}

// A value on a cap still passes. For sprites and hazes the pixel cap is simply the side squared,
// so the side decides; for plates and etches it bites on its own: 8192 x 2048 is exactly 2^24 and
// passes, 8192 x 4096 does not.
Limits limitsOf (Kind kind) noexcept
{
    switch (kind)
    {
        case Kind::sprite:
            return { 8 << 20, 1024, 1024 * 1024 };
        case Kind::haze:
            return { 16 << 20, 2048, 2048 * 2048 };
        case Kind::plate:
        case Kind::etch:
            break;
    }
    // 8192 a side, and 2^24 pixels in all (64 MiB as ARGB, a little over the generator's widest
    // plate): a hostile plate decodes in a fraction of a second and well under 200 MB.
    return { 32 << 20, kMaxSide, (juce::int64) 1 << 24 };
}

namespace
{
/** The bytes of a regular file within a cap, or what is wrong with it. */
juce::String readCapped (const juce::File& file, size_t maxBytes, std::string& bytes, bool* missing = nullptr)
{
    using platform::ReadStatus;
    const auto status = file == juce::File() ? ReadStatus::missing
                                             : platform::readRegularFile (file.getFullPathName().toStdString(), maxBytes, bytes);
    // A link to nothing or round in a circle fails to open like a missing or unreadable file;
    // the name is there, so the reason is given.
    auto special = status == ReadStatus::ok || status == ReadStatus::tooLarge ? juce::String() : notRegularFault (file);
    // Missing is claimed only when the name itself is absent. A link to nothing may fail to open
    // with the same status, but it has a text of its own and must not pass for an absent file.
    if (missing != nullptr)
        *missing = status == ReadStatus::missing && special.isEmpty();
    if (special.isNotEmpty())
        return special;
    // Reached with notRegular only if the second look found nothing to name, for instance because
    // the entry changed between the two looks; the plain text then stands in.
    switch (status)
    {
        case ReadStatus::ok:
            return {};
        case ReadStatus::missing:
            return "is missing";
        case ReadStatus::notRegular:
            return "is not a regular file";
        case ReadStatus::tooLarge:
            return "is larger than " + juce::String ((juce::int64) maxBytes) + " bytes";
        case ReadStatus::unreadable:
            break;
    }
    return "cannot be read";
}

juce::String sizeFault (juce::Rectangle<int> size, const Limits& limits)
{
    if (size.getWidth() > limits.maxSide || size.getHeight() > limits.maxSide)
        return "is larger than " + juce::String (limits.maxSide) + " pixels a side";
    if ((juce::int64) size.getWidth() * size.getHeight() > limits.maxPixels)
        return "is larger than " + juce::String (limits.maxPixels) + " pixels";
    return {};
}

/** A cut copy ends before its format's last bytes: PNG's end chunk, JPEG's end marker, GIF's
    trailer. `tail` holds the file's last n bytes (or all of it). */
bool endsWhole (const unsigned char* tail, size_t n, const unsigned char* head)
{
    static constexpr unsigned char pngEnd[] = { 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82 };
    // The first byte is enough to tell the formats apart because both callers have had
    // sizeFromHeader match the full signature first; what is neither PNG nor JPEG is then a GIF.
    // The end must be the very last bytes, so a file with anything appended behind it is refused
    // too.
    if (head[0] == kPngSignature[0])
        return n >= sizeof pngEnd && std::memcmp (tail + n - sizeof pngEnd, pngEnd, sizeof pngEnd) == 0;
    if (head[0] == kJpegMarker)
        return n >= 2 && tail[n - 2] == kJpegMarker && tail[n - 1] == kJpegEnd;
    return n >= 1 && tail[n - 1] == ';';
}
} // namespace

// An unreadable, oversized or non-UTF-8 file gives the same empty string as an empty file, so this
// suits callers that need no reason.
juce::String readText (const juce::File& file, size_t maxBytes)
{
    std::string bytes;
    if (readCapped (file, maxBytes, bytes).isNotEmpty() || ! juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()))
        return {};
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

// The steps run from cheap to dear: byte cap, byte-order mark, encoding, shape, and only then the
// parse. Faults after the read return a fresh record with missing false and no value, since the
// file was there.
JsonFile readJsonFile (const juce::File& file)
{
    JsonFile out;
    std::string bytes;
    out.fault = readCapped (file, kMaxJsonBytes, bytes, &out.missing);
    if (out.fault.isNotEmpty())
        return out;
    // Searching backwards from position 0 can match only at the very start, so a mark further in
    // is left alone.
    if (bytes.rfind ("\xEF\xBB\xBF", 0) == 0)  // a UTF-8 byte-order mark, as some editors save one
        bytes.erase (0, 3);
    if (! juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()))
        return { {}, false, "is not UTF-8 text" };
    // Depth and key count are judged on the raw bytes, so an excessive document is turned away
    // before the parser builds anything from it.
    switch (platform::jsonShape (bytes, platform::kJsonMaxDepth, platform::kJsonMaxKeys))
    {
        case platform::JsonShape::tooDeep:
            return { {}, false, "nests deeper than " + juce::String (platform::kJsonMaxDepth) + " levels" };
        case platform::JsonShape::tooManyKeys:
            return { {}, false, "holds more than " + juce::String (platform::kJsonMaxKeys) + " keys" };
        case platform::JsonShape::fits:
            break;
    }
    const auto result = juce::JSON::parse (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()), out.value);
    if (result.failed())
        return { {}, false, "is not JSON (" + result.getErrorMessage() + ")" };
    return out;
}

juce::var readJson (const juce::File& file) { return readJsonFile (file).value; }

// The stream must be seekable. All three signatures are tried on one 8-byte read, and the fault of
// a short file is simply that none matches.
std::optional<juce::Rectangle<int>> sizeFromHeader (juce::InputStream& in)
{
    unsigned char head[8];
    const auto got = in.read (head, 8);
    if (got >= 8 && std::memcmp (head, kPngSignature, 8) == 0)
        return pngSize (in);
    if (got >= 6 && (std::memcmp (head, "GIF87a", 6) == 0 || std::memcmp (head, "GIF89a", 6) == 0))
    {
        // Moves back to just behind the 6-byte signature, relative to where the stream began: from
        // 0 with 8 bytes read, 8 - 8 + 6 leaves it at 6. The JPEG case does the same for its 2
        // bytes, while PNG uses all 8 and needs no move.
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

namespace
{
/** Opens a picture file for its header and its end; empty when it opened, else why not. */
juce::String openPicture (const juce::File& file, platform::RegularFileReader& reader)
{
    using platform::ReadStatus;
    const auto status = file == juce::File() ? ReadStatus::missing : reader.open (file.getFullPathName().toStdString());
    if (status == ReadStatus::ok)
        return {};
    if (auto special = notRegularFault (file); special.isNotEmpty())
        return special;
    return status == ReadStatus::missing ? "is missing" : status == ReadStatus::notRegular ? "is not a regular file" : "cannot be read";
}
} // namespace

// Gives what the header states, with no cap applied and no look at the file's end; a file that
// cannot be opened and one without a readable header both give nullopt.
std::optional<juce::Rectangle<int>> sizeOf (const juce::File& file)
{
    platform::RegularFileReader reader;
    if (openPicture (file, reader).isNotEmpty())
        return std::nullopt;
    stage::RegularFileStream stream (reader);
    // The JPEG walk reads single bytes, so the 64 KiB buffer spares a file read for each.
    juce::BufferedInputStream in (stream, 1 << 16);
    return sizeFromHeader (in);
}

// Cheaper than a decode, and so weaker: damage between header and end goes unnoticed here. The
// caller's size is written only on success.
juce::String checkFile (const juce::File& file, Kind kind, juce::Rectangle<int>& size)
{
    const auto limits = limitsOf (kind);
    platform::RegularFileReader reader;
    if (auto fault = openPicture (file, reader); fault.isNotEmpty())
        return fault;
    stage::RegularFileStream stream (reader);
    const auto total = stream.getTotalLength();
    if (total > limits.maxBytes)
        return "is larger than " + juce::String (limits.maxBytes) + " bytes";
    juce::BufferedInputStream in (stream, 1 << 16);
    const auto header = sizeFromHeader (in);
    if (! header)
        return "has no readable size";
    if (auto fault = sizeFault (*header, limits); fault.isNotEmpty())
        return fault;
    unsigned char head[1] {}, tail[12] {};
    // A file shorter than 12 bytes is taken whole, which endsWhole allows for through n.
    const auto n = (size_t) std::min<juce::int64> (total, sizeof tail);
    // Goes back to the stream directly, whose position the buffered reader has moved; from here on
    // the buffered reader must not be used, as its idea of the position no longer holds.
    if (! stream.setPosition (0) || stream.read (head, 1) != 1 || ! stream.setPosition (total - (juce::int64) n)
        || stream.read (tail, (int) n) != (int) n || ! endsWhole (tail, n, head))
        return "is cut short";
    size = *header;
    return {};
}

namespace
{
// Plain tallies that order nothing else, hence relaxed access throughout.
std::atomic<std::uint64_t> decodesOnMessageThread { 0 }, decodesElsewhere { 0 };

void countDecode() noexcept
{
    (juce::MessageManager::existsAndIsCurrentThread() ? decodesOnMessageThread : decodesElsewhere).fetch_add (1, std::memory_order_relaxed);
}
} // namespace

// The two loads are separate, so a decode counted between them can show in one number and not the
// other.
DecodeCounts decodeCounts() noexcept
{
    return { decodesOnMessageThread.load (std::memory_order_relaxed), decodesElsewhere.load (std::memory_order_relaxed) };
}

Picture decode (const void* data, size_t size, Kind kind, Output output, const Stop* stop)
{
    // Counts every call, even one refused before a codec runs; a read answered from the refusal
    // table never gets here and is not counted.
    countDecode();
    if (stop != nullptr && stop->load (std::memory_order_relaxed))
        return { {}, kStoppedFault };
    const auto limits = limitsOf (kind);
    if (size > (size_t) limits.maxBytes)
        return { {}, "is larger than " + juce::String (limits.maxBytes) + " bytes" };
    // The header decides before any pixel memory is asked for.
    juce::MemoryInputStream header (data, size, false);
    const auto stated = sizeFromHeader (header);
    if (! stated)
        return { {}, "has no readable size" };
    if (auto fault = sizeFault (*stated, limits); fault.isNotEmpty())
        return { {}, fault };
    const auto* bytes = static_cast<const unsigned char*> (data);
    // The decoders stop after the last row they need, so the end is judged here, as checkFile
    // judges it.
    if (! endsWhole (bytes, size, bytes))
        return { {}, "is cut short" };
    const int w = stated->getWidth(), h = stated->getHeight();
    const bool keep = output == Output::picture;
    // Same order of first bytes as endsWhole, with GIF as the remainder. The codecs count on w and
    // h being within the caps, which sizeFault has settled above.
    if (bytes[0] == kPngSignature[0])
        return codecs::png (bytes, size, w, h, keep, stop);
    if (bytes[0] == kJpegMarker)
        return codecs::jpeg (bytes, size, w, h, keep, stop);
    return codecs::gif (bytes, size, w, h, keep);
}

namespace
{
/** Files refused, by path and kind, with the version judged: a refused plate costs its decode
    once, not again at every room load or view change (seconds for one near the processor-time
    cap), until the file changes. Kept small: a folder of thousands of bad files starts it over. */
class Refusals
{
public:
    // A different version counts as no answer, so a changed file is judged again. The text is
    // copied out while the lock is held, as another thread may clear the table right after.
    std::optional<juce::String> find (const std::string& path, Kind kind, const platform::FileVersion& version)
    {
        const std::lock_guard lock (mutex);
        const auto found = refused.find ({ path, kind });
        if (found == refused.end() || ! (found->second.first == version))
            return std::nullopt;
        return found->second.second;
    }

    void note (const std::string& path, Kind kind, const platform::FileVersion& version, const juce::String& fault)
    {
        const std::lock_guard lock (mutex);
        // The whole table is dropped, not the oldest entry: with 256 refusals held, the next one
        // noted leaves a table of one. The cost is only that the others are decoded once more.
        if (refused.size() >= kMaxRefusals)
            refused.clear();
        refused[{ path, kind }] = { version, fault };
    }

    void forget (const std::string& path, Kind kind)
    {
        const std::lock_guard lock (mutex);
        refused.erase ({ path, kind });
    }

private:
    static constexpr size_t kMaxRefusals = 256;
    std::mutex mutex;
    // The kind is part of the key because the limits depend on it: a picture 1500 pixels wide is
    // refused as a sprite but may pass as a haze.
    std::map<std::pair<std::string, Kind>, std::pair<platform::FileVersion, juce::String>> refused;
};

// Built on first use, which the language makes thread-safe, and shared by every thread that reads
// pictures.
Refusals& refusals()
{
    static Refusals instance;
    return instance;
}

/** A verdict on the file itself: not a load given up, nor memory short for a moment. */
bool isLasting (const juce::String& fault)
{
    // Judged by wording, because the codecs wrap their reasons in a longer text; whoever rewords
    // kStoppedFault's use or a "no memory" fault must keep this in step, or a passing trouble
    // would be remembered against the file.
    return fault.isNotEmpty() && ! fault.contains (kStoppedFault) && ! fault.contains ("no memory");
}
} // namespace

// The output is not part of the refusal key, so a refusal found by a check also answers a later
// request for the picture. That holds only as long as a check fails exactly where the picture
// would.
Picture read (const juce::File& file, Kind kind, Output output, const Stop* stop)
{
    // The version is taken before the bytes: a file changed while it is read differs from it
    // next time, and is judged again.
    const auto path = file.getFullPathName().toStdString();
    const auto version = file == juce::File() ? std::nullopt : platform::fileVersion (path);
    // Without a version there is nothing to compare, so the table is neither asked nor written.
    if (version)
        if (auto fault = refusals().find (path, kind, *version))
            return { {}, *fault };
    std::string bytes;
    Picture picture;
    if (auto fault = readCapped (file, (size_t) limitsOf (kind).maxBytes, bytes); fault.isNotEmpty())
        picture.fault = fault;
    else
        picture = decode (bytes.data(), bytes.size(), kind, output, stop);
    // A passing failure takes neither branch: nothing is noted, and the next read tries again.
    // Success drops an entry left by an earlier version of the file.
    if (version && isLasting (picture.fault))
        refusals().note (path, kind, *version, picture.fault);
    else if (version && picture.fault.isEmpty())
        refusals().forget (path, kind);
    return picture;
}

// Gives an invalid image on failure and drops the reason; use read where the fault matters.
juce::Image load (const juce::File& file, Kind kind) { return read (file, kind).image; }

juce::Image toSoftwareArgb (const juce::Image& image)
{
    if (! image.isValid())
        return {};
    const juce::SoftwareImageType software;
    // An image that already fits is returned as it is, sharing its pixels with the caller's, so
    // drawing into the result would change the source as well.
    if (image.getFormat() == juce::Image::ARGB && image.getPixelData()->createType()->getTypeID() == software.getTypeID())
        return image;
    // The new image is not cleared, so its memory is undefined until the loops below have written
    // every pixel of every row.
    juce::Image out (juce::Image::ARGB, image.getWidth(), image.getHeight(), false, software);
    const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dst (out, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < src.height; ++y)
    {
        if (src.pixelFormat == juce::Image::ARGB)
        {
            // Copied row by row because the two images may pad their lines differently.
            std::memcpy (dst.getLinePointer (y), src.getLinePointer (y), (size_t) src.width * sizeof (juce::PixelARGB));
            continue;
        }
        auto* row = reinterpret_cast<juce::PixelARGB*> (dst.getLinePointer (y));
        const auto* in = src.getLinePointer (y);
        // Steps by the source's own pixel stride, which can be wider than the pixel type.
        for (int x = 0; x < src.width; ++x, in += src.pixelStride)
        {
            if (src.pixelFormat == juce::Image::RGB)
            {
                const auto* p = reinterpret_cast<const juce::PixelRGB*> (in);
                // Full opacity makes straight and premultiplied values the same, so no
                // premultiplying is needed.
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
