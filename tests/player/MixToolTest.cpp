// lumerand-mix as a user meets it on a terminal: its help, its refusals (each naming the problem,
// before anything is loaded) and its summary of the mix's level.
#include "StemTestSupport.h"

#include "player/MixExport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

using namespace lumerand::test;
using lumerand::player::isExportedMix;

namespace
{
const juce::String kTool = juce::String (LUMERAND_TEST_BINARY_DIR) + "/tools/lumerand-mix";

struct Outcome
{
    juce::String out, err;
    int code = -1;
};

/** Runs the tool with `args` twice, one after the other: once for its standard output, once for
    its standard error. `inFolder` runs it there. A tool that hangs is ended after two minutes
    (exit 124), so a test fails instead of waiting. */
Outcome runTool (const juce::StringArray& args, const juce::File& inFolder = {})
{
    Outcome o;
    juce::StringArray command { "/usr/bin/timeout", "120" };
    if (inFolder != juce::File())
        command.addArray ({ "/usr/bin/env", "-C", inFolder.getFullPathName() });
    command.add (kTool);
    command.addArray (args);
    juce::ChildProcess outOnly, errOnly;
    if (! outOnly.start (command, juce::ChildProcess::wantStdOut))
        return o;
    o.out = outOnly.readAllProcessOutput();
    outOnly.waitForProcessToFinish (60000);
    if (! errOnly.start (command, juce::ChildProcess::wantStdErr))
        return o;
    o.err = errOnly.readAllProcessOutput();
    errOnly.waitForProcessToFinish (60000);
    o.code = (int) errOnly.getExitCode();
    EXPECT_EQ ((int) outOnly.getExitCode(), o.code) << command.joinIntoString (" ");
    return o;
}
} // namespace

TEST (MixTool, HelpGoesToStandardOutput)
{
    const auto o = runTool ({ "--help" });
    EXPECT_EQ (o.code, 0);
    EXPECT_TRUE (o.out.startsWith ("usage: lumerand-mix")) << o.out;
    EXPECT_TRUE (o.err.isEmpty()) << o.err;
}

TEST (MixTool, RefusalsNameTheProblem)
{
    TempFolder folder ("tool-refusals");
    TempFolder empty ("tool-empty");
    writeAudio (empty["notes.txt"], Kind::wav, 48000, 1, 16, 10);
    ASSERT_TRUE (writeAudio (folder["A.wav"], Kind::wav, 48000, 1, 16, 4800));
    const auto dir = folder.dir.getFullPathName();
    const struct
    {
        juce::StringArray args;
        int code;
        const char* says;
    } cases[] = {
        { { "--bogus" }, 2, "unknown option --bogus" },
        { { "--demo", "--out" }, 2, "--out needs a value" },
        { { "--demo", "--rate", "abc" }, 2, "--rate abc: the mix is made at 8000 to 192000 Hz" },
        { { "--demo", "--rate", "500000" }, 2, "--rate 500000: the mix is made at 8000 to 192000 Hz" },
        { { "--demo", "--threads", "0" }, 2, "--threads 0: give a whole number" },
        { { "--demo", dir }, 2, "either --demo or a folder" },
        { { dir, "--out", dir + "/missing/mix.wav" }, 1, "/missing does not exist" },
        { { dir, "--out", dir }, 1, "is a folder" },
        { { empty.dir.getFullPathName() }, 1, "holds no .wav, .aif, .aiff or .flac file" },
    };
    for (const auto& c : cases)
    {
        const auto o = runTool (c.args);
        const auto call = c.args.joinIntoString (" ");
        EXPECT_EQ (o.code, c.code) << call << "\n" << o.err;
        EXPECT_TRUE (o.err.contains (c.says)) << call << "\n" << o.err;
        EXPECT_FALSE (o.err.containsIgnoreCase ("audio device")) << call << "\n" << o.err;
        EXPECT_FALSE (o.out.contains ("loaded")) << call << ": refused only after loading";
    }
    EXPECT_FALSE (folder["missing"].exists());
}

