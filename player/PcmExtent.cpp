#include "player/PcmExtent.h"

#include <FLAC/stream_decoder.h>

#include <memory>

namespace lumerand::player
{
namespace
{
// Chunk walks stop after this many chunks, so a crafted file cannot keep the reader busy.
constexpr int kMaxChunks = 4096;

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
        const auto size = (int64_t) (uint32_t) in.readInt();
        if (is (id, "data"))
            return in.getPosition();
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

int64_t pcmFramesPresent (const juce::File& file, int bytesPerFrame)
{
    if (bytesPerFrame <= 0)
        return -1;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return -1;
    const auto offset = pcmDataOffset (in);
    if (offset < 0)
        return -1;
    return juce::jmax<int64_t> (0, in.getTotalLength() - offset) / bytesPerFrame;
}
namespace
{
struct FlacCount
{
    bool counting = false;
    int64_t frames = 0;
};

FLAC__StreamDecoderWriteStatus countFrames (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const*, void* data)
{
    auto& count = *static_cast<FlacCount*> (data);
    if (count.counting)
        count.frames += frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void ignoreError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

struct DecoderDelete
{
    void operator() (FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete (d); }
};
} // namespace

int64_t flacFramesPresent (const juce::File& file, int64_t claimed)
{
    std::unique_ptr<FLAC__StreamDecoder, DecoderDelete> decoder (FLAC__stream_decoder_new());
    FlacCount count;
    if (decoder == nullptr
        || FLAC__stream_decoder_init_file (decoder.get(), file.getFullPathName().toRawUTF8(), countFrames, nullptr,
                                           ignoreError, &count) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return -1;

    // A file whose last claimed sample can be sought holds everything its header announces; only
    // one that cannot is decoded through to count what it does hold.
    if (claimed > 0 && FLAC__stream_decoder_seek_absolute (decoder.get(), (FLAC__uint64) (claimed - 1)))
        return claimed;
    if (! FLAC__stream_decoder_reset (decoder.get()))
        return -1;
    count.counting = true;
    FLAC__stream_decoder_process_until_end_of_stream (decoder.get());
    return std::min (count.frames, std::max<int64_t> (claimed, 0));
}
} // namespace lumerand::player
