// A host may end a plug-in on a thread of its own while the message thread is inside the member's
// tick. The member's end must wait for that tick: stopping the framework's timer alone returned at
// once and freed the member under the tick (a crash seen in the plug-in host test under load).

#include "stage/StageMember.h"

#include "tests/stage/FakeTrack.h"
#include "tests/stage/ScriptedStage.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace lumerand;
using namespace std::chrono_literals;

namespace
{
/** The fake track as the member sees it, except that a tick, once armed, stops in the document
    lock until the member's end has begun, and then stays a while to give a wrong end the chance to
    return under it. */
struct StallingHost final : stage::MemberHost
{
    juce::AudioProcessorValueTreeState& stageParams() override { return track.stageParams(); }
    state::Document& stageDocument() override { return track.stageDocument(); }
    uint32_t stageWrapper() override { return track.stageWrapper(); }
    juce::String stageHostDescription() override { return track.stageHostDescription(); }
    bool stageIsStereo() override { return track.stageIsStereo(); }

    std::recursive_mutex& stageDocumentLock() override
    {
        if (armed.exchange (false))
        {
            inTick = true;
            while (! ending)
                std::this_thread::yield();
            // Bounded: with a right end this only delays it; with a wrong one the end returns here.
            for (const auto until = std::chrono::steady_clock::now() + 200ms; std::chrono::steady_clock::now() < until && ! ended;)
                std::this_thread::yield();
            endedDuringTick = ended.load();
            tickDone = true;
        }
        return track.stageDocumentLock();
    }

    stage::test::FakeTrack track;
    std::atomic<bool> armed { false }, inTick { false }, ending { false }, ended { false };
    std::atomic<bool> endedDuringTick { false }, tickDone { false };
};
} // namespace

TEST (StageMemberEnd, AnEndOnAnotherThreadWaitsForTheRunningTick)
{
    stage::test::ScriptedStage stage;
    StallingHost host;
    auto member = std::make_unique<stage::StageMember> (host, false, stage);

    host.armed = true;
    std::atomic<bool> giveUp { false };
    std::thread ender ([&] {
        while (! host.inTick && ! giveUp)
            std::this_thread::yield();
        host.ending = true;
        member.reset();
        host.ended = true;
    });
    // The member's own timer runs the tick here, on the message thread.
    EXPECT_TRUE (test::pumpMessages (60s, [&] { return host.tickDone.load(); }));
    giveUp = true;
    host.ending = true;
    ender.join();
    EXPECT_FALSE (host.endedDuringTick.load());
    EXPECT_EQ (member, nullptr);
    // The retired timer is deleted by a message of its own.
    test::pumpMessages (100ms);
}
