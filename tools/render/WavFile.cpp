/*
 * Converts the bytes of a WAV file into one float vector per channel and back. Reading loads the
 * whole file, walks its chunks to find the format fields and the sample bytes, checks those fields
 * against each other, and only then decodes sample by sample. Writing builds a header byte by
 * byte, then sends interleaved floats in batches through an OutputFile that is committed last.
 * Header fields use explicit little-endian order, while float samples are copied as the host
 * stores them.
 */
#include "tools/render/WavFile.h"

#include "tools/render/OutputFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>

namespace lumerand::tools
{
namespace
{
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kMaxChannels = 64;

// The top byte is widened before its shift because a byte of 128 or more moved up by 24 does not
// fit a signed int. Bytes 44 AC 00 00 give 0xAC44, which is 44100.
uint32_t le32 (const uint8_t* p) noexcept { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t) p[3] << 24); }
uint16_t le16 (const uint8_t* p) noexcept { return (uint16_t) (p[0] | (p[1] << 8)); }

void put32 (std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back ((uint8_t) (v >> (8 * i)));
}
void put16 (std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back ((uint8_t) v);
    out.push_back ((uint8_t) (v >> 8));
}
void putTag (std::vector<uint8_t>& out, const char* tag) { out.insert (out.end(), tag, tag + 4); }

// Scales integers so that their lowest value becomes -1.0; floats keep their value. It does not
// check the format itself: read admits only the supported pairs, so a float that is not 32 bit is
// taken as 64 bit.
float decode (const uint8_t* p, uint16_t format, uint16_t bits) noexcept
{
    if (format == kFormatFloat)
    {
        if (bits == 32)
        {
            float f;
            std::memcpy (&f, p, 4); // little-endian host
            return f;
        }
        double d;
        std::memcpy (&d, p, 8);
        return (float) d;
    }
    switch (bits)
    {
        // Eight-bit samples are unsigned with silence at 128: 0 becomes -1.0 and 255 becomes
        // 0.9921875.
        case 8: return ((int) p[0] - 128) / 128.0f;
        case 16: return (int16_t) le16 (p) / 32768.0f;
        case 24:
        {
            int32_t v = (int32_t) (p[0] | (p[1] << 8) | (p[2] << 16));
            // Extends the sign by hand: bytes 00 00 80 form 8388608, and taking away 16777216
            // leaves -8388608, which scales to -1.0.
            if (v & 0x800000)
                v -= 0x1000000;
            return (float) v / 8388608.0f;
        }
        default: return (float) ((double) (int32_t) le32 (p) / 2147483648.0);
    }
}
} // namespace

