#include "stage/StageService.h"
#include "tests/stage/StageTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace lumerand;
using namespace lumerand::stage::test;
using stage::StageService;

TEST (StageServiceProcesses, TwoProcessesSeeEachOthersMembersWithinFourTurns)
{
    PrivateSegmentName name;
    StageService service (privateOptions (name.name, true));
    std::vector<std::unique_ptr<TestMember>> members;
    for (uint64_t i = 0; i < 3; ++i)
        members.push_back (std::make_unique<TestMember> (service, stage::randomStageId()));
    ASSERT_TRUE (service.segment().open);
    ASSERT_TRUE (waitUntil ([&] { return service.cycles() >= 1; }));

    ChildProcess child (LUMERAND_STAGE_PEER,
                        { LUMERAND_STAGE_PEER, "members", name.name, "2", std::to_string (::getpid()), "3" });
    ASSERT_GT (child.pid, 0);
    const auto ready = child.readLine();
    ASSERT_EQ (ready.value_or ("(nothing)"), "ready " + std::to_string (child.pid));

    // From the moment the child has published, a turn of ours at most 200 ms (four turns) later
    // must show its members.
    const auto readyAt = service.cycles();
    const auto readyTime = std::chrono::steady_clock::now();
    std::vector<peers::MergedPeer> view;
    uint64_t seenAt = 0;
    ASSERT_TRUE (waitUntil ([&] {
        service.copyPeers (view);
        seenAt = service.cycles();
        return membersOf (view, uint32_t (child.pid)) == 2;
    }));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - readyTime);
    RecordProperty ("parent_wait_ms", int (waited.count()));
    EXPECT_LE (seenAt - readyAt, 4u);

    // The child saw ours within four of its turns from its start.
    const auto seen = child.readLine();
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
    EXPECT_TRUE (waitUntil ([&] {
        service.copyPeers (view);
        return membersOf (view, uint32_t (child.pid)) == 0;
    }));
}