TEST (MixTool, FindsStemsInAnyCaseAndReportsThePeak)
{
    TempFolder folder ("tool-case");
    ASSERT_TRUE (writeAudio (folder["A.wav"], Kind::wav, 48000, 1, 16, 4800));
    ASSERT_TRUE (writeAudio (folder["c.WAV"], Kind::wav, 48000, 2, 24, 4800));
    ASSERT_TRUE (writeAudio (folder["b.Flac"], Kind::flac, 48000, 1, 16, 4800));
    const auto o = runTool ({ folder.dir.getFullPathName(), "--out", folder["mix"].getFullPathName() });
    ASSERT_EQ (o.code, 0) << o.err;
    EXPECT_TRUE (o.out.contains ("loaded 3 stems")) << o.out;
    // Three full sines at -6 dBFS reach full scale here and there: the summary counts them and warns.
    const auto summary = o.out.fromFirstOccurrenceOf ("peak ", false, false);
    ASSERT_TRUE (summary.contains ("samples clipped at full scale")) << o.out;
    const auto clipped = summary.fromFirstOccurrenceOf ("dBFS, ", false, false).getLargeIntValue();
    EXPECT_EQ (o.err.contains ("warning: the mix clips: " + juce::String (clipped) + " samples"), clipped > 0) << o.out << o.err;
    EXPECT_TRUE (folder["mix.wav"].existsAsFile());
}

namespace
{
std::string rawPath (const TempFolder& folder, const std::string& name)
{
    return folder.dir.getFullPathName().toStdString() + "/" + name;
}

bool writeWavNamed (const TempFolder& folder, const std::string& name, int64_t frames = 4800)
{
    const auto plain = folder["plain-" + juce::String (juce::Random::getSystemRandom().nextInt64()) + ".wav"];
    return writeAudio (plain, Kind::wav, 48000, 1, 16, frames)
        && ::rename (plain.getFullPathName().toRawUTF8(), rawPath (folder, name).c_str()) == 0;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}
} // namespace

TEST (MixTool, MixesNamesOfAnyBytesAndNamesEveryOtherEntryPrintably)
{
    TempFolder folder ("tool-names");
    TempFolder out ("tool-names-out");
    ASSERT_TRUE (writeWavNamed (folder, "A.wav"));
    ASSERT_TRUE (writeWavNamed (folder, "\xff\xfe" "B.wav"));
    ASSERT_TRUE (writeWavNamed (folder, "C\nwarning: forged.wav"));
    ASSERT_TRUE (writeWavNamed (folder, "\x1b[2J\x1b]0;title\x07.wav"));
    ASSERT_EQ (::mkfifo (rawPath (folder, "\xff\n.wav").c_str(), 0600), 0);
    ASSERT_TRUE (makeSocketFile (rawPath (folder, "sock.wav")));
    ASSERT_TRUE (folder["notes.txt"].replaceWithText ("notes"));

    const auto o = runTool ({ folder.dir.getFullPathName(), "--out", out["mix.wav"].getFullPathName() });
    ASSERT_EQ (o.code, 0) << o.err;
    EXPECT_TRUE (o.out.contains ("loaded 4 stems")) << o.out;
    EXPECT_TRUE (out["mix.wav"].existsAsFile());
    // No control character reaches the terminal, so no name forges a line or moves the cursor.
    for (const auto& text : { o.out, o.err })
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            EXPECT_FALSE (*p < 0x20 && *p != '\n') << "control character " << int (*p) << " in:\n" << text;
    juce::StringArray lines;
    lines.addLines (o.err.trimEnd());
    // Besides the warnings, a load or render slower than a second (a busy machine) reports its
    // progress.
    const auto isProgress = [] (const juce::String& line)
    {
        return (line.startsWith ("loading... ") || line.startsWith ("rendering... ")) && line.endsWith (" s");
    };
    for (const auto& line : lines)
        EXPECT_TRUE (line.startsWith ("warning: ") || isProgress (line)) << line;
    for (const auto* expected : { "warning: \\xFF\\x0A.wav: a named pipe, not a regular file; skipped",
                                  "warning: sock.wav: a socket, not a regular file; skipped",
                                  "warning: notes.txt: not a .wav, .aif, .aiff or .flac file; skipped" })
        EXPECT_TRUE (lines.contains (expected)) << expected << "\n" << o.err;
    EXPECT_FALSE (o.err.contains ("warning: forged")) << o.err;
}

