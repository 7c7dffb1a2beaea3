// A stems folder as the player and the mix tool list it: names of any bytes, entries that are not
// audio files, and how names are shown.
#include "StemTestSupport.h"
#include "player/StemFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace lumerand::test;
using namespace lumerand::player;

namespace
{
std::string rawPath (const TempFolder& folder, const std::string& name)
{
    return folder.dir.getFullPathName().toStdString() + "/" + name;
}

/** A short WAV file under a name of any bytes (written under a plain name, then renamed). */
bool writeWavNamed (const TempFolder& folder, const std::string& name, int64_t frames = 480)
{
    const auto plain = folder["plain-" + juce::String (juce::Random::getSystemRandom().nextInt64()) + ".wav"];
    return writeAudio (plain, Kind::wav, 48000, 1, 16, frames)
        && ::rename (plain.getFullPathName().toRawUTF8(), rawPath (folder, name).c_str()) == 0;
}

bool makeSocket (const std::string& path)
{
    const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path)
        return false;
    std::snprintf (address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool bound = ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof address) == 0;
    ::close (fd);  // the socket file stays
    return bound;
}
} // namespace

TEST (StemFiles, NamesArePrintedWithoutControlsOrBytesThatAreNotText)
{
    const struct
    {
        std::string bytes;
        const char* shown;
    } cases[] = {
        { "Kick.wav", "Kick.wav" },
        { "caf\xc3\xa9 \xe2\x99\xaa.wav", "caf\xc3\xa9 \xe2\x99\xaa.wav" },
        { "a\nwarning: forged.wav", "a\\x0Awarning: forged.wav" },
        { "\r\t", "\\x0D\\x09" },
        { "\x1b[2J.wav", "\\x1B[2J.wav" },
        { "\x7f", "\\x7F" },
        { "\xc2\x9b" "31m", "\\xC2\\x9B31m" },  // the one-character CSI of C1
        { "\xff\xfe" "B.wav", "\\xFF\\xFEB.wav" },
        { "\xc0\xaf", "\\xC0\\xAF" },            // an overlong slash
        { "\xed\xa0\x80", "\\xED\\xA0\\x80" },   // a surrogate
        { "cut \xe2\x99", "cut \\xE2\\x99" },     // a sequence cut short
    };
    for (const auto& c : cases)
        EXPECT_EQ (printableName (c.bytes).toStdString(), std::string (c.shown)) << c.shown;
}

TEST (StemFiles, AFolderListsItsAudioFilesWhateverTheirNamesAndNamesEveryOtherEntry)
{
    TempFolder folder ("listing");
    const std::string notText = "\xff\xfe" "B.wav", newline = "C\nwarning: forged.wav";
    ASSERT_TRUE (writeWavNamed (folder, "A.wav"));
    ASSERT_TRUE (writeWavNamed (folder, notText, 960));
    ASSERT_TRUE (writeWavNamed (folder, newline));
    ASSERT_TRUE (writeWavNamed (folder, "d.FLAC.wav"));
    ASSERT_TRUE (writeWavNamed (folder, "notes.txt"));
    ASSERT_EQ (::mkfifo (rawPath (folder, "pipe.wav").c_str(), 0600), 0);
    ASSERT_EQ (::mkfifo (rawPath (folder, "\xff.wav").c_str(), 0600), 0);
    ASSERT_TRUE (makeSocket (rawPath (folder, "sock.wav")));
    ASSERT_EQ (::symlink ("nowhere.wav", rawPath (folder, "gone.wav").c_str()), 0);
    ASSERT_TRUE (folder["sub.wav"].createDirectory());

    const auto listing = listStemFolder (folder.dir.getFullPathName().toStdString());
    EXPECT_TRUE (listing.error.isEmpty()) << listing.error;
    juce::StringArray shown;
    for (const auto& stem : listing.stems)
    {
        shown.add (stemFileName (stem.file));
        // Whatever its name, the framework reaches the file through the path it was given.
        EXPECT_TRUE (stem.file.existsAsFile()) << stem.shownPath;
        struct stat st {};
        ASSERT_EQ (::stat (stem.file.getFullPathName().toRawUTF8(), &st), 0);
        EXPECT_EQ (uint64_t (st.st_ino), stem.inode);
    }
    EXPECT_EQ (shown.joinIntoString ("|"), "A.wav|C\\x0Awarning: forged.wav|d.FLAC.wav|\\xFF\\xFEB.wav");
    EXPECT_EQ (listing.skipped.joinIntoString ("|"),
               "\\xFF.wav: a named pipe, not a regular file; skipped|"
               "gone.wav: a link to nothing; skipped|"
               "notes.txt: not a .wav, .aif, .aiff or .flac file; skipped|"
               "pipe.wav: a named pipe, not a regular file; skipped|"
               "sock.wav: a socket, not a regular file; skipped|"
               "sub.wav: a folder (sub-folders are not searched); skipped");
    EXPECT_EQ (listing.notRegular.size(), 3);

    // The session loads every one of them under its printable name.
    auto session = StemSession (passThroughFactory(), {});
    const auto report = session.load (listing.files(), 48000, true);
    ASSERT_TRUE (report.error.isEmpty()) << report.error;
    EXPECT_EQ (report.stemsLoaded, 4);
    EXPECT_TRUE (report.warnings.isEmpty()) << report.warnings.joinIntoString ("\n");
    juce::StringArray names;
    for (const auto& stem : session.stems)
        names.add (stem->name);
    EXPECT_EQ (names.joinIntoString ("|"), "A|C\\x0Awarning: forged|d.FLAC|\\xFF\\xFEB");
    EXPECT_EQ (session.length, 960);
}

TEST (StemFiles, PipesAndSocketsNamedLikeStemsNeitherCountNorBlock)
{
    // The player hands the session every stem-named entry, so it can say what it skipped; only
    // the audio files count toward the 64.
    TempFolder folder ("count-special");
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE (writeRawWav (folder["stem" + juce::String (i).paddedLeft ('0', 2) + ".wav"], 48000, 1, 64, 64));
    ASSERT_EQ (::mkfifo (rawPath (folder, "pipe.wav").c_str(), 0600), 0);
    ASSERT_TRUE (makeSocket (rawPath (folder, "sock.wav")));

    const auto files = stemFilesIn (folder.dir);
    EXPECT_EQ (files.size(), 66);
    auto session = StemSession (passThroughFactory(), {});
    const auto report = session.load (files, 48000, true);
    EXPECT_TRUE (report.error.isEmpty()) << report.error;
    EXPECT_EQ (report.stemsLoaded, 64);
    EXPECT_EQ (report.warnings.joinIntoString ("|"), "pipe.wav: not a regular file; skipped|sock.wav: not a regular file; skipped");
}
