#pragma once
// What one member's stage looks like from the merged view of every table: how many members share
// it, whether the member carries a copied uuid, which stage id it should take and which other
// stage of its host it could rejoin. A pure function of the view, so every rule can be checked
// against a hand-made list.

#include "peers/MergedPeers.h"

#include <cstddef>
#include <cstdint>

namespace lumerand::stage
{
/** The stage facts of one member. */
struct StageFacts
{
    /** The uuid the facts were computed for: a member acts on them only while it still carries
        this uuid (it may have minted a new one since the view was taken). */
    peers::Uuid uuid {};
    /** The member's stage id as the view had it. */
    peers::Uuid stageId {};
    /** Current members of the same host on the member's stage, the member itself included; 0 when
        the view does not hold the member yet. */
    uint32_t membersOnStage = 0;
    /** Highest revision among them. */
    uint32_t peersMaxRevision = 0;
    /** No current member of the same host is older. */
    bool isOldest = false;
    /** An older member carries the same uuid. */
    bool cloneDetected = false;
    bool hasStageIdOffer = false;
    peers::Uuid stageIdOffer {};
    bool hasCandidate = false;
    peers::Uuid candidateStageId {};
    /** For a member on the stage its host minted in this run: the stage that its host's tracks
        loaded from saved state are on, which it should join (see computeStageFacts). */
    bool hasSavedStage = false;
    peers::Uuid savedStageId {};
};

/** Distinct stage ids the candidate search keeps count of; one more marks an overflow. */
inline constexpr size_t kCandidateStages = 8;

/** Both states belong to the same hosting application. */
constexpr bool sameHost (const peers::PeerState& a, const peers::PeerState& b) noexcept
{
    return a.hostPid == b.hostPid && a.hostStartUs == b.hostStartUs;
}

/** Both states are the same member. */
constexpr bool sameMember (const peers::PeerState& a, const peers::PeerState& b) noexcept
{
    return a.pid == b.pid && a.token == b.token;
}

/** a was created before b: by creation time, then pid (signed), then token (unsigned). */
constexpr bool isOlder (const peers::PeerState& a, const peers::PeerState& b) noexcept
{
    if (a.createdMs != b.createdMs)
        return a.createdMs < b.createdMs;
    if (a.pid != b.pid)
        return static_cast<int32_t> (a.pid) < static_cast<int32_t> (b.pid);
    return a.token < b.token;
}

/** A fresh random version-4 UUID. */
peers::Uuid randomStageId() noexcept;

/** The stage id every process of one hosting application mints: a version-4-shaped UUID drawn
    from this boot's random id, the user and the host's pid and start time. Helper processes of a
    host that start at the same moment each mint before they see the other, and still name the same
    stage; another host, another user or another boot gives another id. */
peers::Uuid hostStageId (uint32_t uid, uint32_t hostPid, uint64_t hostStartUs) noexcept;

/** The facts of member `self` over the view `peers[0..count)`. `mintStageId` is called only when
    the member is the oldest of its host and no member of the host has a stage id. `runStage` is
    the stage id this host mints in this run (zero: none known): every other stage id of the host
    came from saved state. A member on the run's stage is offered the saved stage that most of
    its host's other members share (a unique largest one) when that stage holds two or more of
    them or the member is alone: tracks that came back without a stage of their own (a refused
    state, or one saved before its stage id) then join the tracks that brought theirs back. */
StageFacts computeStageFacts (const peers::PeerState& self, const peers::MergedPeer* peers, size_t count,
                              peers::FunctionRef<peers::Uuid()> mintStageId, const peers::Uuid& runStage = {});
} // namespace lumerand::stage
