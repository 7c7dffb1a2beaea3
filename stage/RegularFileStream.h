#pragma once
// A stream over a file that may have been swapped for something else since its name was looked
// at (a pipe, a device, a shorter copy). It reads through a platform::RegularFileReader, which
// opened the file without blocking and judged what it opened, so a pipe never holds the reader;
// every read is at an offset of its own, so several streams may read one opened file at once,
// each on its own thread.

#include "platform/Platform.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace lumerand::stage
{
class RegularFileStream final : public juce::InputStream
{
public:
    /** Reads through `reader`, which must outlive the stream. */
    explicit RegularFileStream (const platform::RegularFileReader& reader) noexcept : file (reader), end (reader.size()) {}
    /** Reads through a reader that other streams (and threads) share; kept open while any lives. */
    explicit RegularFileStream (std::shared_ptr<const platform::RegularFileReader> reader) noexcept
        : shared (std::move (reader)), file (*shared), end (file.size())
    {
    }

    /** The size the file had when it was opened, or where a read found that it ends now. */
    juce::int64 getTotalLength() override { return end; }
    bool isExhausted() override { return at >= end; }
    juce::int64 getPosition() override { return at; }
    bool setPosition (juce::int64 to) override;
    int read (void* into, int n) override;

private:
    std::shared_ptr<const platform::RegularFileReader> shared;
    const platform::RegularFileReader& file;
    juce::int64 at = 0;
    /** A file cut short under the stream ends where a read came back short: a decoder that asks
        "exhausted?" before it reads again (the framework's FLAC reader) would otherwise ask
        for ever. */
    juce::int64 end;
};
} // namespace lumerand::stage
