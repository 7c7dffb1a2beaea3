#include "StemTestSupport.h"

#include "player/MixExport.h"
#include "player/PlayerInstance.h"
#include "player/StemPlacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/resource.h>

using namespace lumerand::player;
using namespace lumerand::test;

namespace
{
constexpr double kRate = 44100.0;
constexpr int64_t kFrames = 30000;  // not a multiple of the render block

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
    song.session.loopStart = 1000;
    song.session.loopEnd = 2000;
    song.session.position = 1500;

    const auto target = exportTarget (song.folder["mix.aiff"]);
    EXPECT_EQ (target.getFileName(), "mix.wav");
    EXPECT_EQ (exportTarget (song.folder["mix"]).getFileName(), "mix.wav");
    song.session.workThreads = 2;
    ASSERT_EQ (exportMix (song.session, target), "");

    // Each processor saw the song in blocks of 512 from its start, on its own thread's play head.
    static_assert ((kFrames + kExportBlock - 1) / kExportBlock <= PassThroughProcessor::kMaxCalls);
    for (size_t s = 0; s < 2; ++s)
    {
        const auto& p = passThrough (song.session, s);
        ASSERT_EQ (p.numCalls, (kFrames + kExportBlock - 1) / kExportBlock);
        for (int k = 0; k < p.numCalls; ++k)
        {
            const auto& call = p.calls[size_t (k)];
            EXPECT_EQ (call.position, int64_t (k) * kExportBlock) << "stem " << s << " block " << k;
            EXPECT_TRUE (call.playing);
            EXPECT_EQ (call.numSamples, std::min<int64_t> (kExportBlock, kFrames - int64_t (k) * kExportBlock));
        }
        EXPECT_EQ (p.getPlayHead(), &song.session.head) << "back on the session's play head";
    }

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
    const float step = 1.0f / float (1 << 23);
    for (int i = 0; i < kFrames; ++i)
    {
        // Pass-through stems: the mix is the plain sum, the left side with the mono stem.
        ASSERT_EQ (expected.getSample (0, i), a.getSample (0, i) + b.getSample (0, i));
        ASSERT_EQ (expected.getSample (1, i), a.getSample (1, i));
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_NEAR (written.getSample (ch, i), juce::jlimit (-1.0f, 1.0f, expected.getSample (ch, i)), step) << i;
    }
    EXPECT_EQ (filesIn (song.folder.dir), 3) << "no temporary file is left behind";
}

TEST (MixExport, AnOldFileIsReplacedWhole)
{
    Song song;
    const auto target = song.folder["old.wav"];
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
    EXPECT_EQ (exportMix (song.session, missing), "the folder " + missing.getParentDirectory().getFullPathName() + " does not exist");

    // A full disk, as the process's file size limit: the writes fail part way.
    const auto target = song.folder["keep.wav"];
    ASSERT_TRUE (target.replaceWithText ("the previous mix"));
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit old {};
    getrlimit (RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);
    const auto error = exportMix (song.session, target);
    setrlimit (RLIMIT_FSIZE, &old);
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_EQ (error, "write failed (File too large)");
    EXPECT_EQ (target.loadFileAsString(), "the previous mix");
    EXPECT_EQ (filesIn (song.folder.dir), 3) << "the temporary file is removed";
}

