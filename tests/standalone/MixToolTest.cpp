// lumerand-mix as a user meets it on a terminal: its help, its refusals (each naming the problem,
// before anything is loaded) and its summary of the mix's level.
#include "StemTestSupport.h"

#include <gtest/gtest.h>

using namespace lumerand::test;

namespace
{
const juce::String kTool = juce::String (LUMERAND_TEST_BINARY_DIR) + "/tools/lumerand-mix";

// The code stays -1 when either run fails to start, which no test expects.
struct Outcome
{
    juce::String out, err;
    int code = -1;
};

/** Runs the tool with `args` twice, one after the other: once for its standard output, once for
    its standard error. */
Outcome runTool (const juce::StringArray& args)
{
    Outcome o;
    juce::StringArray command { kTool };
    command.addArray (args);
    // A separate run for each stream shows which one a message went to. An output file is
    // therefore written twice, and the second run meets what the first left behind.
    juce::ChildProcess outOnly, errOnly;
    if (! outOnly.start (command, juce::ChildProcess::wantStdOut))
        return o;
    // Reads until the tool closes its output, and only then waits for its exit; waiting first
    // could stall a tool that has filled the pipe.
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
    // Real WAV data under a .txt name, so the folder is refused by file name and not by content.
    writeAudio (empty["notes.txt"], Kind::wav, 48000, 1, 16, 10);
    ASSERT_TRUE (writeAudio (folder["A.wav"], Kind::wav, 48000, 1, 16, 4800));
    const auto dir = folder.dir.getFullPathName();
    // Code 2 goes with a command line that is wrong in itself, 1 with paths that do not fit what
    // is on disk. The text need only occur somewhere in the standard error, so the last part of a
    // path is enough.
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
    // The refused output path must not have been created on the way.
    EXPECT_FALSE (folder["missing"].exists());
}

TEST (MixTool, FindsStemsInAnyCaseAndReportsThePeak)
{
    TempFolder folder ("tool-case");
    ASSERT_TRUE (writeAudio (folder["A.wav"], Kind::wav, 48000, 1, 16, 4800));
    ASSERT_TRUE (writeAudio (folder["c.WAV"], Kind::wav, 48000, 2, 24, 4800));
    ASSERT_TRUE (writeAudio (folder["b.Flac"], Kind::flac, 48000, 1, 16, 4800));
    // The output name has no extension; the tool adds .wav, as the last check expects.
    const auto o = runTool ({ folder.dir.getFullPathName(), "--out", folder["mix"].getFullPathName() });
    ASSERT_EQ (o.code, 0) << o.err;
    EXPECT_TRUE (o.out.contains ("loaded 3 stems")) << o.out;
    // Three full sines at -6 dBFS reach full scale here and there: the summary counts them and warns.
    const auto summary = o.out.fromFirstOccurrenceOf ("peak ", false, false);
    ASSERT_TRUE (summary.contains ("samples clipped at full scale")) << o.out;
    // Takes the number that follows "dBFS, "; parsing stops at the first character that is not a
    // digit.
    const auto clipped = summary.fromFirstOccurrenceOf ("dBFS, ", false, false).getLargeIntValue();
    // Checked both ways: a count of 0 must come without the warning, a higher one with that same
    // number in it. The count is from the first run and the warning from the second, so both runs
    // have to clip equally often.
    EXPECT_EQ (o.err.contains ("warning: the mix clips: " + juce::String (clipped) + " samples"), clipped > 0) << o.out << o.err;
    EXPECT_TRUE (folder["mix.wav"].existsAsFile());
}