// --out onto a named pipe or a socket (or a link to a device) is refused before anything is
// loaded, and the entry stays what it was: the tool never blocks on the pipe nor replaces it.
TEST (MixTool, NeverWritesIntoAPipeASocketOrADevice)
{
    TempFolder folder ("tool-special");
    TempFolder out ("tool-special-out");
    ASSERT_TRUE (writeWavNamed (folder, "A.wav"));
    ASSERT_EQ (::mkfifo (rawPath (out, "fifo.wav").c_str(), 0600), 0);
    ASSERT_TRUE (makeSocketFile (rawPath (out, "sock.wav")));
    ASSERT_TRUE (juce::File ("/dev/null").createSymbolicLink (out["null.wav"], true));

    for (const auto& [name, kind] : { std::pair { "fifo.wav", "a named pipe" }, std::pair { "sock.wav", "a socket" },
                                      std::pair { "null.wav", "a device" } })
    {
        const auto target = out[name].getFullPathName();
        const auto o = runTool ({ folder.dir.getFullPathName(), "--out", target });
        EXPECT_EQ (o.code, 1) << name << "\n" << o.err;
        EXPECT_EQ (o.err, "lumerand-mix: " + target + ": " + kind + "; a mix is written only to a regular file or a new name\n");
        EXPECT_FALSE (o.out.contains ("loaded")) << name;
        struct stat info {};
        ASSERT_EQ (::lstat (target.toRawUTF8(), &info), 0);
        EXPECT_FALSE (S_ISREG (info.st_mode)) << name;
    }
    // Nothing else was left there (the framework counts the socket as a folder).
    EXPECT_EQ (out.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 3);
}

namespace
{
/** What stands at a path now, so a test can tell what its own run changed there (a system folder
    may hold anything another program left). */
struct EntryStamp
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed {};

    explicit EntryStamp (const juce::String& path)
    {
        struct stat info {};
        exists = ::lstat (path.toRawUTF8(), &info) == 0;
        device = info.st_dev;
        inode = info.st_ino;
        changed = info.st_ctim;
    }
    bool operator== (const EntryStamp& o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && changed.tv_sec == o.changed.tv_sec
            && changed.tv_nsec == o.changed.tv_nsec;
    }
};
} // namespace

