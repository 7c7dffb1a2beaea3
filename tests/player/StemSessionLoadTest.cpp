/*
 * Writes audio files, good and bad, into temporary folders, loads them into a StemSession and
 * checks the report, the samples and the session's state. Pass-through processors stand in for the
 * real tracks, which keeps the tests on files, rates, limits and threads. A session may be loaded
 * several times: a successful load replaces the song, a refused one keeps it. Some tests go below
 * load, to read with a LoadControl that changes files in mid-read, or to the conversion and
 * thread-count functions. Tests that could block on a pipe run the load on a second thread with a
 * time limit.
 */
#include "StemTestSupport.h"

#include "player/DemoCatalogue.h"
#include "player/StemFiles.h"
#include "stage/PlotLibrary.h"

#include <gtest/gtest.h>

#include <functional>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cmath>
#include <future>
#include <limits>
#include <optional>

using namespace lumerand::player;
using namespace lumerand::test;

namespace
{
// Gives a session with pass-through tracks, whose properties the tests can inspect through
// passThrough. With the default empty catalogue no song is taken for the demo.
StemSession makeSession (DemoCatalogue catalogue = {})
{
    return StemSession (passThroughFactory(), std::move (catalogue));
}

// The messages are compared in full throughout these tests, so a change of wording in the session
// has to be made here too.
const juce::String kRateError = "The audio device sample rate is outside Lumerand's supported 8-192 kHz range.";

/** Largest deviation of a loaded channel from the tone it should carry at `rate`, over the middle
    of the stem (edges hold the resampler's and the codecs' start-up). */
float toneError (const StemSession::Stem& stem, int ch, double rate, int toneChannel)
{
    const int n = stem.samples.getNumSamples();
    float worst = 0.0f;
    for (int i = n / 4; i < 3 * n / 4; ++i)
        worst = std::max (worst, std::abs (stem.samples.getSample (ch, i) - testTone (toneChannel, rate, i)));
    return worst;
}

/** Copies of the demo song's files in the folder, in catalogue order (none when one fails). */
juce::Array<juce::File> copyDemo (const DemoCatalogue& catalogue, const TempFolder& folder)
{
    const auto source = juce::File (LUMERAND_TEST_SOURCE_DIR).getChildFile ("resources/demo/Call Back");
    juce::Array<juce::File> files;
    for (const auto& stem : catalogue.stems)
    {
        files.add (folder[stem.fileName]);
        // An empty list tells the caller that a copy failed; the tests check for four files before
        // they load.
        if (! source.getChildFile (stem.fileName).copyFileTo (files.getLast()))
            return {};
    }
    return files;
}

/** A file to write with writeAudio. */
struct FileCase
{
    const char* name;
    Kind kind;
    int bits;
    double rate;
    int channels;
    float tolerance = 0.0f;  // of the loaded tone: lossy codecs and short words leave more error
};

// On Linux ru_maxrss is in kilobytes and is the highest value the process has reached. It does not
// fall when memory is freed, so a large buffer made and released between two calls still shows in
// the difference.
size_t peakResidentKb()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return size_t (usage.ru_maxrss);
}
} // namespace

// Each case writes a tone, loads it for a 48 kHz device and compares the result with the same tone
// computed at 48 kHz. That checks decoding, conversion, length and channel choice in one go, with
// rates from 8 to 192 kHz.
TEST (StemSessionLoad, EveryFormatRateAndLayoutLoadsAtTheDeviceRate)
{
    // The tolerance follows the format: about 2e-4 for 16-bit words, 1e-4 for longer ones, and
    // 0.03 for Ogg Vorbis, which does not keep the exact samples.
    const FileCase cases[] = {
        { "wav16-48k-mono.wav", Kind::wav, 16, 48000, 1, 2e-4f },
        { "wav24-44k-stereo.wav", Kind::wav, 24, 44100, 2, 1e-4f },
        { "wav32f-96k-6ch.wav", Kind::wav, 32, 96000, 6, 1e-4f },
        { "wav16-8k-stereo.wav", Kind::wav, 16, 8000, 2, 2e-4f },
        { "aiff16-8k-stereo.aiff", Kind::aiff, 16, 8000, 2, 2e-4f },
        { "aiff24-192k-mono.aif", Kind::aiff, 24, 192000, 1, 1e-4f },
        { "flac16-44k-mono.flac", Kind::flac, 16, 44100, 1, 2e-4f },
        { "flac24-192k-stereo.flac", Kind::flac, 24, 192000, 2, 1e-4f },
        { "flac16-48k-6ch.flac", Kind::flac, 16, 48000, 6, 2e-4f },
        { "ogg-48k-stereo.ogg", Kind::ogg, 16, 48000, 2, 0.03f },
        { "ogg-44k-mono.ogg", Kind::ogg, 16, 44100, 1, 0.03f },
        { "ogg-96k-6ch.ogg", Kind::ogg, 16, 96000, 6, 0.03f },
    };
    constexpr double kDevice = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder folder ("formats");
        const auto file = folder[c.name];
        const auto frames = int64_t (c.rate / 4);  // a quarter second
        ASSERT_TRUE (writeAudio (file, c.kind, c.rate, c.channels, c.bits, frames));

        auto session = makeSession();
        const auto report = session.load ({ file }, kDevice, true);
        ASSERT_TRUE (report.error.isEmpty()) << report.error;
        ASSERT_EQ (report.stemsLoaded, 1);
        // A file at the device rate keeps its length; others are converted and rounded down. A
        // quarter second at 96 kHz is 24000 frames, and 24000 / 2 gives 12000.
        const auto expectedFrames = c.rate == kDevice ? frames : int64_t (std::floor (double (frames) / (c.rate / kDevice)));
        EXPECT_EQ (report.lengthInSamples, expectedFrames);
        EXPECT_EQ (session.length, expectedFrames);
        EXPECT_EQ (report.sampleRate, kDevice);

        const auto& stem = *session.stems[0];
        EXPECT_EQ (stem.name, file.getFileNameWithoutExtension());
        EXPECT_EQ (stem.path, file.getFullPathName());
        // The session has no demo catalogue to compare with, so the stem carries no digest.
        EXPECT_TRUE (stem.digest.isEmpty());
        // Mono stays mono, and a file of six channels comes down to its first two.
        ASSERT_EQ (stem.samples.getNumChannels(), std::min (c.channels, 2));
        EXPECT_EQ (stem.samples.getNumSamples(), expectedFrames);
        // The tone depends on the channel number, so swapped or mixed-up channels fail here as
        // well as wrong samples.
        for (int ch = 0; ch < stem.samples.getNumChannels(); ++ch)
            EXPECT_LT (toneError (stem, ch, kDevice, ch), c.tolerance) << "channel " << ch;

        if (c.channels > 2)
        {
            EXPECT_EQ (report.warnings, juce::StringArray (juce::String (c.name) + ": " + juce::String (c.channels)
                                                            + " channels, using the first two"));
            // The stem is there, with a change: not among those left out.
            EXPECT_EQ (report.changed, report.warnings);
            EXPECT_TRUE (report.leftOut.isEmpty());
        }
        else
            EXPECT_TRUE (report.warnings.isEmpty()) << report.warnings.joinIntoString ("\n");
    }
}

