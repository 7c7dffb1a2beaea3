// The stage model across two real processes sharing one stage: the other process's track shows in
// the list, and edits and their undo reach it through the shared table.

#include "stage/StageModel.h"
#include "stage/StageService.h"
#include "tests/stage/FakeTrack.h"
#include "tests/stage/StageTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

using namespace lumerand;
using namespace lumerand::stage::test;

namespace
{
/** The path of the helper under a name that makes it a plug-in host's bridge process, so its track
    belongs to this process's host. */
std::string bridgeName()
{
    const std::string path (LUMERAND_MODEL_PEER);
    return path.substr (0, path.rfind ('/') + 1) + "lumerand-pluginhost-bridge";
}

/** Reads the child's lines until one equals `wanted`; how long that took goes to the test record. */
bool awaitLine (ChildProcess& child, const std::string& wanted, const char* property)
{
    const auto start = std::chrono::steady_clock::now();
    while (auto line = child.readLine())
        if (*line == wanted)
        {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
            ::testing::Test::RecordProperty (property, int (ms));
            std::printf ("%s: %lld ms\n", property, static_cast<long long> (ms));
            return true;
        }
    return false;
}
} // namespace

TEST (StageModelProcesses, AnotherProcessTrackIsListedEditedAndUndone)
{
    PrivateSegmentName name;
    // This process's turns are driven by hand, so the test counts them instead of timing them.
    stage::StageService service (privateOptions (name.name, false));
    FakeTrack track;
    stage::StageMember member (track, false, service);
    member.autoPlacePending = false;
    member.globalsPending = false;
    ASSERT_TRUE (service.segment().open);
    stage::StageModel model (member);
    ASSERT_EQ (model.sources.size(), 1u);

    ChildProcess child (LUMERAND_MODEL_PEER, { bridgeName(), name.name });
    ASSERT_GT (child.pid, 0);
    ASSERT_EQ (child.readLine().value_or ("(nothing)"), "ready " + std::to_string (child.pid));
    ASSERT_EQ (child.readLine().value_or ("(nothing)"), "x 0");

    // The child's track is on the shared table once it is ready; four turns are the service's 200 ms.
    const stage::Source* other = nullptr;
    int turns = 0;
    while (other == nullptr && turns < 100)
    {
        service.turn();
        model.refresh();
        ++turns;
        for (const auto& s : model.sources)
            if (s.pid == child.pid)
                other = &s;
    }
    ASSERT_NE (other, nullptr) << "the other process's track never showed";
    EXPECT_LE (turns, 4);
    EXPECT_FALSE (other->isSelf);
    EXPECT_EQ (model.sources.size(), 2u);
    const auto target = other->uuid;

    model.setParamOf (target, "x", 0.5f, "Move");
    EXPECT_TRUE (model.retryQueue.empty());
    EXPECT_TRUE (awaitLine (child, "x 0.5", "set_reached_ms"));

    model.undo();
    EXPECT_TRUE (awaitLine (child, "x 0", "undo_reached_ms"));
    EXPECT_EQ (model.redoStack.size(), 1u);

    child.writeLine ("quit");
    EXPECT_EQ (child.wait(), 0);
}
