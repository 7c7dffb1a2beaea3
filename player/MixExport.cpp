#include "player/MixExport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "platform/Platform.h"
#include "platform/WorkerPool.h"
#include "player/StemFiles.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumerand::player
{
namespace
{
constexpr int kStreamBuffer = 32768;
/** Samples each stem renders between two meetings of the export's threads: 64 blocks, few
    enough meetings that waiting for the slowest thread costs little, little memory per stem. */
constexpr int kExportSpan = 64 * kExportBlock;

/** A file stream that remembers the first failed write, seek, sync or close and its error
    number, including those the WAV writer makes while it finishes the header in its
    destructor, where it cannot report them. It writes through the system's calls: the
    framework's file stream passes over a short write when it empties its buffer (as on a disk
    that fills up) and keeps no error number, and "no space left" is what a user needs to hear. */
class CheckedFileStream final : public juce::OutputStream
{
public:
    /** `keepMode` gives the new file these permissions (those of the file it will replace),
        whatever the user's file-creation mask; negative for a new name. */
    CheckedFileStream (const juce::File& file, int keepMode, int& errorNumber, juce::int64& endOfData)
        : error (errorNumber), end (endOfData)
    {
        fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            note (errno);
        else if (keepMode >= 0 && ::fchmod (fd, (mode_t) keepMode) != 0)
            note (errno);
        buffer.reserve (kStreamBuffer);
    }

    ~CheckedFileStream() override
    {
        if (fd < 0)
            return;
        flush();
        if (::close (fd) != 0)
            note (errno);
    }

    bool openedOk() const { return fd >= 0; }
    void flush() override
    {
        if (fd >= 0 && drain() && ::fsync (fd) != 0)
            note (errno);
    }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override
    {
        if (fd < 0 || ! drain())
            return false;
        if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            return note (errno);
        position = newPosition;
        return true;
    }
    bool write (const void* data, size_t numBytes) override
    {
        if (fd < 0 || error != 0)
            return false;
        const auto* bytes = static_cast<const char*> (data);
        if (buffer.size() + numBytes > kStreamBuffer && ! drain())
            return false;
        if (numBytes >= kStreamBuffer)
        {
            if (! writeAll (bytes, numBytes))
                return false;
        }
        else
        {
            buffer.insert (buffer.end(), bytes, bytes + numBytes);
        }
        position += (juce::int64) numBytes;
        end = std::max (end, position);
        return true;
    }

private:
    /** Records the first failure; always false. */
    bool note (int errorNumber)
    {
        if (error == 0)
            error = errorNumber != 0 ? errorNumber : EIO;
        return false;
    }

    bool writeAll (const char* bytes, size_t size)
    {
        while (size > 0)
        {
            const auto n = ::write (fd, bytes, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return note (n < 0 ? errno : ENOSPC);
            bytes += n;
            size -= (size_t) n;
        }
        return true;
    }

    bool drain()
    {
        const bool ok = writeAll (buffer.data(), buffer.size());
        buffer.clear();
        return ok;
    }

    int fd = -1;
    int& error;
    juce::int64& end;
    juce::int64 position = 0;
    std::vector<char> buffer;
};

/** Bytes of one stereo frame of 24-bit samples. */
constexpr int kFrameBytes = 2 * kExportBits / 8;
/** The most sample bytes a RIFF file's 32-bit sizes can count, with room for the header. */
constexpr juce::uint64 kMaxDataBytes = 0xFFFFFFFFull - 1024;
/** Frames converted at a time. */
constexpr int kWriteFrames = 4096;

/** The format tag of integer PCM, as the framework's writer gave our earlier exports. */
constexpr short kFormatPcm = 1;

void writeChunkHeader (juce::MemoryOutputStream& out, const char* name, juce::uint32 size)
{
    out.write (name, 4);
    out.writeInt (static_cast<int> (size));
}

/** Everything before the samples: the RIFF header, the format (plain PCM), the mark as the
    software in an INFO list, and the data chunk's header. Nothing else: a sampler reads chunks
    such as "smpl" as a root note and loops. */
juce::MemoryBlock wavHeader (double rate, juce::uint32 dataBytes)
{
    juce::MemoryOutputStream mark;
    mark.write (kExportMark, std::strlen (kExportMark) + 1);
    if ((mark.getDataSize() & 1) != 0)
        mark.writeByte (0);

    juce::MemoryOutputStream format;
    const auto sampleRate = static_cast<juce::uint32> (juce::roundToInt (rate));
    format.writeShort (kFormatPcm);
    format.writeShort (2);
    format.writeInt (static_cast<int> (sampleRate));
    format.writeInt (static_cast<int> (sampleRate * kFrameBytes));
    format.writeShort (kFrameBytes);
    format.writeShort (kExportBits);

    const auto listBytes = static_cast<juce::uint32> (4 + 8 + mark.getDataSize());
    const auto riffBytes = static_cast<juce::uint32> (4 + 8 + format.getDataSize() + 8 + listBytes + 8 + dataBytes);
    juce::MemoryOutputStream out;
    writeChunkHeader (out, "RIFF", riffBytes);
    out.write ("WAVE", 4);
    writeChunkHeader (out, "fmt ", static_cast<juce::uint32> (format.getDataSize()));
    out << format.getMemoryBlock();
    writeChunkHeader (out, "LIST", listBytes);
    out.write ("INFO", 4);
    writeChunkHeader (out, "ISFT", static_cast<juce::uint32> (mark.getDataSize()));
    out << mark.getMemoryBlock();
    writeChunkHeader (out, "data", dataBytes);
    return out.getMemoryBlock();
}

/** A sample as a 24-bit step, limited to full scale; what is no number is silence. */
juce::int32 toStep (float sample)
{
    constexpr double kSteps = 8388608.0;
    if (! std::isfinite (sample))
        return 0;
    return juce::roundToInt (std::clamp (double (sample) * kSteps, -kSteps, kSteps - 1.0));
}

/** Writes both channels interleaved, little-endian, three bytes a sample. */
bool writeSamples (const juce::AudioBuffer<float>& mix, juce::OutputStream& out)
{
    if (mix.getNumChannels() < 1)
        return mix.getNumSamples() == 0;
    // A one-channel mix goes to both sides.
    const float* channels[2] = { mix.getReadPointer (0), mix.getReadPointer (std::min (1, mix.getNumChannels() - 1)) };
    std::vector<char> bytes (static_cast<size_t> (kWriteFrames * kFrameBytes));
    for (int start = 0; start < mix.getNumSamples(); start += kWriteFrames)
    {
        const int n = std::min (kWriteFrames, mix.getNumSamples() - start);
        char* at = bytes.data();
        for (int i = start; i < start + n; ++i)
            for (const float* channel : channels)
            {
                const auto step = toStep (channel[i]);
                *at++ = static_cast<char> (step & 0xFF);
                *at++ = static_cast<char> ((step >> 8) & 0xFF);
                *at++ = static_cast<char> ((step >> 16) & 0xFF);
            }
        if (! out.write (bytes.data(), static_cast<size_t> (n * kFrameBytes)))
            return false;
    }
    return true;
}
} // namespace

juce::File exportTarget (const juce::File& chosen) { return chosen.withFileExtension ("wav"); }

juce::File exportFileFor (const juce::File& chosen)
{
    const auto target = exportTarget (chosen);
    if (target.exists())
        return target;
    const auto folder = target.getParentDirectory();
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        if (entry.getFile().getFileName().equalsIgnoreCase (target.getFileName()))
            return entry.getFile();
    return target;
}

void renderMix (StemSession& session, juce::AudioBuffer<float>& mix)
{
    const int length = (int) std::max<int64_t> (0, session.length);
    // No clearing: every span below writes all its samples, and a pass over the whole mix
    // beforehand would be one more serial step of the export (page faults included).
    mix.setSize (2, length, false, false, true);

    const bool wasPlaying = session.playing.load();
    const auto oldLoopStart = session.loopStart.load(), oldLoopEnd = session.loopEnd.load();

    platform::WorkerPool pool (session.threadsFor ((int) session.stems.size()) - 1);
    juce::AudioBuffer<float> stemOutputs;
    session.prepare (session.sampleRate, kExportBlock);
    session.loopStart.store (0);
    session.loopEnd.store (0);
    session.position.store (0);
    session.pendingSeek.store (-1);
    session.playing.store (true);

    for (int offset = 0; offset < length; offset += kExportSpan)
    {
        float* channels[2] = { mix.getWritePointer (0, offset), mix.getWritePointer (1, offset) };
        session.renderSpan (channels, offset, std::min (kExportSpan, length - offset),
                            pool.workerCount() > 0 ? &pool : nullptr, stemOutputs);
    }
    // Where playback of the whole song leaves the playhead: wrapped to its start.
    session.position.store (0);

    session.playing.store (wasPlaying);
    session.loopStart.store (oldLoopStart);
    session.loopEnd.store (oldLoopEnd);
}

juce::String specialFileProblem (const juce::File& target)
{
    // stat, not open: opening a named pipe with no reader would block the export for good.
    struct stat info {};
    if (::stat (target.getFullPathName().toRawUTF8(), &info) != 0 || S_ISREG (info.st_mode) || S_ISDIR (info.st_mode))
        return {};
    return target.getFullPathName() + ": " + fileKindName (info.st_mode) + "; a mix is written only to a regular file or a new name";
}

namespace
{
/** The path with its links and dots resolved when it exists, else as given. */
std::string realPathOf (const juce::File& file)
{
    char* real = ::realpath (file.getFullPathName().toRawUTF8(), nullptr);
    std::string path = real != nullptr ? real : file.getFullPathName().toStdString();
    std::free (real);
    return path;
}

/** The kernel's folders: their entries are devices and the system's view of itself, and a file
    made there (as root, "--out /dev/stdout" gave "/dev/stdout.wav") sits among them for good. */
bool isSystemFolder (const juce::File& folder)
{
    const auto path = realPathOf (folder);
    for (const std::string top : { "/dev", "/proc", "/sys" })
        if (path == top || path.rfind (top + "/", 0) == 0)
            return true;
    return false;
}
} // namespace

juce::File writtenFile (const juce::File& target)
{
    struct stat info {};
    if (::lstat (target.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISLNK (info.st_mode))
        return target;
    char* real = ::realpath (target.getFullPathName().toRawUTF8(), nullptr);
    if (real == nullptr)
        return target;
    const juce::File end (juce::String::fromUTF8 (real));
    std::free (real);
    return end;
}

juce::String exportProblem (const juce::File& chosen, const juce::File& target)
{
    // Asked first: the framework takes a socket for a folder. The name as given counts as well
    // as the one written: a pipe chosen as "p" must not get a "p.wav" beside it.
    for (const auto& name : { chosen, target })
        if (auto problem = specialFileProblem (name); problem.isNotEmpty())
            return problem;
    const auto path = target.getFullPathName();
    switch (platform::entryKind (path.toStdString()))
    {
        case platform::EntryKind::linkToNothing:
            return path + ": a link to nothing; a mix is written through a link only to an existing file";
        case platform::EntryKind::linkLoop:
            return path + ": a link that leads back to itself; give the mix a file name";
        default:
            break;
    }
    const auto file = writtenFile (target);
    const auto folder = file.getParentDirectory();
    if (isSystemFolder (folder))
        return file.getFullPathName() + ": a system folder; a mix is never written there";
    if (file.isDirectory())
        return file.getFullPathName() + " is a folder; give a file name for the mix";
    if (! folder.isDirectory())
        return "the folder " + folder.getFullPathName() + " does not exist";
    // The rename would put a new file in the place of one the user may not write: a read-only
    // file is kept as it is.
    if (file.exists() && ::access (file.getFullPathName().toRawUTF8(), W_OK) != 0)
        return file.getFullPathName() + " is read-only; it is kept as it is. Give the mix another name";
    if (::access (folder.getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
        return "cannot write into " + folder.getFullPathName();
    return {};
}

juce::String writeMix (const juce::AudioBuffer<float>& mix, double rate, const juce::File& target)
{
    if (auto problem = exportProblem (target, target); problem.isNotEmpty())
        return problem;
    const auto file = writtenFile (target);
    const auto cannotWrite = "cannot write " + file.getFullPathName();
    const auto frames = static_cast<juce::uint64> (std::max (0, mix.getNumSamples()));
    if (frames * kFrameBytes > kMaxDataBytes)
        return "the mix is longer than a WAV file holds (4 GB)";

    // The temporary file lies in the written file's folder so the final rename never crosses
    // file systems.
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    struct stat old {};
    const int keepMode = ::stat (file.getFullPathName().toRawUTF8(), &old) == 0 ? (int) (old.st_mode & 0777) : -1;
    int errorNumber = 0;
    juce::int64 endOfData = 0;
    auto stream = std::make_unique<CheckedFileStream> (temp.getFile(), keepMode, errorNumber, endOfData);
    if (! stream->openedOk())
        return errorNumber == ENOSPC ? cannotWrite + ": no space left on the device" : cannotWrite;

    const auto header = wavHeader (rate, static_cast<juce::uint32> (frames * kFrameBytes));
    bool failed = ! stream->write (header.getData(), header.getSize()) || ! writeSamples (mix, *stream);
    stream->flush();
    stream.reset();  // syncs and closes, each checked
    failed = failed || errorNumber != 0 || temp.getFile().getSize() != endOfData;
    if (failed)
    {
        if (errorNumber == ENOSPC || errorNumber == EDQUOT)
            return "no space left on the device";
        return errorNumber != 0 ? "write failed (" + juce::String (std::strerror (errorNumber)) + ")" : juce::String ("write failed");
    }
    // Nor is a special file put in the target's place while the mix was written, or a file made
    // read-only meanwhile.
    if (auto problem = exportProblem (target, target); problem.isNotEmpty())
        return problem;
    if (! temp.overwriteTargetFileWithTemporary())
        return cannotWrite;
    return {};
}

bool isExportedMix (const juce::File& file)
{
    if (! file.hasFileExtension ("wav"))
        return false;
    juce::WavAudioFormat wav;
    auto in = file.createInputStream();
    if (in == nullptr)
        return false;
    const std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (in.release(), true));
    return reader != nullptr && reader->metadataValues[juce::WavAudioFormat::riffInfoSoftware] == kExportMark;
}

juce::String exportMix (StemSession& session, const juce::File& target)
{
    juce::AudioBuffer<float> mix;
    renderMix (session, mix);
    return writeMix (mix, session.sampleRate, target);
}
} // namespace lumerand::player