// A file that cannot become a stem costs a warning, not the load. The cases cover limits on
// channels and rate, files without audio, unknown or broken data and a path where nothing exists.
TEST (StemSessionLoad, FilesThatGiveNoStemAreSkippedWithTheirNameAndWhy)
{
    TempFolder folder ("metadata");
    const struct
    {
        const char* name;
        // Creates the file and tells whether that worked. For missing.wav it writes nothing and
        // returns true, as the absence is the case itself.
        std::function<bool (const juce::File&)> write;
        const char* why;
    } cases[] = {
        { "wide.wav", [] (const juce::File& f) { return writeRawWav (f, 48000, 257, 100, 100); },
          "257 channels; Lumerand reads files of up to 256" },
        { "slow.wav", [] (const juce::File& f) { return writeRawWav (f, 7000, 1, 100, 100); },
          "its sample rate (7000 Hz) is outside the 8-192 kHz Lumerand plays" },
        { "fast.wav", [] (const juce::File& f) { return writeRawWav (f, 192001, 1, 100, 100); },
          "its sample rate (192001 Hz) is outside the 8-192 kHz Lumerand plays" },
        { "silent.wav", [] (const juce::File& f) { return writeRawWav (f, 48000, 2, 0, 0); }, "the file holds no audio" },
        { "empty.wav", [] (const juce::File& f) { return f.create().wasOk(); }, "the file is empty" },
        { "text.wav", [] (const juce::File& f) { return f.replaceWithText ("this is no audio file"); },
          "not an audio file (no WAV, AIFF or FLAC data)" },
        { "text.flac", [] (const juce::File& f) { return f.replaceWithText ("neither is this"); },
          "not an audio file (no WAV, AIFF or FLAC data)" },
        { "broken.wav", [] (const juce::File& f) { return f.replaceWithText ("RIFF and nothing more"); },
          "damaged or unsupported WAV data" },
        { "missing.wav", [] (const juce::File&) { return true; }, "the file does not exist" },
    };
    juce::Array<juce::File> files;
    for (const auto& c : cases)
    {
        ASSERT_TRUE (c.write (folder[c.name])) << c.name;
        files.add (folder[c.name]);
    }
    // One usable file comes last, to show that the load gets past the nine before it.
    ASSERT_TRUE (writeRawWav (folder["good.wav"], 48000, 1, 100, 100));
    files.add (folder["good.wav"]);

    auto session = makeSession();
    const auto report = session.load (files, 48000, false);
    EXPECT_TRUE (report.error.isEmpty());
    EXPECT_EQ (report.stemsLoaded, 1);
    ASSERT_EQ (report.warnings.size(), (int) std::size (cases)) << report.warnings.joinIntoString ("\n");
    // Warnings come in the order of the files, which the false passed to load keeps as given, so
    // they can be compared index by index.
    for (int i = 0; i < (int) std::size (cases); ++i)
        EXPECT_EQ (report.warnings[i], juce::String (cases[i].name) + ": " + cases[i].why);
    EXPECT_EQ (report.leftOut, report.warnings) << "every one of them got no stem";
    EXPECT_TRUE (report.changed.isEmpty());
}

// Every channel count the readers take loads with its first two channels: 64 PCM channels as well
// as the 6 of a surround file.
TEST (StemSessionLoad, AStemOfManyChannelsPlaysItsFirstTwo)
{
    TempFolder folder ("channels");
    juce::WavAudioFormat wav;
    for (const int channels : { 9, 64, 256 })
    {
        SCOPED_TRACE (channels);
        const auto file = folder["wide" + juce::String (channels) + ".wav"];
        {
            std::unique_ptr<juce::OutputStream> out (new juce::FileOutputStream (file));
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (out.get(), 48000, (unsigned int) channels, 16, {}, 0));
            ASSERT_NE (writer, nullptr);
            // Once the writer exists it owns the stream, so the unique_ptr lets go of it.
            // Releasing it before the check would leak the stream when no writer could be made.
            out.release();
            juce::AudioBuffer<float> audio (channels, 4800);
            // Channel 0 holds a constant 0.01, channel 1 0.02 and so on up to 0.5, then the levels
            // start again at channel 50. The two values checked below therefore tell the first two
            // channels apart from their neighbours.
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    audio.setSample (ch, i, 0.01f * (float) (ch % 50 + 1));
            // The block ends right after this, which destroys the writer and completes the file
            // before the session opens it.
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
        }
        auto session = makeSession();
        const auto report = session.load ({ file }, 48000, false);
        ASSERT_EQ (report.stemsLoaded, 1) << report.warnings.joinIntoString ("\n");
        EXPECT_EQ (report.changed, juce::StringArray (file.getFileName() + ": " + juce::String (channels) + " channels, using the first two"));
        const auto& samples = session.stems[0]->samples;
        ASSERT_EQ (samples.getNumChannels(), 2);
        EXPECT_NEAR (samples.getSample (0, 100), 0.01f, 1e-3f);
        EXPECT_NEAR (samples.getSample (1, 100), 0.02f, 1e-3f);
    }
}