namespace
{
constexpr int kNoTmpfs = 77;
constexpr off_t kPage = 4096;

/** Fills the file system under `dir` to the last page, then frees `pages` pages again. */
bool leaveFreePages (const juce::File& filler, off_t pages)
{
    const int fd = ::open (filler.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    static char chunk[1 << 16];
    off_t written = 0;
    for (size_t bytes = sizeof chunk; bytes > 0;)
    {
        const auto n = ::write (fd, chunk, bytes);
        if (n > 0)
            written += n;
        else if (errno == ENOSPC)
            bytes /= 2;
        else
            break;
    }
    const bool ok = errno == ENOSPC && ::ftruncate (fd, std::max<off_t> (0, written - pages * kPage)) == 0;
    ::close (fd);
    return ok;
}

/** Runs in a child with its own mount namespace: a small tmpfs over `dir`, free space ending at
    page `p` of the file's last 32 KB for several `p`. Returns 0, kNoTmpfs, or the failing step. */
int exportOntoAFullDisk (const juce::AudioBuffer<float>& mix, const juce::File& dir, juce::int64 fileBytes)
{
    if (::unshare (CLONE_NEWNS) != 0 || ::mount ("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount ("tmpfs", dir.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=1m") != 0)
        return kNoTmpfs;
    const auto target = dir.getChildFile ("keep.wav");
    const auto filler = dir.getChildFile ("filler");
    if (! target.replaceWithText ("the previous mix"))
        return 1;
    const off_t filePages = (off_t) ((fileBytes + kPage - 1) / kPage);
    for (off_t missing = 1; missing <= 8; ++missing)
    {
        if (! leaveFreePages (filler, filePages - missing))
            return 2;
        if (writeMix (mix, kRate, target) != "no space left on the device")
            return 10 + (int) missing;
        if (target.loadFileAsString() != "the previous mix" || filesIn (dir) != 2)
            return 20 + (int) missing;
        filler.deleteFile();
    }
    // With room for it the file is written whole.
    if (writeMix (mix, kRate, target) != "" || target.getSize() != fileBytes)
        return 3;
    return 0;
}
} // namespace

// A disk that fills while the last buffer is written: the framework's file stream passed over
// the short write (success with a cut file); the export must fail and say why.
TEST (MixExport, ADiskThatFillsInTheLastBufferFailsTheExportAndKeepsTheOldFile)
{
    Song song;
    juce::AudioBuffer<float> mix;
    renderMix (song.session, mix);
    const auto whole = song.folder["whole.wav"];
    ASSERT_EQ (writeMix (mix, kRate, whole), "");
    const auto fileBytes = whole.getSize();
    ASSERT_GT (fileBytes, 8 * 4096);

    const auto dir = song.folder["small disk"];
    ASSERT_TRUE (dir.createDirectory());
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit (exportOntoAFullDisk (mix, dir, fileBytes));
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    if (WEXITSTATUS (status) == kNoTmpfs)
        GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here";
    EXPECT_EQ (WEXITSTATUS (status), 0)
        << "10+n: not reported as a full disk with n pages missing; 20+n: old file damaged";
}

TEST (MixExport, AFolderNamedLikeTheTargetIsNeverReplaced)
{
    Song song;
    const auto target = song.folder["mix.wav"];
    ASSERT_TRUE (target.createDirectory());
    EXPECT_EQ (exportMix (song.session, target), target.getFullPathName() + " is a folder; give a file name for the mix");
    EXPECT_TRUE (target.isDirectory());
}

namespace
{
/** The ids of a RIFF file's top-level chunks, in order; empty when it is no RIFF WAVE file. */
std::vector<std::string> chunksOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() < 12 || std::memcmp (bytes.getData(), "RIFF", 4) != 0
        || std::memcmp (static_cast<const char*> (bytes.getData()) + 8, "WAVE", 4) != 0)
        return {};
    std::vector<std::string> ids;
    const auto* data = static_cast<const char*> (bytes.getData());
    for (size_t at = 12; at + 8 <= bytes.getSize();)
    {
        ids.emplace_back (data + at, 4);
        const auto size = juce::ByteOrder::littleEndianInt (data + at + 4);
        at += 8 + size + (size & 1);
    }
    return ids;
}
} // namespace

// The export carries its mark and nothing a sampler would read as a root note or a loop; a mix
// written before, with the framework's chunks around the same mark, is still known as one.
TEST (MixExport, TheFileCarriesTheMarkAndNoOtherChunk)
{
    Song song;
    const auto target = song.folder["mix.wav"];
    ASSERT_EQ (exportMix (song.session, target), "");
    EXPECT_EQ (chunksOf (target), (std::vector<std::string> { "fmt ", "LIST", "data" }));
    EXPECT_TRUE (isExportedMix (target));

    const auto older = song.folder["older.wav"];
    {
        juce::WavAudioFormat wav;
        juce::StringPairArray metadata;
        metadata.set (juce::WavAudioFormat::riffInfoSoftware, kExportMark);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (older), kRate, 2, kExportBits, metadata, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> silence (2, 100);
        silence.clear();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (silence, 0, 100));
    }
    const auto olderChunks = chunksOf (older);
    EXPECT_NE (std::find (olderChunks.begin(), olderChunks.end(), "smpl"), olderChunks.end());
    EXPECT_TRUE (isExportedMix (older));
    EXPECT_FALSE (isExportedMix (song.folder["a.wav"]));
}

