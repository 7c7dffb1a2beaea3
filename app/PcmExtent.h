#pragma once
// How many sample frames an uncompressed file really holds, so that a header claiming more audio
// than the file carries cannot make a load fill minutes of silence.

#include <juce_core/juce_core.h>

#include <cstdint>

namespace lumerand::standalone
{
/** Where a WAV (RIFF, RF64) or AIFF file's sample data starts, or -1 when the file is none of
    these or has no data chunk. Reads chunk headers only. */
int64_t pcmDataOffset (juce::InputStream& in);

/** Frames present after the data offset for frames of `bytesPerFrame` bytes, or -1 when unknown
    (not an uncompressed WAV or AIFF file). */
int64_t pcmFramesPresent (const juce::File& file, int bytesPerFrame);
} // namespace lumerand::standalone