// Both ends of the range are themselves accepted, and a tenth of a hertz beyond either is refused.
// A refusal is an error of the whole load, not a warning about one file.
TEST (StemSessionLoad, DeviceRateLimits)
{
    const double accepted[] = { 8000.0, 192000.0 };
    // NaN compares false with both limits, so a check that asks whether the rate is too low or too
    // high would let it through. It has to be refused like the others.
    const double refused[] = { 7999.9, 192000.1, 0.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity() };
    TempFolder folder ("rates");
    ASSERT_TRUE (writeRawWav (folder["a.wav"], 48000, 1, 480, 480));
    for (double rate : accepted)
    {
        auto session = makeSession();
        const auto report = session.load ({ folder["a.wav"] }, rate, false);
        EXPECT_TRUE (report.error.isEmpty()) << rate;
        EXPECT_EQ (report.stemsLoaded, 1) << rate;
        EXPECT_EQ (session.sampleRate, rate);
    }
    for (double rate : refused)
    {
        auto session = makeSession();
        const auto report = session.load ({ folder["a.wav"] }, rate, false);
        EXPECT_EQ (report.error, kRateError) << rate;
        EXPECT_EQ (report.stemsLoaded, 0);
        EXPECT_TRUE (session.stems.empty());
    }
}

// The limit is on the number of files handed over, and it is checked before the files themselves
// are looked at.
TEST (StemSessionLoad, SixtyFourFilesLoadAndSixtyFiveAreRefusedBeforeAnyIsOpened)
{
    TempFolder folder ("count");
    juce::Array<juce::File> files;
    for (int i = 0; i < 64; ++i)
    {
        files.add (folder["stem" + juce::String (i).paddedLeft ('0', 2) + ".wav"]);
        // The lengths run from 64 to 127 frames, so the session's length, 64 + 63, shows that the
        // last and longest stem was counted.
        ASSERT_TRUE (writeRawWav (files.getLast(), 48000, 1, 64 + i, 64 + i));
    }
    auto session = makeSession();
    auto report = session.load (files, 48000, true);
    EXPECT_TRUE (report.error.isEmpty());
    EXPECT_EQ (report.stemsLoaded, 64);
    EXPECT_EQ (session.length, 64 + 63);

    // The 65th entry does not even exist: a load that opened anything would warn about it.
    files.add (folder["missing.wav"]);
    // The same session is used again on purpose: the checks below need a song that is already
    // open.
    report = session.load (files, 48000, true);
    EXPECT_EQ (report.error, "This folder has 65 audio files. Lumerand supports up to 64 stems in one session.");
    EXPECT_TRUE (report.warnings.isEmpty());
    EXPECT_EQ (report.stemsLoaded, 0);
    // The refused load keeps the song that was open.
    EXPECT_EQ (session.stems.size(), 64u);
    EXPECT_EQ (session.length, 64 + 63);
}

// With true the load sorts the files and brings the stems to one length, here that of the
// converted 44.1 kHz file. The files are handed over in reverse to make the sorting visible.
TEST (StemSessionLoad, SortsByPathIgnoringCaseAndPadsToTheLongestStem)
{
    TempFolder folder ("order");
    ASSERT_TRUE (writeAudio (folder["b.wav"], Kind::wav, 48000, 2, 16, 3000));
    ASSERT_TRUE (writeAudio (folder["A.wav"], Kind::wav, 48000, 1, 16, 1000));
    ASSERT_TRUE (writeAudio (folder["c.wav"], Kind::wav, 44100, 1, 16, 4410));

    auto session = makeSession();
    const auto report = session.load ({ folder["c.wav"], folder["b.wav"], folder["A.wav"] }, 48000, true);
    ASSERT_EQ (report.stemsLoaded, 3);
    EXPECT_EQ (session.stems[0]->name, "A");
    EXPECT_EQ (session.stems[1]->name, "b");
    EXPECT_EQ (session.stems[2]->name, "c");
    EXPECT_EQ (session.length, 4800);  // floor(4410 / 0.91875)
    for (const auto& stem : session.stems)
        EXPECT_EQ (stem->samples.getNumSamples(), 4800) << stem->name;

    // The short mono stem keeps its content and is silent after it.
    const auto& a = session.stems[0]->samples;
    EXPECT_NEAR (a.getSample (0, 999), testTone (0, 48000, 999), 1e-4);
    // The 1000 frames of the stem plus these 3800 make up the padded 4800, so the whole tail is
    // checked. A default Range runs from 0 to 0, which means pure silence.
    EXPECT_EQ (a.findMinMax (0, 1000, 3800), juce::Range<float>());

    auto kept = makeSession();
    // With false the stems keep the order of the list, so c stays first.
    kept.load ({ folder["c.wav"], folder["b.wav"], folder["A.wav"] }, 48000, false);
    EXPECT_EQ (kept.stems[0]->name, "c");
}

// The load takes at most twelve minutes of a file, 8000 * 720 = 5,760,000 frames of the 6,240,000
// here. The cut is deliberately silent: neither an error nor a warning is expected.
TEST (StemSessionLoad, ALongFileIsCutToTwelveMinutesWithoutWarning)
{
    // 13 minutes at 8 kHz, most of it a hole in a sparse file.
    TempFolder folder ("long");
    constexpr int64_t kThirteenMinutes = 8000 * 60 * 13;
    ASSERT_TRUE (writeRawWav (folder["long.wav"], 8000, 1, kThirteenMinutes, kThirteenMinutes));
    auto session = makeSession();
    const auto report = session.load ({ folder["long.wav"] }, 8000, false);
    EXPECT_TRUE (report.error.isEmpty());
    EXPECT_TRUE (report.warnings.isEmpty());
    EXPECT_EQ (report.lengthInSamples, 8000 * 60 * 12);
}

// The length comes from what the file really holds, not from what its header says. The stem is
// kept, and the warning names both numbers.
TEST (StemSessionLoad, AHeaderClaimingMoreThanTheFileHoldsIsClampedWithAWarning)
{
    TempFolder folder ("claims");
    // 1000 frames present, the header claims a million.
    ASSERT_TRUE (writeRawWav (folder["short.wav"], 48000, 2, 1'000'000, 1000));
    auto session = makeSession();
    const auto report = session.load ({ folder["short.wav"] }, 48000, false);
    EXPECT_TRUE (report.error.isEmpty());
    EXPECT_EQ (report.stemsLoaded, 1);
    EXPECT_EQ (session.length, 1000);
    EXPECT_EQ (report.warnings,
               juce::StringArray ("short.wav: the file holds 1000 of the 1000000 samples its header announces; using those"));

    // AIFF's header works the same way: cut the data chunk of a real file short.
    ASSERT_TRUE (writeAudio (folder["cut.aiff"], Kind::aiff, 48000, 1, 16, 2000));
    juce::MemoryBlock bytes;
    folder["cut.aiff"].loadFileAsData (bytes);
    // The file holds 2000 mono samples of two bytes each. Taking 2000 bytes off the end leaves the
    // header claiming 2000 samples with 1000 present.
    ASSERT_TRUE (folder["cut.aiff"].replaceWithData (bytes.getData(), bytes.getSize() - 1000 * 2));
    // Loading into the same session replaces the WAV stem, so the length checked next is that of
    // the AIFF file.
    const auto aiff = session.load ({ folder["cut.aiff"] }, 48000, false);
    EXPECT_EQ (aiff.stemsLoaded, 1);
    EXPECT_EQ (session.length, 1000);
    EXPECT_EQ (aiff.warnings.size(), 1);
}

