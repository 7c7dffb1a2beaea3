#pragma once
// A stage played by the test: its own clocks, the members that joined it and hand-made peers.
// Each tick works out the highest revision on every member's stage, as the service does, then
// runs every member's timer step in joining order, so timelines run the same way every time.

#include "platform/Platform.h"
#include "stage/StageMember.h"

#include <algorithm>
#include <vector>

namespace lumerand::stage::test
{
class ScriptedStage final : public StageLink
{
public:
    static constexpr uint64_t kStartMs = 1'000'000;

    uint64_t uptimeMs() override { return now; }
    uint64_t wallClockMs() override { return wallStart + (now - kStartMs); }
    // Only stage members join a scripted stage.
    void join (StageMemberRecord& m) override { members.push_back (static_cast<StageMember*> (&m)); }
    void leave (StageMemberRecord& m) override { std::erase (members, static_cast<StageMember*> (&m)); }
    uint32_t hostPid() override { return host; }
    uint64_t hostStartUs() override { return hostStart; }

    void copyPeers (std::vector<peers::MergedPeer>& out) override
    {
        out.clear();
        for (auto* m : members)
        {
            peers::MergedPeer p;
            {
                std::lock_guard lock (m->mutex);
                p.state = m->published;
            }
            p.state.hostPid = host;
            p.state.hostStartUs = hostStart;
            out.push_back (p);
        }
        for (const auto& s : extra)
        {
            peers::MergedPeer p;
            p.state = s;
            out.push_back (p);
        }
    }

    /** Queues the command with the member that carries the uuid, as the service would. */
    peers::PostResult post (const peers::Uuid& target, const peers::Command& command) override
    {
        for (auto* m : members)
        {
            std::lock_guard lock (m->mutex);
            if (m->published.uuid == target)
            {
                m->pendingCommands.push_back (command);
                return peers::PostResult::delivered;
            }
        }
        return peers::PostResult::notFound;
    }

    /** The stage facts the members' rules read: the highest revision on each member's stage. */
    void updateFacts()
    {
        std::vector<peers::MergedPeer> view;
        copyPeers (view);
        for (auto* m : members)
        {
            std::lock_guard lock (m->mutex);
            uint32_t highest = 0;
            for (const auto& p : view)
                if (p.state.stageId.isZero() || m->published.stageId.isZero() || p.state.stageId == m->published.stageId)
                    highest = std::max (highest, p.state.revision);
            m->peersMaxRevision = highest;
        }
    }

    /** One timer period: facts, then every member's tick. */
    void tick()
    {
        updateFacts();
        for (auto* m : std::vector<StageMember*> (members))
            m->timerCallback();
    }

    /** Ticks every 33 ms until the clock reaches `t` (ms after the start). */
    void runUntil (uint64_t t)
    {
        while (now < kStartMs + t)
        {
            tick();
            now += StageMember::kTickMs;
        }
    }

    uint64_t now = kStartMs;
    const uint64_t wallStart = static_cast<uint64_t> (platform::wallClockMs());
    std::vector<StageMember*> members;
    std::vector<peers::PeerState> extra;
    uint32_t host = 4242;
    uint64_t hostStart = 99;
};
} // namespace lumerand::stage::test