// The name as typed is judged as well as the name written (".wav" added): a device, a pipe or a
// link to one named without ".wav" is refused, and nothing is written beside it.
TEST (MixTool, ASpecialFileNamedWithoutWavIsRefusedToo)
{
    TempFolder folder ("tool-bare");
    TempFolder out ("tool-bare-out");
    ASSERT_TRUE (writeWavNamed (folder, "A.wav"));
    ASSERT_EQ (::mkfifo (rawPath (out, "p").c_str(), 0600), 0);
    ASSERT_TRUE (out["p"].createSymbolicLink (out["link"], true));

    for (const auto& [target, kind] : { std::pair { juce::String ("/dev/null"), "a device" }, std::pair { juce::String ("/dev/full"), "a device" },
                                        std::pair { out["p"].getFullPathName(), "a named pipe" },
                                        std::pair { out["link"].getFullPathName(), "a named pipe" } })
    {
        SCOPED_TRACE (target);
        // Whatever stands beside the device already is another program's: this run must leave
        // it as it found it.
        const EntryStamp before (target + ".wav");
        const auto o = runTool ({ folder.dir.getFullPathName(), "--out", target });
        EXPECT_EQ (o.code, 1) << o.err;
        EXPECT_EQ (o.err, "lumerand-mix: " + target + ": " + kind + "; a mix is written only to a regular file or a new name\n");
        EXPECT_FALSE (o.out.contains ("loaded"));
        EXPECT_TRUE (EntryStamp (target + ".wav") == before) << "the run wrote " << target << ".wav";
    }
    // The same name run from inside the folder, as typed on a terminal.
    const auto o = runTool ({ folder.dir.getFullPathName(), "--out", "p" }, out.dir);
    EXPECT_EQ (o.code, 1) << o.err;
    EXPECT_EQ (out.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
}

// As root with standard output sent to a file, "/dev/stdout" is that file, and "/dev/stdout.wav"
// a name the tool could make among the devices: nothing is ever made there.
TEST (MixTool, NothingIsMadeInsideTheSystemFolders)
{
    TempFolder folder ("tool-dev");
    TempFolder out ("tool-dev-out");
    ASSERT_TRUE (writeWavNamed (folder, "A.wav"));
    ASSERT_TRUE (juce::File ("/dev").createSymbolicLink (out["devices"], true));
    const auto pid = juce::String (::getpid());
    const struct
    {
        juce::String out, written;
    } cases[] = {
        { "/dev/stdout", "/dev/stdout.wav" },
        { "/dev/shm/lumerand-mix-test-" + pid + ".wav", "/dev/shm/lumerand-mix-test-" + pid + ".wav" },
        { out["devices"].getFullPathName() + "/lumerand-mix-test-" + pid, "/dev/lumerand-mix-test-" + pid + ".wav" },
        { "/proc/lumerand-mix-test.wav", "/proc/lumerand-mix-test.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.out);
        const auto& written = c.written;
        const EntryStamp before (written);
        juce::ChildProcess shell;
        ASSERT_TRUE (shell.start (juce::StringArray { "/usr/bin/timeout", "120", "sh", "-c", "exec \"$0\" \"$1\" --out \"$2\" > \"$3\"",
                                                      kTool, folder.dir.getFullPathName(), c.out, out["stdout"].getFullPathName() },
                                  juce::ChildProcess::wantStdErr));
        const auto said = shell.readAllProcessOutput();
        ASSERT_TRUE (shell.waitForProcessToFinish (180000));
        EXPECT_EQ ((int) shell.getExitCode(), 1) << said;
        EXPECT_TRUE (said.contains (": a system folder; a mix is never written there")) << said;
        EXPECT_TRUE (EntryStamp (written) == before) << "the run wrote " << written;
        if (! before.exists && juce::File (written).existsAsFile())
            juce::File (written).deleteFile();
    }
    EXPECT_EQ (out["stdout"].getSize(), 0) << out["stdout"].loadFileAsString();
}

namespace
{
/** Runs the tool as an ordinary user: as root through setpriv as "nobody" (root writes a
    read-only file), else as the user the test runs as. Empty command when neither can be. */
Outcome runToolAsUser (const juce::StringArray& args)
{
    if (::geteuid() != 0)
        return runTool (args);
    Outcome o;
    juce::StringArray command { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env", "HOME=/tmp", kTool };
    command.addArray (args);
    juce::ChildProcess child;
    if (! child.start (command, juce::ChildProcess::wantStdErr))
        return o;
    o.err = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    o.code = (int) child.getExitCode();
    return o;
}

mode_t modeOf (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode & 07777 : 0;
}
} // namespace

// Run by an ordinary user: a read-only file is refused and kept (its name, bytes and mode), not
// replaced by a new writable one; a link is written through, its file keeps its mode and the link
// stays; a link to nothing, or to a read-only file, is refused.
TEST (MixTool, AReadOnlyFileIsKeptAndALinkIsWrittenThrough)
{
    if (::geteuid() == 0 && ! juce::File ("/usr/bin/setpriv").existsAsFile())
        GTEST_SKIP() << "running as root without setpriv: root writes a read-only file";
    TempFolder folder ("tool-ro");
    TempFolder out ("tool-ro-out");
    ASSERT_TRUE (writeWavNamed (folder, "A.wav"));
    ASSERT_TRUE (out["real"].createDirectory());
    for (const auto& name : { "ro.wav", "real/kept.wav", "real/ro.wav" })
        ASSERT_TRUE (out[name].replaceWithText ("the old file"));
    ASSERT_EQ (::chmod (out["ro.wav"].getFullPathName().toRawUTF8(), 0444), 0);
    ASSERT_EQ (::chmod (out["real/ro.wav"].getFullPathName().toRawUTF8(), 0444), 0);
    ASSERT_EQ (::chmod (out["real/kept.wav"].getFullPathName().toRawUTF8(), 0640), 0);
    ASSERT_TRUE (out["real/kept.wav"].createSymbolicLink (out["link.wav"], true));
    ASSERT_TRUE (out["real/ro.wav"].createSymbolicLink (out["ro-link.wav"], true));
    ASSERT_TRUE (out["real/gone.wav"].createSymbolicLink (out["nothing.wav"], true));
    // The ordinary user owns the folders it writes into.
    if (::geteuid() == 0)
    {
        for (const auto& f : { out.dir, out["real"], out["real/kept.wav"] })
            ASSERT_EQ (::chown (f.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    }

    const auto path = [&] (const char* name) { return out[name].getFullPathName(); };
    const struct
    {
        const char* name;
        juce::String says;
    } refused[] = {
        { "ro.wav", path ("ro.wav") + " is read-only; it is kept as it is" },
        { "ro-link.wav", path ("real/ro.wav") + " is read-only; it is kept as it is" },
        { "nothing.wav", path ("nothing.wav") + ": a link to nothing" },
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.name);
        const auto o = runToolAsUser ({ folder.dir.getFullPathName(), "--out", path (c.name) });
        EXPECT_EQ (o.code, 1) << o.err;
        EXPECT_TRUE (o.err.startsWith ("lumerand-mix: " + c.says)) << o.err;
    }
    for (const auto* name : { "ro.wav", "real/ro.wav" })
    {
        EXPECT_EQ (out[name].loadFileAsString(), "the old file") << name;
        EXPECT_EQ (modeOf (out[name]), 0444u) << name;
    }
    EXPECT_FALSE (out["real/gone.wav"].exists());

    const auto o = runToolAsUser ({ folder.dir.getFullPathName(), "--out", path ("link.wav") });
    ASSERT_EQ (o.code, 0) << o.err;
    EXPECT_TRUE (out["link.wav"].isSymbolicLink());
    EXPECT_TRUE (isExportedMix (out["real/kept.wav"]));
    EXPECT_EQ (modeOf (out["real/kept.wav"]), 0640u);
    // Nothing else was left behind: no temporary file, no second mix.
    EXPECT_EQ (out.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 5);
    EXPECT_EQ (out["real"].getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
}

TEST (MixTool, SixtyFourStemsBesideAPipeAreMixed)
{
    TempFolder folder ("tool-64");
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE (writeRawWav (folder["stem" + juce::String (i).paddedLeft ('0', 2) + ".wav"], 48000, 1, 480, 480));
    ASSERT_EQ (::mkfifo (rawPath (folder, "pipe.wav").c_str(), 0600), 0);
    const auto o = runTool ({ folder.dir.getFullPathName(), "--out", folder["mix.wav"].getFullPathName() });
    EXPECT_EQ (o.code, 0) << o.err;
    EXPECT_TRUE (o.out.contains ("loaded 64 stems")) << o.out;
    EXPECT_TRUE (o.err.contains ("warning: pipe.wav: a named pipe, not a regular file; skipped")) << o.err;
}

TEST (MixTool, NeverWritesOverAStemAndNeverReadsItsOwnMixBack)
{
    TempFolder folder ("tool-own");
    TempFolder elsewhere ("tool-own-link");
    ASSERT_TRUE (writeWavNamed (folder, "Kick.wav"));
    ASSERT_TRUE (writeWavNamed (folder, "Snare.wav", 2400));
    ASSERT_TRUE (folder["Kick.wav"].createSymbolicLink (elsewhere["link.wav"], true));
    const auto kick = bytesOf (folder["Kick.wav"]);
    const auto dir = folder.dir.getFullPathName();

    // The same file by its name, without its extension, or through a link elsewhere.
    for (const auto& target : { dir + "/Kick.wav", dir + "/Kick", elsewhere["link.wav"].getFullPathName() })
    {
        const auto o = runTool ({ dir, "--out", target });
        EXPECT_EQ (o.code, 1) << target << "\n" << o.err;
        EXPECT_TRUE (o.err.contains ("is the stem Kick.wav; the mix would replace it")) << target << "\n" << o.err;
        EXPECT_FALSE (o.out.contains ("loaded")) << target;
        EXPECT_TRUE (bytesOf (folder["Kick.wav"]) == kick) << target;
    }

    // The README's command, run in the stems folder, twice: the second run leaves the first run's
    // mix out and writes the same bytes.
    const auto first = runTool ({ "." }, folder.dir);
    ASSERT_EQ (first.code, 0) << first.err;
    const auto mix = bytesOf (folder["mix.wav"]);
    ASSERT_GT (mix.getSize(), 0u);
    const auto second = runTool ({ "." }, folder.dir);
    ASSERT_EQ (second.code, 0) << second.err;
    EXPECT_TRUE (second.out.contains ("loaded 2 stems")) << second.out;
    EXPECT_TRUE (second.err.contains ("warning: mix.wav: a mix exported by lumerand-mix or the player; skipped")) << second.err;
    EXPECT_TRUE (bytesOf (folder["mix.wav"]) == mix);
    EXPECT_TRUE (bytesOf (folder["Kick.wav"]) == kick);
}

TEST (MixTool, AFullDiskIsNamedAndCostsNoFile)
{
    TempFolder folder ("tool-full");
    TempFolder disk ("tool-full-disk");
    ASSERT_TRUE (writeWavNamed (folder, "A.wav", 48000));
    ASSERT_TRUE (writeWavNamed (folder, "B.wav", 48000));
    // The mix needs 288 KB; the disk has 64 KB, filled up before the tool starts.
    const char* script = R"SH(
mount -t tmpfs -o size=64k tmpfs "$3" 2>/dev/null || exit 77
printf old > "$3/mix.wav"
head -c 1M /dev/zero > "$3/filler" 2>/dev/null
/usr/bin/timeout 120 "$1" "$2" --out "$3/mix.wav" 2>&1; rc=$?
[ "$(cat "$3/mix.wav")" = old ] || exit 90
[ "$(ls -A "$3" | wc -l)" = 2 ] || exit 91
exit $rc
)SH";
    juce::ChildProcess shell;
    ASSERT_TRUE (shell.start (juce::StringArray { "/usr/bin/unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
                                                  kTool, folder.dir.getFullPathName(), disk.dir.getFullPathName() }));
    const auto said = shell.readAllProcessOutput();
    ASSERT_TRUE (shell.waitForProcessToFinish (180000));
    const int code = (int) shell.getExitCode();
    if (code == 77 || said.contains ("unshare failed"))
        GTEST_SKIP() << "no private mount namespace with a tmpfs here";
    EXPECT_EQ (code, 1) << "(90: the old file changed, 91: a temporary file was left)\n" << said;
    EXPECT_TRUE (said.contains ("lumerand-mix: export failed: no space left on the device")) << said;
}