// The decoder pads a FLAC file that ends early with silence up to the length its header claims;
// the load must see how much really decodes, as it does for a WAV file.
TEST (StemSessionLoad, ACutOrLyingFlacFileLoadsWhatDecodesWithAWarning)
{
    TempFolder folder ("flac");
    constexpr int64_t kWritten = 48000;
    ASSERT_TRUE (writeAudio (folder["whole.flac"], Kind::flac, 48000, 1, 16, kWritten));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (folder["whole.flac"].loadFileAsData (bytes));

    // Half the bytes do not mean half the samples in a compressed file, so the test below only
    // bounds the length and then expects the warning to quote exactly what was loaded.
    ASSERT_TRUE (folder["cut.flac"].replaceWithData (bytes.getData(), bytes.getSize() / 2));
    ASSERT_TRUE (folder["tiny.flac"].replaceWithData (bytes.getData(), 100));
    // The 36-bit sample count of the stream info block, all ones.
    auto lying = bytes;
    auto* b = static_cast<uint8_t*> (lying.getData());
    // The low four bits of this byte are the top of the sample count; its high bits belong to
    // another field and are kept by the OR. With the four bytes that follow this makes 4 + 32 = 36
    // bits, a claim of 68,719,476,735 samples.
    b[21] |= 0x0F;
    for (int i = 22; i < 26; ++i)
        b[i] = 0xFF;
    ASSERT_TRUE (folder["lying.flac"].replaceWithData (lying.getData(), lying.getSize()));

    auto session = makeSession();
    const auto whole = session.load ({ folder["whole.flac"] }, 48000, false);
    EXPECT_EQ (whole.stemsLoaded, 1);
    EXPECT_TRUE (whole.warnings.isEmpty());
    EXPECT_EQ (session.length, kWritten);

    const auto cut = session.load ({ folder["cut.flac"] }, 48000, false);
    EXPECT_EQ (cut.stemsLoaded, 1);
    EXPECT_GT (session.length, 0);
    EXPECT_LT (session.length, kWritten);
    EXPECT_EQ (cut.warnings.joinIntoString ("|"), "cut.flac: the file holds " + juce::String (session.length) + " of the "
                                                      + juce::String (kWritten) + " samples its header announces; using those");
    // What was delivered is the start of the tone, not silence.
    EXPECT_GT (session.stems[0]->samples.getMagnitude (0, session.length - 100, 100), 0.1f);

    // The audio is complete and only the claim is wrong, so the full 48000 samples must load. The
    // check of the warning leaves out the announced number and compares the text on both sides of
    // it.
    const auto lie = session.load ({ folder["lying.flac"] }, 48000, false);
    EXPECT_EQ (lie.stemsLoaded, 1);
    EXPECT_EQ (session.length, kWritten);
    ASSERT_EQ (lie.warnings.size(), 1);
    EXPECT_TRUE (lie.warnings[0].startsWith ("lying.flac: the file holds 48000 of the ")) << lie.warnings[0];
    EXPECT_TRUE (lie.warnings[0].endsWith (" samples its header announces; using those")) << lie.warnings[0];

    // Too little is left of the short file to give a stem, so it must be passed over while the
    // intact file after it still loads.
    const auto tiny = session.load ({ folder["tiny.flac"], folder["whole.flac"] }, 48000, false);
    EXPECT_EQ (tiny.stemsLoaded, 1);
    EXPECT_EQ (session.length, kWritten);
    ASSERT_FALSE (tiny.warnings.isEmpty());
    EXPECT_TRUE (tiny.warnings[0].startsWith ("tiny.flac: ")) << tiny.warnings[0];
}

