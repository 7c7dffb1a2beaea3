// Two processes of one host application: a track in a bridge process follows a room change made
// on a track of the host process.

#include "platform/Platform.h"
#include "stage/StageMember.h"
#include "stage/StageService.h"
#include "tests/stage/FakeTrack.h"
#include "tests/stage/StageTestSupport.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

using namespace lumerand;
using namespace lumerand::stage::test;

namespace
{
/** The next line of the child, while the message loop keeps this process's timers running. */
std::optional<std::string> pumpAndRead (ChildProcess& child, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
    {
        lumerand::test::pumpMessages (std::chrono::milliseconds (2));
        if (auto line = child.readLine (std::chrono::milliseconds (3)))
            return line;
    }
    return std::nullopt;
}

/** The path of the helper under a name that makes it a plug-in host's bridge process. */
std::string bridgeName()
{
    return std::string (LUMERAND_MEMBER_PEER).substr (0, std::string (LUMERAND_MEMBER_PEER).rfind ('/') + 1)
         + "lumerand-pluginhost-bridge";
}
} // namespace

TEST (StageMemberProcesses, ATrackInABridgeProcessFollowsARoomChange)
{
    PrivateSegmentName name;
    stage::StageService service (privateOptions (name.name, true));
    FakeTrack track;
    stage::StageMember member (track, false, service);
    ASSERT_TRUE (service.segment().open);

    ChildProcess child (LUMERAND_MEMBER_PEER, { bridgeName(), name.name });
    ASSERT_GT (child.pid, 0);
    const auto ready = pumpAndRead (child, lumerand::test::kPatience);
    ASSERT_EQ (ready.value_or ("(nothing)"), "ready " + std::to_string (child.pid));
    EXPECT_EQ (pumpAndRead (child, lumerand::test::kPatience).value_or ("(nothing)"), "room 0");
    // Past its one-time adoption, the bridge's track can only follow.
    EXPECT_EQ (pumpAndRead (child, lumerand::test::kPatience).value_or ("(nothing)"), "settled");

    // Both tracks see each other on one stage of this process's host, and have settled.
    std::vector<peers::MergedPeer> view;
    const auto settled = [&] {
        service.copyPeers (view);
        for (const auto& p : view)
            if (p.state.pid == uint32_t (child.pid))
            {
                std::lock_guard lock (track.lock);
                return p.state.hostPid == service.hostPid() && ! track.document.stageId.isNull()
                    && p.state.stageId == peers::Uuid::fromBytes (track.document.stageId.getRawData())
                    && (p.state.flags & stage::StageMember::flagLocalChange) == 0
                    && ! member.autoPlacePending.load();
            }
        return false;
    };
    const auto end = std::chrono::steady_clock::now() + lumerand::test::kPatience;
    while (! settled() && std::chrono::steady_clock::now() < end)
        lumerand::test::pumpMessages (std::chrono::milliseconds (5));
    ASSERT_TRUE (settled()) << "the bridge's track never joined this host's stage";
    EXPECT_EQ (member.membersOnStage.load(), 2u);

    // The user changes the room here; the bridge's track follows. How long it took is recorded
    // (timing is benchmarked, not asserted).
    const auto changedAt = std::chrono::steady_clock::now();
    track.setRaw ("room", 5.0f);
    const auto line = pumpAndRead (child, lumerand::test::kPatience);
    const auto followedMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - changedAt);
    ASSERT_EQ (line.value_or ("(nothing)"), "room 5");
    RecordProperty ("follow_ms", int (followedMs.count()));
    std::printf ("room change followed by the other process after %lld ms\n", static_cast<long long> (followedMs.count()));

    child.writeLine ("quit");
    EXPECT_EQ (child.wait(), 0);
}
