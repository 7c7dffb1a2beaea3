/*
 * Measures how many sample frames a stream can really deliver, whatever its header claims. For
 * uncompressed audio it walks the chunk headers to the first sample byte and divides what remains
 * of the stream by the frame size. For FLAC it lets libFLAC seek to the last claimed sample and,
 * only if that fails, decodes from the start and counts. The decoder reaches the stream through
 * callbacks that share one FlacSource. Both counts rewind the stream first and leave its position
 * moved.
 */
#include "player/PcmExtent.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <memory>

namespace lumerand::player
{
namespace
{
// Chunk walks stop after this many chunks, so a crafted file cannot keep the reader busy.
constexpr int kMaxChunks = 4096;

// False on a short read, which ends a chunk walk at a cut header. The tag has no terminating zero,
// so it is compared by its four bytes.
bool readTag (juce::InputStream& in, char (&tag)[4]) { return in.read (tag, 4) == 4; }

bool is (const char (&tag)[4], const char* name) { return std::memcmp (tag, name, 4) == 0; }

int64_t riffDataOffset (juce::InputStream& in)
{
    char type[4];
    in.readInt();  // container size, unreliable in streamed and RF64 files
    if (! readTag (in, type) || ! is (type, "WAVE"))
        return -1;
    for (int i = 0; i < kMaxChunks && ! in.isExhausted(); ++i)
    {
        char id[4];
        if (! readTag (in, id))
            return -1;
        // Going through uint32_t keeps a size of 2 GB or more positive; a negative one would seek
        // backwards.
        const auto size = (int64_t) (uint32_t) in.readInt();
        if (is (id, "data"))
            return in.getPosition();
        // Chunks are padded to even length: a body of 27 bytes at position 20 puts the next header
        // at 48.
        if (! in.setPosition (in.getPosition() + size + (size & 1)))
            return -1;
    }
    return -1;
}

int64_t aiffDataOffset (juce::InputStream& in)
{
    char type[4];
    in.readIntBigEndian();
    if (! readTag (in, type) || ! (is (type, "AIFF") || is (type, "AIFC")))
        return -1;
    for (int i = 0; i < kMaxChunks && ! in.isExhausted(); ++i)
    {
        char id[4];
        if (! readTag (in, id))
            return -1;
        const auto size = (int64_t) (uint32_t) in.readIntBigEndian();
        if (is (id, "SSND"))
        {
            // The offset counts from behind the block size, so both fields are read before the
            // position is taken: with the chunk's tag at 38 and an offset of 0, samples start at
            // 54.
            const auto offset = (int64_t) (uint32_t) in.readIntBigEndian();
            in.readIntBigEndian();  // block size
            return in.getPosition() + offset;
        }
        if (! in.setPosition (in.getPosition() + size + (size & 1)))
            return -1;
    }
    return -1;
}
} // namespace

// Reads from the stream's current position, so the caller must have rewound it.
int64_t pcmDataOffset (juce::InputStream& in)
{
    char magic[4];
    if (! readTag (in, magic))
        return -1;
    if (is (magic, "RIFF") || is (magic, "RF64"))
        return riffDataOffset (in);
    if (is (magic, "FORM"))
        return aiffDataOffset (in);
    return -1;
}

int64_t pcmFramesPresent (juce::InputStream& in, int bytesPerFrame)
{
    if (bytesPerFrame <= 0 || ! in.setPosition (0))
        return -1;
    const auto offset = pcmDataOffset (in);
    if (offset < 0)
        return -1;
    // The chunk's declared size plays no part. A partial last frame is dropped: 1044 bytes with
    // data at 44 and 6 bytes a frame give 166. A data offset beyond the end gives 0.
    return juce::jmax<int64_t> (0, in.getTotalLength() - offset) / bytesPerFrame;
}
namespace
{
/** What the decoder reads from, and the frames it delivered while counting. */
struct FlacSource
{
    juce::InputStream& in;
    bool counting = false;
    int64_t frames = 0;
};

FlacSource& sourceOf (void* data) { return *static_cast<FlacSource*> (data); }

// The block size counts samples per channel, so it adds frames whatever the channel count.
FLAC__StreamDecoderWriteStatus countFrames (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const*, void* data)
{
    auto& source = sourceOf (data);
    if (source.counting)
        source.frames += frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC demands an error callback; doing nothing lets it search for the next good frame, and
// damaged ones may go uncounted.
void ignoreError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

FLAC__StreamDecoderReadStatus readBytes (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
{
    // The cap of 1 MiB keeps the request within int.
    const int want = (int) std::min<size_t> (*bytes, 1 << 20);
    const int got = want > 0 ? sourceOf (data).in.read (buffer, want) : 0;
    *bytes = (size_t) std::max (got, 0);
    return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderSeekStatus seekTo (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data)
{
    return sourceOf (data).in.setPosition ((juce::int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                   : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

FLAC__StreamDecoderTellStatus tellPosition (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
{
    *offset = (FLAC__uint64) sourceOf (data).in.getPosition();
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus lengthOf (const FLAC__StreamDecoder*, FLAC__uint64* length, void* data)
{
    *length = (FLAC__uint64) std::max<juce::int64> (0, sourceOf (data).in.getTotalLength());
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool atEnd (const FLAC__StreamDecoder*, void* data) { return sourceOf (data).in.isExhausted(); }

struct DecoderDelete
{
    void operator() (FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete (d); }
};
} // namespace

int64_t flacFramesPresent (juce::InputStream& in, int64_t claimed)
{
    std::unique_ptr<FLAC__StreamDecoder, DecoderDelete> decoder (FLAC__stream_decoder_new());
    FlacSource source { in };
    if (decoder == nullptr || ! in.setPosition (0)
        || FLAC__stream_decoder_init_stream (decoder.get(), readBytes, seekTo, tellPosition, lengthOf, atEnd, countFrames,
                                             nullptr, ignoreError, &source) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return -1;

    // A file whose last claimed sample can be sought holds everything its header announces; only
    // one that cannot is decoded through to count what it does hold.
    if (claimed > 0 && FLAC__stream_decoder_seek_absolute (decoder.get(), (FLAC__uint64) (claimed - 1)))
        return claimed;
    // A failed seek leaves the decoder in an error state; the reset clears it and rewinds the
    // stream through seekTo.
    if (! FLAC__stream_decoder_reset (decoder.get()))
        return -1;
    // Set only now, because seeking also delivers frames to countFrames.
    source.counting = true;
    FLAC__stream_decoder_process_until_end_of_stream (decoder.get());
    // With 10000 claimed and two blocks of 4096 decoded, the result is 8192. A claim of zero or
    // less gives 0.
    return std::min (source.frames, std::max<int64_t> (claimed, 0));
}
} // namespace lumerand::player
