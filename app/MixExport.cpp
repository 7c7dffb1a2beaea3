#include "app/MixExport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "ui/stage/RowPool.h"

#include <algorithm>

namespace lumerand::standalone
{
namespace
{
constexpr int kStreamBuffer = 32768;
/** Samples each stem renders between two meetings of the export's threads: 64 blocks, few
    enough meetings that waiting for the slowest thread costs little, little memory per stem. */
constexpr int kExportSpan = 64 * kExportBlock;

/** A file stream that remembers any failed write, seek or flush, including those the WAV writer
    makes while it finishes the header in its destructor, where it cannot report them. It also
    keeps the end of the data written: the file stream passes over a short write when it empties
    its buffer (as on a disk that fills up), which only the file's size afterwards shows. */
class CheckedFileStream final : public juce::OutputStream
{
public:
    CheckedFileStream (const juce::File& file, bool& failedFlag, juce::int64& endOfData)
        : out (file, kStreamBuffer), failed (failedFlag), end (endOfData)
    {
        note (out.openedOk());
    }

    ~CheckedFileStream() override
    {
        out.flush();
        note (true);
    }

    bool openedOk() const { return out.openedOk(); }
    void flush() override
    {
        out.flush();
        note (true);
    }
    juce::int64 getPosition() override { return out.getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return note (out.setPosition (newPosition)); }
    bool write (const void* data, size_t numBytes) override
    {
        const bool ok = note (out.write (data, numBytes));
        end = std::max (end, out.getPosition());
        return ok;
    }

private:
    bool note (bool ok)
    {
        if (! ok || out.getStatus().failed())
            failed = true;
        return ok;
    }

    juce::FileOutputStream out;
    bool& failed;
    juce::int64& end;
};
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
    mix.setSize (2, length);
    mix.clear();

    const bool wasPlaying = session.playing.load();
    const auto oldLoopStart = session.loopStart.load(), oldLoopEnd = session.loopEnd.load();

    ui::RowPool pool (session.threadsFor ((int) session.stems.size()) - 1);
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

juce::String writeMix (const juce::AudioBuffer<float>& mix, double rate, const juce::File& target)
{
    const auto cannotWrite = "cannot write " + target.getFullPathName();
    // The final rename would put the file in place of an empty folder of that name.
    if (! target.getParentDirectory().isDirectory() || target.isDirectory())
        return cannotWrite;

    // The temporary file lies in the target's folder so the final rename never crosses file systems.
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    bool failed = false;
    juce::int64 endOfData = 0;
    auto stream = std::make_unique<CheckedFileStream> (temp.getFile(), failed, endOfData);
    if (! stream->openedOk())
        return cannotWrite;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, 2, kExportBits, {}, 0));
    if (writer == nullptr)
        return "the WAV writer refused " + juce::String (kExportBits) + " bits";
    stream.release();  // the writer owns it now

    juce::String error;
    if (! writer->writeFromAudioSampleBuffer (mix, 0, mix.getNumSamples()) || ! writer->flush())
        error = "write failed";
    writer.reset();  // completes the header, flushes and syncs (each checked), and closes the file
    if (error.isEmpty() && (failed || temp.getFile().getSize() != endOfData))
        error = "write failed";
    if (error.isNotEmpty())
        return error;
    if (! temp.overwriteTargetFileWithTemporary())
        return cannotWrite;
    return {};
}

juce::String exportMix (StemSession& session, const juce::File& target)
{
    juce::AudioBuffer<float> mix;
    renderMix (session, mix);
    return writeMix (mix, session.sampleRate, target);
}
} // namespace lumerand::standalone