// Only regular files (and links to them) are opened: opening a pipe named like a stem waits for a
// writer that never comes.
TEST (StemSessionLoad, APipeNamedLikeAStemIsSkippedAndALinkToAFileLoads)
{
    TempFolder folder ("special");
    ASSERT_TRUE (writeAudio (folder["good.wav"], Kind::wav, 48000, 1, 16, 1000));
    ASSERT_EQ (::mkfifo (folder["x.wav"].getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (folder["good.wav"].createSymbolicLink (folder["link.wav"], true));

    auto session = makeSession();
    // A blocked open would hold the thread that makes it, so the load runs on another one and this
    // thread can give up after 30 seconds.
    auto loading = std::async (std::launch::async, [&] {
        return session.load ({ folder["x.wav"], folder["link.wav"], folder["good.wav"] }, 48000, false);
    });
    if (loading.wait_for (std::chrono::seconds (30)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the load waits on the pipe";
        // A writer lets the blocked open go on, so the test can end.
        const int fd = ::open (folder["x.wav"].getFullPathName().toRawUTF8(), O_WRONLY);
        if (fd >= 0)
            ::close (fd);
    }
    const auto report = loading.get();
    // The link and the file it points to count as two stems, though the audio is the same.
    EXPECT_EQ (report.stemsLoaded, 2);
    EXPECT_EQ (report.warnings.joinIntoString ("|"), "x.wav: not a regular file; skipped");
}

// The folder is listed, then each file is read by name: a pipe put in a stem's place by a rename
// at any moment of that must neither hold the load nor slip into it unnamed.
TEST (StemSessionLoad, AStemSwappedForAPipeDuringTheLoadNeverHoldsItAndIsNamed)
{
    using Step = StemSession::LoadStep;
    const juce::String changed = "b.wav: the file changed while Lumerand was opening the folder.";
    // The moment of the swap decides the outcome. Before the load the pipe is one more file to
    // skip, and two stems remain; once the header has been read the folder is no longer what was
    // opened, and the load fails without stems.
    const struct
    {
        const char* when;
        std::optional<Step> step;  ///< none: after the listing, before the load
        juce::String error, warnings;
        int stems;
    } cases[] = {
        { "after the folder was listed", std::nullopt, {}, "b.wav: not a regular file; skipped", 2 },
        { "after its header was read", Step::headersRead, changed, {}, 0 },
        { "while the samples are read", Step::pieceRead, changed, {}, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.when);
        TempFolder folder ("swapped");
        for (const auto* name : { "a.wav", "b.wav", "c.wav" })
            ASSERT_TRUE (writeAudio (folder[name], Kind::wav, 48000, 1, 16, 100000));
        // The list is taken while b.wav is still a regular file, so it keeps that name when a pipe
        // lies there later.
        const auto list = stemFilesIn (folder.dir);
        ASSERT_EQ (list.size(), 3);
        // Both paths are in one folder, so rename puts the pipe in the stem's place in a single
        // step and there is no moment without a b.wav.
        const auto pipe = folder["pipe"].getFullPathName(), stem = folder["b.wav"].getFullPathName();
        ASSERT_EQ (::mkfifo (pipe.toRawUTF8(), 0600), 0);
        // The step callback can come many times and from several workers. The exchange lets the
        // first call through alone; a second rename would fail, as the pipe has already been
        // moved.
        std::atomic<bool> swapped { false };
        const auto swap = [&]
        {
            if (! swapped.exchange (true))
            {
                EXPECT_EQ (::rename (pipe.toRawUTF8(), stem.toRawUTF8()), 0);
            }
        };
        StemSession::LoadControl control;
        // Without a step the swap happens right here, after the listing and before read starts.
        if (c.step)
            control.onStep = [&] (Step step) { if (step == *c.step) swap(); };
        else
            swap();

        auto session = makeSession();
        StemSession::Song song;
        // The call to read fills the separate song object and reports on it, which lets the test
        // look at the outcome without putting the song into the session.
        auto loading = std::async (std::launch::async, [&] { return session.read (list, 48000, true, song, &control); });
        if (loading.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the load waits on the pipe";
            // A writer lets the blocked open go on, so the test can end.
            const int fd = ::open (stem.toRawUTF8(), O_WRONLY);
            if (fd >= 0)
                ::close (fd);
        }
        const auto report = loading.get();
        EXPECT_TRUE (swapped);
        EXPECT_EQ (report.error, c.error);
        EXPECT_EQ (report.warnings.joinIntoString ("|"), c.warnings);
        EXPECT_EQ (report.stemsLoaded, c.stems);
        EXPECT_EQ ((int) song.stems.size(), c.stems);
    }
}

// A stem cut short before the load is loaded at the length it holds, with the count said; cut
// while the load reads it, what was read is no longer the file, and the load fails naming it
// (the open song stays) rather than play silence where the cut was.
TEST (StemSessionLoad, AStemCutShortWhileItIsReadFailsTheLoadWithItsName)
{
    const struct
    {
        const char* name;
        Kind kind;
    } cases[] = { { "cut.wav", Kind::wav }, { "cut.aiff", Kind::aiff }, { "cut.flac", Kind::flac } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder folder ("cut-while-read");
        // Four pieces of reading on one thread: the cut lands after the first.
        ASSERT_TRUE (writeAudio (folder[c.name], c.kind, 48000, 2, 16, 4 * 65536));
        ASSERT_TRUE (writeAudio (folder["whole.wav"], Kind::wav, 48000, 1, 16, 1000));
        const auto file = folder[c.name];
        StemSession::LoadControl control;
        std::atomic<int> pieces { 0 };
        control.onStep = [&] (StemSession::LoadStep step)
        {
            // The counter moves on pieceRead steps alone, because && skips the increment for other
            // steps. The file is therefore cut once, after the first piece.
            if (step == StemSession::LoadStep::pieceRead && pieces++ == 0)
            {
                // A third of an uncompressed file holds about 87000 frames. That covers the first
                // piece of 65536, already read, and breaks off inside the second.
                EXPECT_EQ (::truncate (file.getFullPathName().toRawUTF8(), file.getSize() / 3), 0);
            }
        };
        auto session = makeSession();
        // One worker makes the pieces follow one another; with more, later pieces might be read
        // before the cut.
        session.workThreads = 1;
        StemSession::Song song;
        const auto report = session.read ({ folder["whole.wav"], file }, 48000, true, song, &control);
        EXPECT_EQ (report.error, juce::String (c.name) + ": the file changed while Lumerand was opening the folder.");
        EXPECT_EQ (report.stemsLoaded, 0);
        // The intact whole.wav is not handed over either: a failed read gives no partial song.
        EXPECT_TRUE (song.stems.empty());
    }
}

// A stem needs at least one frame after conversion. From 192 kHz to 8 kHz the ratio is 24, so ten
// frames come to 10 / 24, rounded down to none.
TEST (StemSessionLoad, ATooShortFileForTheDeviceRateIsSkippedAndTheLoadGoesOn)
{
    TempFolder folder ("tiny");
    ASSERT_TRUE (writeRawWav (folder["tiny.wav"], 192000, 1, 10, 10));  // 10 / 24 rounds to no sample
    ASSERT_TRUE (writeRawWav (folder["fine.wav"], 8000, 1, 800, 800));
    auto session = makeSession();
    const auto report = session.load ({ folder["tiny.wav"], folder["fine.wav"] }, 8000, false);
    EXPECT_TRUE (report.error.isEmpty());
    EXPECT_EQ (report.warnings, juce::StringArray ("tiny.wav: resampled length is outside the supported range."));
    EXPECT_EQ (report.stemsLoaded, 1);
    EXPECT_EQ (session.stems[0]->name, "fine");
}

TEST (StemSessionLoad, HugeClaimedLengthsReachEveryBudgetWithoutAllocatingThem)
{
    // Sparse files: the claimed audio is "present" as a hole, so nothing is clamped, and the
    // budgets alone must stop the load before any buffer is made.
    struct Case
    {
        const char* what;
        std::vector<std::tuple<double, int, int64_t>> files;  // rate, channels, frames
        const char* error;
    };
    // Samples take four bytes as floats. Twelve stereo minutes need 138,240,000 * 2 * 4 =
    // 1,105,920,000 bytes, above 1 GB (1,073,741,824). Three mono files of 400,000,000 bytes pass
    // it together. One mono file of 552,960,000 bytes fits alone but not twice, decoded and as a
    // stem. For padding, 400 MB and a short stereo file fit until three channels of 100,000,000
    // frames are needed.
    const Case cases[] = {
        { "one stereo file of 12 minutes at 192 kHz", { { 192000, 2, 138'240'000 } },
          "The decoded stems exceed Lumerand's 1 GB session memory budget. Open fewer or shorter stems." },
        { "running total of several files", { { 192000, 1, 100'000'000 }, { 192000, 1, 100'000'000 }, { 192000, 1, 100'000'000 } },
          "The decoded stems exceed Lumerand's 1 GB session memory budget. Open fewer or shorter stems." },
        { "decoding plus stems", { { 192000, 1, 138'240'000 } },
          "The decoded and resampled stems exceed Lumerand's 1 GB working-memory budget. Open fewer or shorter stems." },
        { "padding", { { 192000, 1, 100'000'000 }, { 192000, 2, 192'000 } },
          "Padding the stems to one timeline would exceed Lumerand's 1 GB session memory budget. Open fewer or shorter stems." },
    };
    // Taken before the first case, so that the difference at the end covers the whole loop.
    const auto before = peakResidentKb();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder folder ("budget");
        juce::Array<juce::File> files;
        for (const auto& [rate, channels, frames] : c.files)
        {
            files.add (folder["f" + juce::String (files.size()) + ".wav"]);
            ASSERT_TRUE (writeRawWav (files.getLast(), rate, channels, frames, frames));
        }
        auto session = makeSession();
        // The device rate equals the files' rate, so the frame counts in the table go into the
        // budgets unchanged.
        const auto report = session.load (files, 192000, false);
        EXPECT_EQ (report.error, c.error);
        EXPECT_TRUE (report.warnings.isEmpty());
        EXPECT_EQ (report.stemsLoaded, 0);
        EXPECT_TRUE (session.stems.empty());
    }
    // Any of these buffers would have taken hundreds of megabytes.
    EXPECT_LT (peakResidentKb() - before, size_t (64 * 1024));
}

// The processors learn their stem's name and colour from the load. A stem whose name gives a role
// keeps the default colour, and the spare hues go to the rest.
TEST (StemSessionLoad, TrackPropertiesNameEveryStemAndColourOnlyTheUnguessed)
{
    // The test rests on how these names are guessed. If the guessing changes, these lines fail
    // first and point to the names, not to the colours.
    ASSERT_NE (lumerand::stage::guessRole ("Lead Vocal").role, "other");
    ASSERT_EQ (lumerand::stage::guessRole ("Qzx").role, "other");
    ASSERT_EQ (lumerand::stage::guessRole ("Wvk").role, "other");

    TempFolder folder ("colours");
    for (auto name : { "Lead Vocal.wav", "Qzx.wav", "Wvk.wav" })
        ASSERT_TRUE (writeRawWav (folder[name], 48000, 1, 100, 100));
    auto session = makeSession();
    session.load ({ folder["Lead Vocal.wav"], folder["Qzx.wav"], folder["Wvk.wav"] }, 48000, false);
    ASSERT_EQ (session.stems.size(), 3u);
    EXPECT_EQ (passThrough (session, 0).track.name, "Lead Vocal");
    EXPECT_EQ (passThrough (session, 0).track.colour, juce::Colour());
    EXPECT_EQ (passThrough (session, 1).track.name, "Qzx");
    // The hues are counted over the stems without a role, not over the whole list: Qzx is stem 1
    // and gets hue 0, Wvk is stem 2 and gets hue 1.
    EXPECT_EQ (passThrough (session, 1).track.colour, lumerand::stage::spareHue (0));
    EXPECT_EQ (passThrough (session, 2).track.colour, lumerand::stage::spareHue (1));
    EXPECT_NE (lumerand::stage::spareHue (0), lumerand::stage::spareHue (1));
}

// How the work is divided must not change a single sample. The results are compared for equality
// without a tolerance, so sums added in a different order would show.
TEST (StemSessionLoad, ConversionGivesTheSameSamplesWhateverTheWorkerCount)
{
    constexpr int kIn = 150000, kChannels = 7;  // long enough for a channel to be split
    std::vector<std::vector<float>> inputs (kChannels, std::vector<float> (kIn));
    juce::Random random (42);
    for (auto& channel : inputs)
        for (auto& s : channel)
            s = random.nextFloat() * 2.0f - 1.0f;

    // Converts the seven channels as one list of jobs with the given number of processors and
    // returns the outputs.
    auto convert = [&] (int processors)
    {
        std::vector<std::vector<float>> outputs (kChannels);
        std::vector<StemSession::ResampleJob> jobs;
        for (int ch = 0; ch < kChannels; ++ch)
        {
            // Channels 0 and 1, 2 and 3, 4 and 5 pair up as a stem's would; 6 converts alone.
            const double ratio = (ch / 2) % 2 == 0 ? 44100.0 / 48000.0 : 96000.0 / 48000.0;
            // Sized before its address goes into the job, since a later resize could move the
            // data. The lengths are 163265 frames at the first ratio and 75000 at the second.
            outputs[size_t (ch)].resize (size_t (std::floor (kIn / ratio)));
            jobs.push_back ({ inputs[size_t (ch)].data(), kIn, outputs[size_t (ch)].data(), int (outputs[size_t (ch)].size()), ratio });
        }
        StemSession::runResampleJobs (jobs, processors);
        return outputs;
    };
    const auto alone = convert (1);
    for (int processors : { 2, 3, 4, 16 })
        EXPECT_EQ (convert (processors), alone) << processors << " processors";
    // A channel converted beside its pair is the one converted on its own.
    for (int ch : { 1, 6 })
    {
        std::vector<float> single (alone[size_t (ch)].size());
        const double ratio = (ch / 2) % 2 == 0 ? 44100.0 / 48000.0 : 96000.0 / 48000.0;
        StemSession::resample (inputs[size_t (ch)].data(), kIn, single.data(), int (single.size()), ratio);
        EXPECT_EQ (single, alone[size_t (ch)]) << "channel " << ch;
    }
}

// Recognition goes by the content digests of the whole set. The folder and the order do not
// matter, while an added file or changed content makes it an ordinary song.
TEST (StemSessionLoad, TheDemoSongIsRecognisedByItsFilesWhereverTheyLie)
{
    const auto catalogue = DemoCatalogue::fromCompiled (true);
    ASSERT_EQ (catalogue.stems.size(), 4u);
    TempFolder folder ("demo");
    auto files = copyDemo (catalogue, folder);
    ASSERT_EQ (files.size(), 4);

    auto session = makeSession (catalogue);
    auto report = session.load (files, 48000, false);
    ASSERT_TRUE (report.error.isEmpty()) << report.error;
    EXPECT_EQ (report.stemsLoaded, 4);
    EXPECT_TRUE (session.demoSession);
    // The files were loaded in catalogue order without sorting, so stem i belongs to catalogue
    // entry i.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (session.stems[i]->digest, catalogue.stems[i].digest);

    // Any order will do.
    juce::Array<juce::File> reversed;
    for (int i = files.size(); --i >= 0;)
        reversed.add (files[i]);
    session.load (reversed, 48000, false);
    EXPECT_TRUE (session.demoSession);

    // A fifth file makes it another song.
    ASSERT_TRUE (writeRawWav (folder["Extra.wav"], 48000, 1, 100, 100));
    auto withExtra = files;
    withExtra.add (folder["Extra.wav"]);
    report = session.load (withExtra, 48000, false);
    EXPECT_EQ (report.stemsLoaded, 5);
    EXPECT_FALSE (session.demoSession);

    // So does one flipped byte inside the audio (same size, other content).
    const auto beat = folder["Beat.flac"];
    juce::MemoryBlock bytes;
    ASSERT_TRUE (beat.loadFileAsData (bytes));
    // Flipping one bit keeps the file size, so a check by name and size would still take the file
    // for the original; the digest has to notice it.
    static_cast<uint8_t*> (bytes.getData())[bytes.getSize() / 2] ^= 0x01;
    ASSERT_TRUE (beat.replaceWithData (bytes.getData(), bytes.getSize()));
    session.load (files, 48000, false);
    EXPECT_FALSE (session.demoSession);

    // Without the demo enabled nothing is recognised.
    auto plain = makeSession();
    plain.load (reversed, 48000, false);
    EXPECT_FALSE (plain.demoSession);
}

// A load on one thread sets the standard, and loads on 2, 5 and 16 must give the same report, stem
// order, colours and bits. Warnings are included because workers may finish in another order than
// the files were given.
TEST (StemSessionLoad, EveryThreadCountLoadsTheSameStemsAndReport)
{
    // The demo's files (read whole for their digests), files to convert and to keep, files read
    // in several pieces and files decoded whole and converted in several, a file with more
    // channels, a stem with no guessed role and two files that are skipped.
    const auto catalogue = DemoCatalogue::fromCompiled (true);
    TempFolder folder ("threads");
    auto files = copyDemo (catalogue, folder);
    ASSERT_EQ (files.size(), 4);
    ASSERT_TRUE (writeAudio (folder["pad 44k.wav"], Kind::wav, 44100, 2, 24, 150000));
    ASSERT_TRUE (writeAudio (folder["six.flac"], Kind::flac, 96000, 6, 16, 20000));
    ASSERT_TRUE (writeAudio (folder["keys.aiff"], Kind::aiff, 48000, 1, 16, 140001));
    ASSERT_TRUE (writeAudio (folder["strings 44k.flac"], Kind::flac, 44100, 2, 16, 150000));
    ASSERT_TRUE (writeAudio (folder["choir 44k.ogg"], Kind::ogg, 44100, 2, 16, 150000));
    ASSERT_TRUE (writeRawWav (folder["empty.wav"], 48000, 2, 0, 0));
    ASSERT_EQ (mkfifo (folder["pipe.wav"].getFullPathName().toRawUTF8(), 0600), 0);
    for (const auto* name :
         { "pad 44k.wav", "empty.wav", "six.flac", "pipe.wav", "keys.aiff", "strings 44k.flac", "choir 44k.ogg" })
        files.add (folder[name]);

    auto loadOn = [&] (int threads, StemSession& session)
    {
        session.workThreads = threads;
        return session.load (files, 48000, true);
    };
    auto serial = makeSession (catalogue);
    const auto expected = loadOn (1, serial);
    ASSERT_TRUE (expected.error.isEmpty()) << expected.error;
    // Four demo files and five others load; empty.wav and pipe.wav do not. The three warnings are
    // for those two and for the six-channel file, which loads with its first two channels.
    ASSERT_EQ (expected.stemsLoaded, 9);
    ASSERT_EQ (expected.warnings.size(), 3) << expected.warnings.joinIntoString ("\n");

    for (int threads : { 2, 5, 16 })
    {
        SCOPED_TRACE (juce::String (threads) + " threads");
        auto session = makeSession (catalogue);
        const auto report = loadOn (threads, session);
        EXPECT_EQ (report.error, expected.error);
        EXPECT_EQ (report.warnings, expected.warnings);
        EXPECT_EQ (report.stemsLoaded, expected.stemsLoaded);
        EXPECT_EQ (report.lengthInSamples, expected.lengthInSamples);
        EXPECT_EQ (session.demoSession, serial.demoSession);
        ASSERT_EQ (session.stems.size(), serial.stems.size());
        for (size_t i = 0; i < session.stems.size(); ++i)
        {
            const auto& a = *session.stems[i];
            const auto& b = *serial.stems[i];
            SCOPED_TRACE (b.name);
            EXPECT_EQ (a.name, b.name);
            EXPECT_EQ (a.digest, b.digest);
            // Spare colours are handed out by counting stems without a role, so the colour would
            // differ if that count followed the order in which workers finish.
            EXPECT_EQ (passThrough (session, i).track.colour, passThrough (serial, i).track.colour);
            ASSERT_EQ (a.samples.getNumChannels(), b.samples.getNumChannels());
            ASSERT_EQ (a.samples.getNumSamples(), b.samples.getNumSamples());
            for (int ch = 0; ch < a.samples.getNumChannels(); ++ch)
                EXPECT_EQ (std::memcmp (a.samples.getReadPointer (ch), b.samples.getReadPointer (ch),
                                        sizeof (float) * size_t (a.samples.getNumSamples())),
                           0)
                    << "channel " << ch;
        }
    }
}

// The expected samples are made here without the session's splitting: one reader decodes the file
// from start to end, and one call converts each channel. The session then loads the same file with
// three workers.
TEST (StemSessionLoad, AStemSplitOverWorkersHasTheSamplesOfItsFileDecodedAndConvertedWhole)
{
    // Long enough to make several pieces at every rate: read in pieces (the uncompressed formats),
    // or decoded from the start and converted in pieces.
    const FileCase cases[] = {
        { "wav 44k.wav", Kind::wav, 16, 44100, 2 },   { "wav 48k.wav", Kind::wav, 24, 48000, 2 },
        { "aiff 96k.aiff", Kind::aiff, 24, 96000, 1 }, { "flac 44k.flac", Kind::flac, 16, 44100, 2 },
        { "ogg 44k.ogg", Kind::ogg, 16, 44100, 2 },   { "ogg 48k.ogg", Kind::ogg, 16, 48000, 1 },
    };
    constexpr double kDevice = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder folder ("pieces");
        const auto file = folder[c.name];
        // At 3.1 seconds each file gives about 148800 frames at 48 kHz, more than two pieces of
        // 65536. The assertion further down guards that, as a shorter file would not test the
        // seams.
        ASSERT_TRUE (writeAudio (file, c.kind, c.rate, c.channels, c.bits, int64_t (c.rate * 3.1)));

        juce::AudioFormatManager formats;
        // The formats are registered by the session's own function, so the file is decoded here by
        // the same kinds of reader as in the load.
        StemSession::registerFormats (formats);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr);
        const int frames = (int) reader->lengthInSamples;
        juce::AudioBuffer<float> decoded (c.channels, frames);
        ASSERT_TRUE (reader->read (&decoded, 0, frames, 0, true, true));

        auto session = makeSession();
        session.workThreads = 3;
        const auto report = session.load ({ file }, kDevice, false);
        ASSERT_TRUE (report.error.isEmpty()) << report.error;
        ASSERT_EQ (report.stemsLoaded, 1);
        const auto& samples = session.stems[0]->samples;
        const double ratio = c.rate / kDevice;
        const int outFrames = c.rate == kDevice ? frames : int (std::floor (frames / ratio));
        ASSERT_EQ (samples.getNumSamples(), outFrames);
        ASSERT_GT (outFrames, 2 * 65536);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            std::vector<float> expected (decoded.getReadPointer (ch), decoded.getReadPointer (ch) + frames);
            // At the device rate the decoded samples are the expected ones as they stand;
            // otherwise they are replaced by the converted ones.
            if (c.rate != kDevice)
            {
                expected.resize (size_t (outFrames));
                StemSession::resample (decoded.getReadPointer (ch), frames, expected.data(), outFrames, ratio);
            }
            EXPECT_EQ (std::memcmp (samples.getReadPointer (ch), expected.data(), expected.size() * sizeof (float)), 0)
                << "channel " << ch;
        }
    }
}

// Clearing ends the song but not the user's settings: stems, length, position and a pending seek
// go, while playing, the loop points and the block size stay for the next song.
TEST (StemSessionLoad, ClearReleasesEveryProcessorAndKeepsTheTransportSettings)
{
    TempFolder folder ("clear");
    ASSERT_TRUE (writeRawWav (folder["a.wav"], 48000, 1, 1000, 1000));
    auto session = makeSession();
    session.load ({ folder["a.wav"] }, 48000, false);
    session.prepare (48000, 256);
    session.playing = true;
    session.loopStart = 10;
    session.loopEnd = 500;
    session.position = 300;
    session.pendingSeek = 20;

    auto& p = passThrough (session, 0);
    EXPECT_EQ (p.getPlayHead(), &session.head);
    // The processor is gone once clear returns, so what it looked like at the end is copied into
    // these locals. The -1 tells a processor that was never destroyed from one destroyed without a
    // release.
    int releases = -1;
    bool detached = false;
    // Called as the processor is destroyed. It must by then have been released once and have lost
    // its play head, which points into the session.
    p.onDestroy = [&] (PassThroughProcessor& gone)
    {
        releases = gone.releases;
        detached = gone.getPlayHead() == nullptr;
    };

    session.clear();
    EXPECT_EQ (releases, 1);
    EXPECT_TRUE (detached);
    EXPECT_TRUE (session.stems.empty());
    EXPECT_EQ (session.length, 0);
    EXPECT_EQ (session.position.load(), 0);
    // The pending seek of 20 belonged to the old song; clear puts it back to -1 so that it cannot
    // act on the next one.
    EXPECT_EQ (session.pendingSeek.load(), -1);
    EXPECT_TRUE (session.playing.load());
    EXPECT_EQ (session.loopStart.load(), 10);
    EXPECT_EQ (session.loopEnd.load(), 500);
    EXPECT_EQ (session.blockSize, 256);
}

// Machines of one to four processors are imitated by narrowing the thread's CPU affinity, which
// threadsFor has to respect. From three processors on one is left free: three give 2 threads and
// four give 3.
TEST (StemSessionLoad, ThreadsLeaveOneProcessorToTheSystemOnlyWhenThereAreThreeOrMore)
{
    // The original set is kept for two uses: to pick processors that this process may really use,
    // whose numbers need not start at 0 or be consecutive, and to restore it at the end.
    cpu_set_t all;
    ASSERT_EQ (sched_getaffinity (0, sizeof (all), &all), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET (c, &all))
            cpus.push_back (c);
    struct Case
    {
        int processors, expected;
    };
    // On two processors one thread would leave half the machine idle through a whole load.
    for (const Case c : { Case { 1, 1 }, Case { 2, 2 }, Case { 3, 2 }, Case { 4, 3 } })
    {
        // A machine with fewer processors cannot imitate a larger one, so those cases are passed
        // over.
        if (c.processors > (int) cpus.size())
            continue;
        cpu_set_t some;
        CPU_ZERO (&some);
        for (int i = 0; i < c.processors; ++i)
            CPU_SET (cpus[size_t (i)], &some);
        ASSERT_EQ (sched_setaffinity (0, sizeof (some), &some), 0);
        auto session = makeSession();
        EXPECT_EQ (session.threadsFor (1000), c.expected) << c.processors << " processors";
        // A single piece of work needs one thread, however many processors there are.
        EXPECT_EQ (session.threadsFor (1), 1);
        // An explicit number replaces the one worked out from the processors, which lets the other
        // tests fix their thread count.
        session.workThreads = 5;
        EXPECT_EQ (session.threadsFor (1000), 5) << "asked for, whatever the machine";
    }
    // Without this the tests that follow in the same process would stay confined to the few
    // processors of the last case.
    ASSERT_EQ (sched_setaffinity (0, sizeof (all), &all), 0);
}
