/*
 * Exports a small two-stem song to a 24-bit WAV and reads it back, comparing it with the offline
 * render sample by sample. Each test builds its own song in a temporary folder, so the file counts
 * and replaced files belong to that test alone. The export borrows the session's transport, so the
 * tests also look at what the session holds afterwards. The rest covers replacing an old file,
 * failures before and during writing, and a playback device at another rate.
 */
#include "StemTestSupport.h"

#include "app/MixExport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace lumerand::standalone;
using namespace lumerand::test;

namespace
{
constexpr double kRate = 44100.0;
constexpr int64_t kFrames = 30000;  // not a multiple of the render block

// The folder is declared before the session, so the session is destroyed first, while the stem
// files still exist. The stereo stem runs the full 30000 frames and the mono one half of that, so
// the song's length comes from the longer stem.
struct Song
{
    Song()
    {
        writeAudio (folder["a.wav"], Kind::wav, kRate, 2, 24, kFrames);
        writeAudio (folder["b.wav"], Kind::wav, kRate, 1, 24, kFrames / 2);
        const auto report = session.load ({ folder["a.wav"], folder["b.wav"] }, kRate, false);
        EXPECT_EQ (report.stemsLoaded, 2);
    }

    std::unique_ptr<juce::AudioFormatReader> open (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        // The reader owns the stream; the true argument also deletes the stream when the header
        // cannot be read, in which case the result is null.
        return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (new juce::FileInputStream (file), true));
    }

    TempFolder folder { "export" };
    StemSession session { passThroughFactory(), {} };
};

juce::int64 fileSize (const juce::File& f) { return f.getSize(); }

/** Files in a folder, hidden ones (where the temporary file lives) included. */
int filesIn (const juce::File& dir) { return dir.getNumberOfChildFiles (juce::File::findFiles, "*"); }
} // namespace

TEST (MixExport, TheFileHoldsTheWholeSongAsTheOfflineRenderWithin24BitSteps)
{
    Song song;
    song.session.playing = false;
    // A stopped transport with a short loop and the playhead inside it: an export that obeyed
    // these would write silence or repeat 1000 frames instead of the 30000 checked below.
    song.session.loopStart = 1000;
    song.session.loopEnd = 2000;
    song.session.position = 1500;

    const auto target = exportTarget (song.folder["mix.aiff"]);
    EXPECT_EQ (target.getFileName(), "mix.wav");
    EXPECT_EQ (exportTarget (song.folder["mix"]).getFileName(), "mix.wav");
    ASSERT_EQ (exportMix (song.session, target), "");

    // The transport is back, except the playhead, which the full render wrapped to the start.
    EXPECT_FALSE (song.session.playing.load());
    EXPECT_EQ (song.session.loopStart.load(), 1000);
    EXPECT_EQ (song.session.loopEnd.load(), 2000);
    EXPECT_EQ (song.session.position.load(), 0);

    auto reader = song.open (target);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_FALSE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->sampleRate, kRate);
    ASSERT_EQ (reader->lengthInSamples, kFrames);

    juce::AudioBuffer<float> written (2, (int) kFrames), expected;
    ASSERT_TRUE (reader->read (written.getArrayOfWritePointers(), 2, 0, (int) kFrames));
    renderMix (song.session, expected);
    ASSERT_EQ (expected.getNumSamples(), kFrames);
    const auto& a = song.session.stems[0]->samples;
    const auto& b = song.session.stems[1]->samples;
    // A signed 24-bit sample has 2^23 steps per unit, so one step is about 1.2e-7, enough for the
    // rounding on the way to the file.
    const float step = 1.0f / float (1 << 23);
    for (int i = 0; i < kFrames; ++i)
    {
        // Pass-through stems: the mix is the plain sum, the left side with the mono stem.
        ASSERT_EQ (expected.getSample (0, i), a.getSample (0, i) + b.getSample (0, i));
        ASSERT_EQ (expected.getSample (1, i), a.getSample (1, i));
        // The sum of two stems can pass full scale, which the integer file cannot hold, so the
        // expected value is clipped before comparing.
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_NEAR (written.getSample (ch, i), juce::jlimit (-1.0f, 1.0f, expected.getSample (ch, i)), step) << i;
    }
    // The three are a.wav, b.wav and mix.wav.
    EXPECT_EQ (filesIn (song.folder.dir), 3) << "no temporary file is left behind";
}

TEST (MixExport, AnOldFileIsReplacedWhole)
{
    Song song;
    const auto target = song.folder["old.wav"];
    // 4 MiB, far more than the new mix: 30000 frames of 2 channels at 3 bytes are 180000 bytes.
    // Writing over the old file without shortening it would leave it above the 1 MiB bound.
    juce::MemoryBlock big (1 << 22, true);
    ASSERT_TRUE (target.replaceWithData (big.getData(), big.getSize()));
    ASSERT_EQ (exportMix (song.session, target), "");
    EXPECT_LT (fileSize (target), 1 << 20);
    EXPECT_EQ (song.open (target)->lengthInSamples, kFrames);
}

TEST (MixExport, FailuresAreReportedAndNeverDamageAnOldFile)
{
    Song song;
    const auto missing = song.folder.dir.getChildFile ("no such folder/mix.wav");
    EXPECT_EQ (exportMix (song.session, missing), "cannot write " + missing.getFullPathName());

    // A full disk, as the process's file size limit: the writes fail part way.
    const auto target = song.folder["keep.wav"];
    ASSERT_TRUE (target.replaceWithText ("the previous mix"));
    // Passing the size limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write return an error that the export can report.
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit old {};
    getrlimit (RLIMIT_FSIZE, &old);
    rlimit small = old;
    // 64 KiB is less than the 180000 bytes of samples, so writing starts and then fails. Only the
    // soft limit is lowered, because an unprivileged process could not raise a lowered hard limit
    // again.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);
    const auto error = exportMix (song.session, target);
    // The limit holds for the whole process, so it is lifted before any check can leave the test.
    setrlimit (RLIMIT_FSIZE, &old);
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_EQ (error, "write failed");
    EXPECT_EQ (target.loadFileAsString(), "the previous mix");
    EXPECT_EQ (filesIn (song.folder.dir), 3) << "the temporary file is removed";
}

TEST (MixExport, ADeviceAtAnotherRateDoesNotChangeTheExportedRate)
{
    Song song;
    song.session.prepare (48000.0, 256);  // the device moved away from the stems' rate
    ASSERT_TRUE (song.session.playbackProblem().isNotEmpty());
    const auto target = song.folder["rate.wav"];
    ASSERT_EQ (exportMix (song.session, target), "");
    auto reader = song.open (target);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, kRate);
    EXPECT_EQ (reader->lengthInSamples, kFrames);
    juce::Range<float> levels[2];
    reader->readMaxLevels (0, reader->lengthInSamples, levels, 2);
    // The range runs from the lowest to the highest sample, so silence would give a length of 0.
    EXPECT_GT (levels[0].getLength(), 0.5f) << "the export is not silenced by the device's rate";
}
