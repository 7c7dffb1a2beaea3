#pragma once
// Reading and writing WAV files: integer PCM (8, 16, 24, 32 bit) and IEEE float (32, 64 bit),
// plain or extensible headers, read into float channels; written as 32-bit float, all or nothing
// (an old file stays until the new one is complete). Files are checked field by field: a damaged
// or hostile header gives an error, never a bad read.

#include <string>
#include <vector>

namespace lumerand::tools
{
struct WavFile
{
    double sampleRate = 48000.0;
    /** One vector per channel, all of the same length. */
    std::vector<std::vector<float>> channels;

    /** Largest file read, bytes: anything beyond is refused rather than allocated. */
    static constexpr size_t kMaxBytes = size_t (2) << 30;

    /** Reads a file; on failure returns false with a reason in `error`. */
    bool read (const std::string& path, std::string& error);

    /** Writes every channel as 32-bit float; returns false with a reason on failure. */
    bool write (const std::string& path, std::string& error) const;

    /** Whether `frames` frames of `channels` channels fit the 32-bit sizes of a written file. */
    static bool fits (size_t frames, size_t channels) noexcept;

    size_t frames() const noexcept { return channels.empty() ? 0 : channels[0].size(); }
};
} // namespace lumerand::tools
