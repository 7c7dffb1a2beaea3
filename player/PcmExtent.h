#pragma once
// How many sample frames a file really holds, so that a header claiming more audio than the file
// carries cannot make a load fill minutes of silence.

#include <juce_core/juce_core.h>

#include <cstdint>

namespace lumerand::player
{
/** Where a WAV (RIFF, RF64) or AIFF file's sample data starts, or -1 when the file is none of
    these or has no data chunk. Reads chunk headers only. */
int64_t pcmDataOffset (juce::InputStream& in);

/** Frames present after the data offset for frames of `bytesPerFrame` bytes, or -1 when unknown
    (not an uncompressed WAV or AIFF file). Reads the stream from its start. */
int64_t pcmFramesPresent (juce::InputStream& in, int bytesPerFrame);

/** Frames a FLAC file's decoder delivers: `claimed` when the frame holding the last claimed sample
    can be found (a quick seek), else the frames that decode from the start, fewer than claimed
    for a cut file or a header that lies. -1 when the stream cannot be read as FLAC. Reads the
    stream from its start. */
int64_t flacFramesPresent (juce::InputStream& in, int64_t claimed);
} // namespace lumerand::player
