/*
 * Checks how the host process of a plug-in is found: by a name test for helper processes, then by
 * a walk up the parents that skips such helpers. The walk is first run on hand-made tables, where
 * three callbacks stand in for the system's process queries and pid 100 is the start. The last
 * test then repeats the question with real child processes, which report the host they found over
 * their output.
 */
#include "stage/HostDetection.h"
#include "tests/stage/StageTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

using namespace lumerand;
using stage::findHostPid;
using stage::isHelperProcessName;

namespace
{
/** A hand-made process table: pid -> name and parent (-1 unreadable), plus responsible pids. */
struct FakeProcesses
{
    struct Process { std::string name; int32_t parent; };
    std::map<int32_t, Process> table;
    std::map<int32_t, int32_t> responsible;

    int32_t hostOf (int32_t self)
    {
        // A pid missing from the table gives an empty name, which the name test treats as no
        // helper. snprintf cuts a long name to the buffer and keeps its NUL.
        auto name = [&] (int32_t pid, char (&buffer)[peers::osproc::kNameBytes]) {
            const auto it = table.find (pid);
            const std::string text = it == table.end() ? "" : it->second.name;
            std::snprintf (buffer, sizeof buffer, "%s", text.c_str());
        };
        // An unlisted pid and a listed one with parent -1 give the same answer, so a table can end
        // a walk either way.
        auto parent = [&] (int32_t pid) {
            const auto it = table.find (pid);
            return it == table.end() ? -1 : it->second.parent;
        };
        auto responsibleOf = [&] (int32_t pid) {
            const auto it = responsible.find (pid);
            return it == responsible.end() ? -1 : it->second;
        };
        return findHostPid (self, stage::ProcessLookup { name, parent, responsibleOf });
    }
};
} // namespace

TEST (HostDetection, HelperNamesAreRecognisedInAnyCaseWithinTheirFirst63Characters)
{
    struct Case { std::string name; bool helper; };
    // Capitals and a blank between "Plugin" and "Host" do not matter, but a hyphen there prevents
    // the match. In the last entry the cut after 63 characters leaves only "pluginho".
    const Case cases[] = {
        { "AUHostingService", true },        { "com.maker.ILBridge", true },    { "Bitwig Plugin Host 64", true },
        { "BitwigPluginHost-X64-SSE41", true }, { "reaper_host64", true },      { "VSTBridge", true },
        { "jBridger", true },                { "Plugin Host", true },            { "AudioPluginHost", true },
        { "vst3bridge.exe", true },          { "MyPluginHost", true },
        { "studio", false },                 { "plugin-host", false },           { "reaper", false },
        { "", false },
        { std::string (50, 'x') + "pluginhost", true },    // ends at character 60
        { std::string (55, 'x') + "pluginhost", false },   // would end at character 65: cut off
    };
    for (const auto& c : cases)
        EXPECT_EQ (isHelperProcessName (c.name), c.helper) << c.name;
}

TEST (HostDetection, HelperProcessesHandTheSearchToTheirParents)
{
    struct Case
    {
        const char* what;
        std::map<int32_t, FakeProcesses::Process> table;
        std::map<int32_t, int32_t> responsible;
        int32_t host;
    };
    // The walk climbs three parents at most. In the great-grandparent case it goes 100, 70, 60, 50
    // and stops at 50, although that name is a helper's too. A responsible pid of 0 counts as
    // nobody, like a missing one, so the last case stays at 100.
    const std::vector<Case> cases = {
        { "an ordinary process is its own host",
          { { 100, { "Studio", 50 } }, { 50, { "shell", 1 } } }, {}, 100 },
        { "a plug-in host's parent with an ordinary name is the host",
          { { 100, { "pluginhost", 50 } }, { 50, { "Studio", 1 } } }, {}, 50 },
        { "two helpers in a row: the grandparent",
          { { 100, { "PluginHost", 60 } }, { 60, { "VST3Bridge", 50 } }, { 50, { "Studio", 1 } } }, {}, 50 },
        { "the great-grandparent is taken without a name test",
          { { 100, { "PluginHost", 70 } }, { 70, { "jbridge", 60 } }, { 60, { "vstbridge", 50 } },
            { 50, { "AUHostingService", 40 } }, { 40, { "Studio", 1 } } }, {}, 50 },
        { "a helper started by the first process: the process responsible for it",
          { { 100, { "AUHostingService", 1 } } }, { { 100, 77 } }, 77 },
        { "a helper started by the first process with nobody responsible stays its own host",
          { { 100, { "AUHostingService", 1 } } }, {}, 100 },
        { "an unreadable grandparent ends the walk at the parent",
          { { 100, { "ilbridge", 60 } }, { 60, { "reaper_host", -1 } } }, {}, 60 },
        { "an unreadable parent ends the walk at the process itself, or its responsible process",
          { { 100, { "ilbridge", -1 } } }, { { 100, 0 } }, 100 },
    };
    for (const auto& c : cases)
    {
        FakeProcesses fake { c.table, c.responsible };
        EXPECT_EQ (fake.hostOf (100), c.host) << c.what;
    }
}

TEST (HostDetection, ChildrenStartedThroughAPluginHostNameShareTheirParentAsHost)
{
    namespace fs = std::filesystem;
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dirTemplate[] = "/tmp/lumerand-host-XXXXXX";
    ASSERT_NE (::mkdtemp (dirTemplate), nullptr);
    const fs::path dir = dirTemplate;
    // The link gives the same program a name that the helper test matches, so only the name
    // differs between the linked children and the plain one.
    const auto link = (dir / "AudioPluginHost").string();
    ASSERT_EQ (::symlink (LUMERAND_STAGE_PEER, link.c_str()), 0);

    {
        using stage::test::ChildProcess;
        ChildProcess first (link, { link, "host" });
        ChildProcess second (link, { link, "host" });
        ChildProcess plain (LUMERAND_STAGE_PEER, { LUMERAND_STAGE_PEER, "host" });
        ASSERT_GT (first.pid, 0);
        ASSERT_GT (second.pid, 0);
        ASSERT_GT (plain.pid, 0);

        // This test process started the children, so its pid is the parent that a helper-named
        // child must report.
        const auto self = "host " + std::to_string (::getpid());
        EXPECT_EQ (first.readLine().value_or ("(nothing)"), self);
        EXPECT_EQ (second.readLine().value_or ("(nothing)"), self);
        // Started under its own name, the program is its own host.
        EXPECT_EQ (plain.readLine().value_or ("(nothing)"), "host " + std::to_string (plain.pid));

        // The children are told to quit and are waited for before the directory with their link is
        // removed.
        for (auto* child : { &first, &second, &plain })
        {
            child->writeLine ("quit");
            EXPECT_EQ (child->wait(), 0);
        }
    }
    fs::remove_all (dir);
}
