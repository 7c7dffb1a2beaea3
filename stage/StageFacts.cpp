#include "stage/StageFacts.h"

#include "platform/Platform.h"

#include <algorithm>

#include <array>

namespace lumerand::stage
{
namespace
{
    bool stagesMeet (const peers::Uuid& a, const peers::Uuid& b) noexcept { return a.isZero() || b.isZero() || a == b; }

    /** Distinct stage ids with their member counts. */
    struct StageTally
    {
        std::array<peers::Uuid, kCandidateStages> ids {};
        std::array<uint32_t, kCandidateStages> counts {};
        size_t size = 0;
        bool overflow = false;

        void add (const peers::Uuid& id) noexcept
        {
            for (size_t i = 0; i < size; ++i)
                if (ids[i] == id)
                {
                    ++counts[i];
                    return;
                }
            if (size == kCandidateStages)
            {
                overflow = true;
                return;
            }
            ids[size] = id;
            counts[size++] = 1;
        }
    };
} // namespace

peers::Uuid randomStageId() noexcept
{
    uint8_t bytes[16];
    platform::randomBytes (bytes, sizeof bytes);
    bytes[6] = static_cast<uint8_t> ((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t> ((bytes[8] & 0x3F) | 0x80);
    return peers::Uuid::fromBytes (bytes);
}

StageFacts computeStageFacts (const peers::PeerState& self, const peers::MergedPeer* peers, size_t count,
                              peers::FunctionRef<peers::Uuid()> mintStageId)
{
    StageFacts facts;
    facts.uuid = self.uuid;
    facts.isOldest = true;

    const peers::PeerState* oldestWithStage = nullptr;
    for (size_t i = 0; i < count; ++i)
    {
        const auto& e = peers[i].state;

        // A copy is judged over every entry, whatever its verdict: the older holder keeps the uuid
        // even while its heartbeat lags. A zero uuid names nothing and is nobody's copy.
        if (! self.uuid.isZero() && e.uuid == self.uuid && ! sameMember (e, self) && isOlder (e, self))
            facts.cloneDetected = true;

        if (peers[i].verdict != peers::Verdict::current || ! sameHost (e, self))
            continue;

        if (stagesMeet (self.stageId, e.stageId))
        {
            ++facts.membersOnStage;
            facts.peersMaxRevision = std::max (facts.peersMaxRevision, e.revision);
        }
        if (! sameMember (e, self) && isOlder (e, self))
            facts.isOldest = false;
        if (! e.stageId.isZero() && (oldestWithStage == nullptr || isOlder (e, *oldestWithStage)))
            oldestWithStage = &e;
    }

    if (self.stageId.isZero())
    {
        if (oldestWithStage != nullptr)
        {
            facts.hasStageIdOffer = true;
            facts.stageIdOffer = oldestWithStage->stageId;
        }
        else if (facts.isOldest)
        {
            facts.hasStageIdOffer = true;
            facts.stageIdOffer = mintStageId();
        }
    }
    else if (facts.membersOnStage < 2)
    {
        StageTally tally;
        for (size_t i = 0; i < count; ++i)
        {
            const auto& e = peers[i].state;
            if (peers[i].verdict == peers::Verdict::current && sameHost (e, self) && ! sameMember (e, self)
                && ! e.stageId.isZero() && e.stageId != self.stageId)
                tally.add (e.stageId);
        }
        size_t shared = 0;
        size_t which = 0;
        for (size_t i = 0; i < tally.size; ++i)
            if (tally.counts[i] >= 2)
            {
                ++shared;
                which = i;
            }
        if (shared == 1 && ! tally.overflow)
        {
            facts.hasCandidate = true;
            facts.candidateStageId = tally.ids[which];
        }
    }
    return facts;
}
} // namespace lumerand::stage
