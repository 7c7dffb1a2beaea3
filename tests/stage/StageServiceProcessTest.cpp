#include "stage/StageService.h"
#include "tests/stage/StageTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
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
} // namespace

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
