#include "stage/StageService.h"
#include "tests/stage/StageTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace lumerand;
using namespace lumerand::stage::test;
using stage::StageService;

namespace
{
/** The child's next line. Meanwhile this process keeps turning, as a running service would, so
    its members stay fresh however long the child takes to start on a busy machine. */
std::optional<std::string> turnAndRead (StageService& service, ChildProcess& child)
{
    const auto end = std::chrono::steady_clock::now() + lumerand::test::kPatience;
    while (std::chrono::steady_clock::now() < end)
    {
        if (auto line = child.readLine (StageService::kRest))
            return line;
        service.turn();
    }
    return std::nullopt;
}
/** A folder of this test alone for a fallback file, removed with what it holds. */
class TempFolder
{
public:
    TempFolder()
    {
        const char* base = std::getenv ("TMPDIR");
        std::string pattern = std::string (base != nullptr && base[0] == '/' ? base : "/tmp") + "/lumerand-stage-XXXXXX";
        if (::mkdtemp (pattern.data()) != nullptr)
            path = pattern;
    }
    ~TempFolder()
    {
        if (! path.empty())
        {
            ::unlink (file().c_str());
            ::rmdir (path.c_str());
        }
    }
    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    std::string file() const { return path + "/stage.map"; }
    std::string path;
};

/** A shared-memory name no object can have (a slash after the first character): the test's way
    of a process that cannot make the object, as on a full /dev/shm. */
constexpr const char* kNoObject = "/no/object";
} // namespace

TEST (StageServiceProcesses, ProcessesOnTheObjectAndOnTheFallbackFileMeetInEitherOrder)
{
    // A process that could not make the shared object runs on the fallback file; one that could
    // joins the file as well when it exists, or finds it on a later look when it came first.
    for (const bool firstHasObject : { false, true })
    {
        SCOPED_TRACE (firstHasObject ? "the first process has the object" : "the first process has only the file");
        PrivateSegmentName name;
        TempFolder folder;
        ASSERT_FALSE (folder.path.empty());
        auto options = privateOptions (firstHasObject ? name.name : kNoObject, false);
        options.fallbackPath = folder.file();
        StageService service (options);
        std::vector<std::unique_ptr<TestMember>> members;
        for (uint64_t i = 0; i < 3; ++i)
            members.push_back (std::make_unique<TestMember> (service, stage::randomStageId()));
        service.turn();
        EXPECT_EQ (service.segment().label, firstHasObject ? "posix-shm" : "file-map");
        EXPECT_EQ (service.segment().fallbackUsed, ! firstHasObject);

        ChildProcess child (LUMERAND_STAGE_PEER, { LUMERAND_STAGE_PEER, "meet", firstHasObject ? kNoObject : name.name,
                                                   folder.file(), "2", "3" });
        ASSERT_GT (child.pid, 0);
        const auto ready = turnAndRead (service, child);
        EXPECT_EQ (ready.value_or ("(nothing)"),
                   "ready " + std::to_string (child.pid) + (firstHasObject ? " file-map" : " posix-shm+file"));

        // This process sees the child's members (through the file), and the child ours.
        std::vector<peers::MergedPeer> view;
        const auto end = std::chrono::steady_clock::now() + lumerand::test::kPatience;
        do
        {
            service.turn();
            service.copyPeers (view);
        } while (membersOf (view, uint32_t (child.pid)) < 2 && std::chrono::steady_clock::now() < end
                 && (std::this_thread::sleep_for (StageService::kRest), true));
        EXPECT_EQ (membersOf (view, uint32_t (child.pid)), 2u);
        EXPECT_TRUE (service.segment().fallbackUsed);
        const auto seen = turnAndRead (service, child);
        ASSERT_TRUE (seen.has_value());
        EXPECT_EQ (seen->rfind ("seen ", 0), 0u) << *seen;

        // A command reaches a member of the other process on the table they share.
        for (const auto& p : view)
            if (p.state.pid == uint32_t (child.pid))
            {
                peers::Command command {};
                EXPECT_EQ (service.post (p.state.uuid, command), peers::PostResult::delivered);
                break;
            }

        child.writeLine ("quit");
        EXPECT_EQ (child.wait(), 0);
    }
}

