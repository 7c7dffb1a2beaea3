#pragma once
// Helpers of the stem session tests: a pass-through processor that records what the session hands
// it, audio files written through the framework's writers, raw WAV headers for crafted files,
// and a private temporary folder.

#include "player/StemSession.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <cstdio>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumerand::test
{
/** A track processor that leaves its block untouched, so a stem's samples pass straight through
    (a mono stem's right side stays silent), and records every call without allocating. */
class PassThroughProcessor final : public LumerandAudioProcessor
{
public:
    struct Call
    {
        int64_t position = -1;
        bool playing = false;
        int numSamples = 0;
    };
    static constexpr int kMaxCalls = 64;

    ~PassThroughProcessor() override
    {
        if (onDestroy)
            onDestroy (*this);
    }

    void prepareToPlay (double rate, int block) override
    {
        preparedRate = rate;
        preparedBlock = block;
        ++prepares;
    }
    void releaseResources() override { ++releases; }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        Call call;
        call.numSamples = buffer.getNumSamples();
        if (auto* head = getPlayHead())
            if (auto pos = head->getPosition())
            {
                call.position = pos->getTimeInSamples().orFallback (-1);
                call.playing = pos->getIsPlaying();
            }
        if (numCalls < kMaxCalls)
            calls[size_t (numCalls)] = call;
        ++numCalls;
        maxBlock = std::max (maxBlock, buffer.getNumSamples());
    }
    void updateTrackProperties (const TrackProperties& properties) override
    {
        track = properties;
        LumerandAudioProcessor::updateTrackProperties (properties);
    }

    void forget() { numCalls = 0; }

    std::array<Call, kMaxCalls> calls {};
    int numCalls = 0, prepares = 0, releases = 0, maxBlock = 0, preparedBlock = 0;
    double preparedRate = 0.0;
    TrackProperties track;
    std::function<void (PassThroughProcessor&)> onDestroy;
};

inline player::ProcessorFactory passThroughFactory()
{
    return [] { return std::make_unique<PassThroughProcessor>(); };
}

inline PassThroughProcessor& passThrough (const player::StemSession& session, size_t index)
{
    return static_cast<PassThroughProcessor&> (*session.stems[index]->processor);
}

/** A folder of its own under the system's temporary folder, removed with its content. */
struct TempFolder
{
    explicit TempFolder (const juce::String& tag)
        : dir (juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("lumerand-" + tag + "-" + juce::String (getpid()) + "-"
                                  + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
    {
        dir.createDirectory();
    }
    ~TempFolder() { dir.deleteRecursively(); }
    juce::File operator[] (const juce::String& name) const { return dir.getChildFile (name); }

    juce::File dir;
};

enum class Kind
{
    wav,
    aiff,
    flac,
    ogg
};

/** Sample value of channel `ch` at frame `i`: a sine of its own frequency per channel. */
inline float testTone (int ch, double rate, int64_t i)
{
    const double freq = 220.0 * (ch + 1);
    return float (0.5 * std::sin (2.0 * 3.14159265358979323846 * freq * double (i) / rate));
}

/** Writes `frames` frames of testTone through the framework's writer of that kind. */
inline bool writeAudio (const juce::File& file, Kind kind, double rate, int channels, int bits, int64_t frames)
{
    std::unique_ptr<juce::AudioFormat> format;
    switch (kind)
    {
        case Kind::wav: format = std::make_unique<juce::WavAudioFormat>(); break;
        case Kind::aiff: format = std::make_unique<juce::AiffAudioFormat>(); break;
        case Kind::flac: format = std::make_unique<juce::FlacAudioFormat>(); break;
        case Kind::ogg: format = std::make_unique<juce::OggVorbisAudioFormat>(); break;
    }
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    const int quality = kind == Kind::ogg ? 8 : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, (unsigned) channels, bits, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release();
    constexpr int kChunk = 4096;
    juce::AudioBuffer<float> chunk (channels, kChunk);
    for (int64_t done = 0; done < frames; done += kChunk)
    {
        const int n = (int) std::min<int64_t> (kChunk, frames - done);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                chunk.setSample (ch, i, testTone (ch, rate, done + i));
        if (! writer->writeFromAudioSampleBuffer (chunk, 0, n))
            return false;
    }
    return true;
}

/** A 16-bit PCM WAV file whose header claims `claimedFrames`; the file then carries
    `presentFrames` frames, written as zeros or left as a hole in a sparse file (no disk used). */
inline bool writeRawWav (const juce::File& file, double rate, int channels, int64_t claimedFrames, int64_t presentFrames)
{
    file.deleteFile();
    const uint32_t blockAlign = uint32_t (channels * 2);
    const uint64_t dataBytes = uint64_t (claimedFrames) * blockAlign;
    {
        juce::FileOutputStream out (file);
        if (! out.openedOk())
            return false;
        out.write ("RIFF", 4);
        out.writeInt ((int) uint32_t (std::min<uint64_t> (dataBytes + 36, 0xffffffffu)));
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort ((short) channels);
        out.writeInt ((int) rate);
        out.writeInt ((int) (uint32_t (rate) * blockAlign));
        out.writeShort ((short) blockAlign);
        out.writeShort (16);
        out.write ("data", 4);
        out.writeInt ((int) uint32_t (std::min<uint64_t> (dataBytes, 0xffffffffu)));
        out.flush();
    }
    return truncate (file.getFullPathName().toRawUTF8(), off_t (44 + presentFrames * blockAlign)) == 0;
}

/** A bound Unix socket at `path` (left as a file once the descriptor closes). */
inline bool makeSocketFile (const std::string& path)
{
    const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf (address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool bound = fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof address) == 0;
    if (fd >= 0)
        ::close (fd);
    return bound;
}
} // namespace lumerand::test