// A named pipe or a socket as the target is refused and left as it is: the rename would replace
// it with a regular file, and opening a pipe would wait for a reader for good.
TEST (MixExport, APipeOrASocketAsTheTargetIsRefusedAndKept)
{
    Song song;
    const auto pipe = song.folder["pipe.wav"];
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto socketFile = song.folder["socket.wav"];
    ASSERT_TRUE (makeSocketFile (socketFile.getFullPathName().toStdString()));
    const auto link = song.folder["link.wav"];
    ASSERT_TRUE (pipe.createSymbolicLink (link, true));

    const int before = filesIn (song.folder.dir);
    for (const auto& [target, kind] : { std::pair { pipe, "a named pipe" }, std::pair { socketFile, "a socket" }, std::pair { link, "a named pipe" } })
    {
        SCOPED_TRACE (target.getFileName());
        EXPECT_EQ (exportMix (song.session, target),
                   target.getFullPathName() + ": " + kind + "; a mix is written only to a regular file or a new name");
        struct stat info {};
        ASSERT_EQ (::lstat (target.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_FALSE (S_ISREG (info.st_mode));
    }
    EXPECT_EQ (filesIn (song.folder.dir), before) << "no temporary file is left behind";
}

// The player's export shares the tool's rules: a link chosen as the target is written through
// (its file gets the mix and keeps its permissions, the link stays), and a place in a system
// folder is refused without making anything there.
TEST (MixExport, ALinkIsWrittenThroughAndASystemFolderIsRefused)
{
    Song song;
    const auto real = song.folder["real.wav"];
    ASSERT_TRUE (real.replaceWithText ("the previous mix"));
    ASSERT_EQ (::chmod (real.getFullPathName().toRawUTF8(), 0600), 0);
    const auto link = song.folder["link.wav"];
    ASSERT_TRUE (real.createSymbolicLink (link, true));
    EXPECT_EQ (writtenFile (link), real);
    ASSERT_EQ (exportMix (song.session, link), "");
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (isExportedMix (real));
    struct stat info {};
    ASSERT_EQ (::stat (real.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    const juce::File shm ("/dev/shm/lumerand-export-" + juce::String (::getpid()) + ".wav");
    ASSERT_FALSE (shm.exists());
    EXPECT_EQ (exportMix (song.session, shm), shm.getFullPathName() + ": a system folder; a mix is never written there");
    EXPECT_FALSE (shm.exists());
    shm.deleteFile();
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
    EXPECT_GT (levels[0].getLength(), 0.5f) << "the export is not silenced by the device's rate";
}

namespace
{
/** A session of the song with the player's processors, placed as the player places them. */
std::unique_ptr<StemSession> placedSession (const juce::Array<juce::File>& files, const DemoCatalogue& catalogue, int threads)
{
    auto session = std::make_unique<StemSession> ([] { return makeInstance(); }, catalogue);
    session->workThreads = threads;
    const auto report = session->load (files, 48000, false);
    EXPECT_TRUE (report.error.isEmpty()) << report.error;
    EXPECT_EQ (report.stemsLoaded, files.size());
    placeStems (*session);
    return session;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (file.loadFileAsData (bytes));
    return bytes;
}

/** The mix as playback makes it: render in blocks of the export's size on one thread. */
juce::MemoryBlock playedMix (const juce::Array<juce::File>& files, const DemoCatalogue& catalogue, const juce::File& target)
{
    auto session = placedSession (files, catalogue, 1);
    juce::AudioBuffer<float> mix (2, (int) session->length);
    session->prepare (48000, kExportBlock);
    session->playing = true;
    for (int offset = 0; offset < mix.getNumSamples(); offset += kExportBlock)
    {
        float* channels[2] = { mix.getWritePointer (0, offset), mix.getWritePointer (1, offset) };
        session->render (channels, 2, std::min (kExportBlock, mix.getNumSamples() - offset));
    }
    EXPECT_EQ (writeMix (mix, 48000, target), "");
    return bytesOf (target);
}

/** Exports on one and on several threads write the bytes that playback's mix gives. */
void expectThePlayedMixOnEveryThreadCount (const juce::Array<juce::File>& files, const DemoCatalogue& catalogue)
{
    TempFolder folder ("threads-export");
    const auto played = playedMix (files, catalogue, folder["played.wav"]);
    ASSERT_GT (played.getSize(), 44u);
    for (int threads : { 1, 2, 4, 7 })
    {
        auto session = placedSession (files, catalogue, threads);
        ASSERT_EQ (exportMix (*session, folder["export.wav"]), "");
        EXPECT_TRUE (bytesOf (folder["export.wav"]) == played) << threads << " threads";
    }
}
} // namespace

TEST (MixExport, TheDemoExportsThePlayedMixOnEveryThreadCount)
{
    const auto catalogue = DemoCatalogue::fromCompiled (true);
    const auto source = juce::File (LUMERAND_TEST_SOURCE_DIR).getChildFile ("resources/demo/Call Back");
    juce::Array<juce::File> files;
    for (const auto& stem : catalogue.stems)
        files.add (source.getChildFile (stem.fileName));
    expectThePlayedMixOnEveryThreadCount (files, catalogue);
}

TEST (MixExport, SixteenStemsExportThePlayedMixOnEveryThreadCount)
{
    // Every other stem is converted, mono and stereo alternate, and the lengths differ, so the
    // shorter stems end in padding while the room tails go on.
    TempFolder folder ("sixteen-export");
    juce::Array<juce::File> files;
    const char* roles[] = { "Kick", "Snare", "Bass", "Lead Vocal", "Pad", "Keys", "Guitar", "Strings" };
    for (int i = 0; i < 16; ++i)
    {
        const bool converted = i % 2 == 0;
        const double rate = converted ? 44100.0 : 48000.0;
        files.add (folder[juce::String (roles[i % 8]) + " " + juce::String (i) + ".wav"]);
        ASSERT_TRUE (writeAudio (files.getLast(), Kind::wav, rate, converted ? 2 : 1, 16, int64_t (rate * (1.0 + 0.1 * i))));
    }
    expectThePlayedMixOnEveryThreadCount (files, {});
}