TEST (StageServiceProcesses, AProcessStartedOnAFullDevShmMeetsOneStartedAfterSpaceReturned)
{
    // A real full /dev/shm, in a mount namespace of the test's own: the first process cannot
    // reserve the object's pages and takes the fallback file; space returns and the second one
    // gets the object. Both must see each other's members.
    PrivateSegmentName name;
    TempFolder folder;
    ASSERT_FALSE (folder.path.empty());
    const std::string script = R"SH(
peer=$1; name=$2; file=$3
mount -t tmpfs -o size=4m tmpfs /dev/shm 2>/dev/null || exit 77
head -c 8M /dev/zero > /dev/shm/filler 2>/dev/null
dir=$(mktemp -d) || exit 78
mkfifo "$dir/a.in" "$dir/b.in" || exit 78
waitfor() { i=0; while ! grep -q "^$2" "$1" 2>/dev/null; do i=$((i+1)); [ $i -gt 900 ] && return 1; sleep 0.1; done; }
"$peer" meet "$name" "$file" 2 1 <"$dir/a.in" >"$dir/a.out" & a=$!
exec 5>"$dir/a.in"
waitfor "$dir/a.out" ready || exit 79
echo "first $(grep ^ready "$dir/a.out")"
rm -f /dev/shm/filler
"$peer" meet "$name" "$file" 1 2 <"$dir/b.in" >"$dir/b.out" & b=$!
exec 6>"$dir/b.in"
waitfor "$dir/b.out" ready || exit 80
echo "second $(grep ^ready "$dir/b.out")"
waitfor "$dir/a.out" 'seen\|unseen'
waitfor "$dir/b.out" 'seen\|unseen'
echo "first $(grep 'seen' "$dir/a.out")"
echo "second $(grep 'seen' "$dir/b.out")"
exec 5>&- 6>&-
wait $a; ra=$?; wait $b; rb=$?
rm -rf "$dir"
echo "exit $ra $rb"
)SH";
    ChildProcess shell ("/usr/bin/unshare", { "unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
                                              LUMERAND_STAGE_PEER, name.name, folder.file() });
    ASSERT_GT (shell.pid, 0);
    std::vector<std::string> lines;
    while (auto line = shell.readLine (lumerand::test::kPatience * 2))
        lines.push_back (*line);
    const int code = shell.wait();
    if (code == 77 || (code != 0 && lines.empty()))
        GTEST_SKIP() << "no private mount namespace with a tmpfs on /dev/shm here (exit " << code << ")";
    ASSERT_EQ (code, 0);
    ASSERT_EQ (lines.size(), 5u);
    EXPECT_EQ (lines[0].rfind ("first ready ", 0), 0u) << lines[0];
    EXPECT_TRUE (lines[0].ends_with (" file-map")) << lines[0];
    EXPECT_EQ (lines[1].rfind ("second ready ", 0), 0u) << lines[1];
    EXPECT_TRUE (lines[1].ends_with (" posix-shm+file")) << lines[1];
    EXPECT_EQ (lines[2].rfind ("first seen ", 0), 0u) << lines[2];
    EXPECT_EQ (lines[3].rfind ("second seen ", 0), 0u) << lines[3];
    EXPECT_EQ (lines[4], "exit 0 0");
}

TEST (StageServiceProcesses, TwoProcessesSeeEachOthersMembersWithinFourTurns)
{
    // This process drives its turns by hand, so "the first turn after the other process published"
    // is exact however busy the machine is; the child runs its own service thread. Four turns are
    // 200 ms of a running service.
    PrivateSegmentName name;
    StageService service (privateOptions (name.name, false));
    std::vector<std::unique_ptr<TestMember>> members;
    for (uint64_t i = 0; i < 3; ++i)
        members.push_back (std::make_unique<TestMember> (service, stage::randomStageId()));
    ASSERT_TRUE (service.segment().open);
    service.turn();

    ChildProcess child (LUMERAND_STAGE_PEER,
                        { LUMERAND_STAGE_PEER, "members", name.name, "2", std::to_string (::getpid()), "3" });
    ASSERT_GT (child.pid, 0);
    const auto ready = turnAndRead (service, child);
    ASSERT_EQ (ready.value_or ("(nothing)"), "ready " + std::to_string (child.pid));

    // The child has published: our next turn shows its members.
    service.turn();
    std::vector<peers::MergedPeer> view;
    service.copyPeers (view);
    EXPECT_EQ (membersOf (view, uint32_t (child.pid)), 2u);

    // The child saw ours within four of its turns from its start.
    const auto seen = turnAndRead (service, child);
    ASSERT_TRUE (seen.has_value());
    ASSERT_EQ (seen->rfind ("seen ", 0), 0u) << *seen;
    EXPECT_LE (std::stoull (seen->substr (5)), 4u) << *seen;

    // Members of another process have that process as host, so they share no stage with ours.
    for (const auto& p : view)
        if (p.state.pid == uint32_t (child.pid))
        {
            EXPECT_EQ (p.state.hostPid, uint32_t (child.pid));
        }
    EXPECT_EQ (members[0]->record.membersOnStage.load(), 3u);

    // The child leaves: its slots are released and its members drop out of our view.
    child.writeLine ("quit");
    EXPECT_EQ (child.wait(), 0);
    service.turn();
    service.copyPeers (view);
    EXPECT_EQ (membersOf (view, uint32_t (child.pid)), 0u);
}
