#include "stage/StageFacts.h"

#include "platform/Platform.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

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

        /** The stage with the most members, when no other has as many. */
        std::optional<size_t> largest() const noexcept
        {
            std::optional<size_t> best;
            bool tied = false;
            for (size_t i = 0; i < size; ++i)
                if (! best || counts[i] > counts[*best])
                {
                    best = i;
                    tied = false;
                }
                else if (counts[i] == counts[*best])
                    tied = true;
            return tied ? std::nullopt : best;
        }
    };

    /** The stages of the other current members of `self`'s host, leaving out `except`. */
    StageTally tallyOtherStages (const peers::PeerState& self, const peers::MergedPeer* peers, size_t count,
                                 const peers::Uuid& except) noexcept
    {
        StageTally tally;
        for (size_t i = 0; i < count; ++i)
        {
            const auto& e = peers[i].state;
            if (peers[i].verdict == peers::Verdict::current && sameHost (e, self) && ! sameMember (e, self)
                && ! e.stageId.isZero() && e.stageId != except)
                tally.add (e.stageId);
        }
        return tally;
    }
} // namespace

peers::Uuid randomStageId() noexcept
{
    uint8_t bytes[16];
    platform::randomBytes (bytes, sizeof bytes);
    bytes[6] = static_cast<uint8_t> ((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t> ((bytes[8] & 0x3F) | 0x80);
    return peers::Uuid::fromBytes (bytes);
}

peers::Uuid hostStageId (uint32_t uid, uint32_t hostPid, uint64_t hostStartUs) noexcept
{
    unsigned char boot[16];
    // Without the boot id the id still names one host of this boot, only not across boots.
    (void) platform::bootId (boot);
    uint64_t bootWords[2] {};
    std::memcpy (bootWords, boot, sizeof boot);

    // The splitmix64 finaliser over every input word, in two lanes seeded apart.
    auto mix = [] (uint64_t z) noexcept {
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    };
    const uint64_t words[] = { 0x6c756d6572616e64ull /* domain tag */, bootWords[0], bootWords[1], uint64_t { uid },
                               uint64_t { hostPid }, hostStartUs };
    uint64_t a = 0x243f6a8885a308d3ull, b = 0x13198a2e03707344ull;
    for (const auto w : words)
    {
        a = mix (a ^ w);
        b = mix (b + w + 0x9e3779b97f4a7c15ull);
    }
    uint8_t bytes[16];
    std::memcpy (bytes, &a, 8);
    std::memcpy (bytes + 8, &b, 8);
    bytes[6] = static_cast<uint8_t> ((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t> ((bytes[8] & 0x3F) | 0x80);
    return peers::Uuid::fromBytes (bytes);
}

StageFacts computeStageFacts (const peers::PeerState& self, const peers::MergedPeer* peers, size_t count,
                              peers::FunctionRef<peers::Uuid()> mintStageId, const peers::Uuid& runStage)
{
    StageFacts facts;
    facts.uuid = self.uuid;
    facts.stageId = self.stageId;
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
        const auto others = tallyOtherStages (self, peers, count, self.stageId);
        size_t shared = 0;
        size_t which = 0;
        for (size_t i = 0; i < others.size; ++i)
            if (others.counts[i] >= 2)
            {
                ++shared;
                which = i;
            }
        if (shared == 1 && ! others.overflow)
        {
            facts.hasCandidate = true;
            facts.candidateStageId = others.ids[which];
        }
    }

    // A stage minted in this run holds only tracks that brought no stage back: new ones, refused
    // ones, and ones saved before they had a stage id. Left alone they would keep a stage apart
    // from the tracks that did bring theirs back, for good and across reloads.
    if (! runStage.isZero() && self.stageId == runStage)
    {
        const auto saved = tallyOtherStages (self, peers, count, runStage);
        if (const auto largest = saved.largest(); largest && ! saved.overflow
            && (saved.counts[*largest] >= 2 || facts.membersOnStage < 2))
        {
            facts.hasSavedStage = true;
            facts.savedStageId = saved.ids[*largest];
        }
    }
    return facts;
}
} // namespace lumerand::stage