// Sets sampleRate and channels only after the last check, so a refused file leaves the object as
// it was.
bool WavFile::read (const std::string& path, std::string& error)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
    {
        error = "cannot open " + path;
        return false;
    }
    in.seekg (0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 12 || (uint64_t) size > kMaxBytes)
    {
        error = size < 12 ? "file too short for a WAV header" : "file larger than the reader accepts";
        return false;
    }
    in.seekg (0);
    std::vector<uint8_t> bytes ((size_t) size);
    if (! in.read (reinterpret_cast<char*> (bytes.data()), size))
    {
        error = "cannot read " + path;
        return false;
    }
    if (std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
    {
        error = "not a RIFF/WAVE file";
        return false;
    }

    uint16_t format = 0, channelCount = 0, bits = 0, blockAlign = 0;
    uint32_t rate = 0;
    const uint8_t* data = nullptr;
    size_t dataBytes = 0;
    size_t pos = 12;
    // The condition guarantees a whole eight-byte chunk head, so body never passes the end and
    // available cannot wrap below zero. The fmt and data chunks may come in either order, since
    // they are judged together after the loop.
    while (pos + 8 <= bytes.size())
    {
        const uint8_t* chunk = bytes.data() + pos;
        const uint32_t length = le32 (chunk + 4);
        const size_t body = pos + 8;
        const size_t available = bytes.size() - body;
        if (std::memcmp (chunk, "fmt ", 4) == 0)
        {
            if (length < 16 || length > available)
            {
                error = "damaged fmt chunk";
                return false;
            }
            const uint8_t* f = bytes.data() + body;
            format = le16 (f);
            channelCount = le16 (f + 2);
            rate = le32 (f + 4);
            blockAlign = le16 (f + 12);
            bits = le16 (f + 14);
            if (format == kFormatExtensible)
            {
                if (length < 40)
                {
                    error = "damaged extensible fmt chunk";
                    return false;
                }
                format = le16 (f + 24); // the sub-format GUID starts with the plain format tag
            }
        }
        else if (std::memcmp (chunk, "data", 4) == 0)
        {
            data = bytes.data() + body;
            // Streams written on the fly may leave the length open: take what is there.
            dataBytes = std::min ((size_t) length, available);
        }
        // Chunk bodies are padded to an even length, so a length of 5 moves on by 6. Comparing
        // with pos ends the walk if the sum wraps in a 32-bit size_t; a length beyond the
        // available bytes leaves nothing to follow.
        const size_t next = body + (size_t) length + (length & 1u);
        if (next <= pos || length > available)
            break;
        pos = next;
    }

    if (format == 0 || data == nullptr)
    {
        error = "missing fmt or data chunk";
        return false;
    }
    const bool pcmOk = format == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floatOk = format == kFormatFloat && (bits == 32 || bits == 64);
    if (! pcmOk && ! floatOk)
    {
        error = "unsupported sample format (PCM 8/16/24/32 bit or float 32/64 bit only)";
        return false;
    }
    // The alignment must be the bytes of one frame, such as 2 * (16 / 8) = 4 for 16-bit stereo.
    // That keeps the divisor below above zero and each sample inside its frame.
    if (channelCount == 0 || channelCount > kMaxChannels || blockAlign != channelCount * (bits / 8))
    {
        error = "inconsistent channel count or block alignment";
        return false;
    }
    if (! (rate >= 1000 && rate <= 768000))
    {
        error = "sample rate outside 1000 … 768000 Hz";
        return false;
    }

    // Rounds down, so an incomplete last frame is dropped: 10 bytes at 4 per frame give 2 frames.
    const size_t frameCount = dataBytes / blockAlign;
    sampleRate = rate;
    channels.assign (channelCount, std::vector<float> (frameCount));
    const size_t bytesPerSample = bits / 8;
    for (size_t i = 0; i < frameCount; ++i)
        for (size_t c = 0; c < channelCount; ++c)
            channels[c][i] = decode (data + i * blockAlign + c * bytesPerSample, format, bits);
    return true;
}

bool WavFile::fits (size_t frames, size_t channels) noexcept
{
    return channels > 0 && channels <= kMaxChannels && frames <= (std::numeric_limits<uint32_t>::max() - 64) / (channels * 4);
}

// Relies on all channels being as long as the first, whose length frames() returns. Zero frames
// are accepted and give a header alone.
bool WavFile::write (const std::string& path, std::string& error) const
{
    const size_t count = channels.size();
    const size_t frameCount = frames();
    const uint64_t dataBytes = (uint64_t) frameCount * count * 4;
    if (! fits (frameCount, count))
    {
        error = "nothing to write, or too long for a WAV file";
        return false;
    }

    std::vector<uint8_t> out;
    putTag (out, "RIFF");
    // Counts what follows this field: the WAVE tag (4), fmt chunk (8 + 18), fact chunk (8 + 4),
    // data head (8) and samples. 100 stereo frames give 50 + 800 = 850.
    put32 (out, (uint32_t) (4 + 26 + 12 + 8 + dataBytes));
    putTag (out, "WAVE");
    putTag (out, "fmt ");
    put32 (out, 18);
    put16 (out, kFormatFloat);
    put16 (out, (uint16_t) count);
    put32 (out, (uint32_t) std::lround (sampleRate));
    put32 (out, (uint32_t) std::lround (sampleRate) * (uint32_t) count * 4);
    put16 (out, (uint16_t) (count * 4));
    put16 (out, 32);
    put16 (out, 0);
    putTag (out, "fact");
    put32 (out, 4);
    put32 (out, (uint32_t) frameCount);
    putTag (out, "data");
    put32 (out, (uint32_t) dataBytes);

    OutputFile file;
    if (! file.open (path, error))
        return false;
    constexpr size_t kFramesPerWrite = 8192;
    // A failed write ends the loop and skips the commit below.
    bool ok = file.write (out.data(), out.size());
    for (size_t start = 0; ok && start < frameCount; start += kFramesPerWrite)
    {
        const size_t end = std::min (frameCount, start + kFramesPerWrite);
        out.clear();
        for (size_t i = start; i < end; ++i)
            for (size_t c = 0; c < count; ++c)
            {
                uint8_t b[4];
                std::memcpy (b, &channels[c][i], 4);
                out.insert (out.end(), b, b + 4);
            }
        ok = file.write (out.data(), out.size());
    }
    if (! ok || ! file.commit())
    {
        error = "cannot write " + path + ": " + file.problem();
        return false;
    }
    return true;
}
} // namespace lumerand::tools
