#pragma once
// A track's presence on the shared stage. The member turns its track's document and parameters
// into the published peer state, executes the commands other tracks' editors send, keeps the
// stage-wide parameters equal to those of the other tracks on its stage, settles its identity
// (copied uuids, stage ids, rejoining its host's stage) and places a fresh track on a free spot.
//
// Everything here runs on the message thread: the 33 ms tick and `apply` from the editor's stage
// model. The stage service thread and the audio thread only touch the record's shared fields.
// A host may destroy a plug-in on a thread of its own while the framework's message thread is
// inside the tick; the member's timer is therefore an object of its own that outlives the member
// (see `Ticker`).

#include "stage/StageLink.h"
#include "stage/StageMemberRecord.h"
#include "track/Parameters.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace lumerand::stage
{
class StageService;

class StageMember : public StageMemberRecord
{
public:
    /** Flag bits of the published state. */
    enum Flag : uint32_t
    {
        flagMintedUuid = 1u << 0,
        flagAlways = 1u << 3,
        flagRoleConfirmed = 1u << 5,
        flagBypassed = 1u << 6,
        flagMonitoring = 1u << 7,
        flagStandalone = 1u << 8,
        flagIgnored = 1u << 9,       ///< never set by a member; peers carrying it are passed over
        flagStereo = 1u << 10,
        flagLocalChange = 1u << 11,
        flagHolding = 1u << 12,
        flagPlaced = 1u << 13,       ///< stands where its placement or its user put it
    };

    static constexpr int kTickMs = 33;
    static constexpr uint64_t kLocalChangeMs = 2000;
    static constexpr uint64_t kStillnessMs = 250;
    static constexpr uint64_t kSettleMs = 700;
    static constexpr uint64_t kGestureIdleMs = 2000;
    static constexpr uint64_t kRejoinMs = 3000;
    static constexpr uint64_t kNewcomerMs = 20000;
    /** Longest hold a command may ask for; keeps the deadline far from overflow. */
    static constexpr double kMaxHoldSeconds = 86400.0;
    static constexpr float kMaxGlideSeconds = 30.0f;
    static constexpr int kMaxTextCodePoints = 31;

    /** A member on the process's stage service: builds the first state, joins the stage and starts
        the timer. `standalone` is true for tracks of the stem player. */
    StageMember (MemberHost& host, bool standalone);
    /** A member on the given service instead of the process's one; the service must outlive it. */
    StageMember (MemberHost& host, bool standalone, StageService& service);
    /** A member on a stage of the caller's (tests), which must outlive it; no service is used. */
    StageMember (MemberHost& host, bool standalone, StageLink& link);
    /** Stops the tick (waiting for one running on another thread) and leaves the stage. Open
        gestures are left as they are. */
    ~StageMember();

    /** The stage this member is on. */
    StageLink& stage() const noexcept { return link; }

    /** Rebuilds `published` from the document and the parameters. */
    void refreshState();
    /** Executes one command, then always rebuilds the published state. */
    void apply (const peers::Command& command);
    /** The parameter whose stage key is `key`, or null. */
    juce::RangedAudioParameter* paramByHash (uint32_t key) const;
    /** Opens a host gesture on the parameter, or marks an already open one as used. */
    void beginGesture (juce::RangedAudioParameter& parameter);
    /** Writes a normalised value (NaN and infinities are ignored; the rest is clamped to 0..1). */
    void writeParam (juce::RangedAudioParameter& parameter, float normalised, bool inGesture);
    /** One tick: queued commands, stage facts, glides, idle gestures, refresh, stage keeping. */
    void timerCallback();
    /** Stops the 33 ms tick (tests tick by hand). */
    void stopTimer();

    /** Follows a single other track that changed the stage-wide values locally. */
    void followStage();
    /** Takes over a peer's stage-wide values and its revision. */
    void takeGlobalsFrom (const peers::PeerState& state);
    /** Places a fresh track once on a free place of the default plot. */
    void autoPlace();

    /** A track at this place has not been moved from where a new track stands. */
    static bool standsAtDefault (float x, float z) noexcept;
    /** The hash of the stage-wide values of a state, as published. */
    static uint32_t stageHash (const peers::PeerState& state) noexcept;
    /** The published colour of a document (its own colour, its role's, or a spare one). */
    static uint32_t publishedColour (const state::Document& document);
    /** A random version-4 uuid. */
    static juce::Uuid randomUuid();

private:
    class Ticker;

    StageMember (MemberHost& host, bool standalone, StageLink* link, std::unique_ptr<StageLink> owned);

    float rawValue (const char* id) const;
    juce::RangedAudioParameter* param (const char* id) const;
    void recallScene (const peers::Command& command);
    void setText (const peers::Command& command);
    void endFirstGesture (juce::RangedAudioParameter& parameter);
    void removeGlides (const juce::RangedAudioParameter& parameter);
    /** The stage facts one tick acts on, taken from the record under its mutex. */
    struct TakenFacts
    {
        bool clone = false, offer = false, candidate = false, saved = false;
        peers::Uuid offered, candidateId, savedId, savedFrom;
    };

    /** The own published state with the host fields filled, and the peers that pass the filter
        every stage-keeping step applies (current, same host, compatible stage, not this member);
        with `anyStage` the peers of every stage of the host pass. */
    void collectPeers (peers::PeerState& own, std::vector<const peers::PeerState*>& passing, bool anyStage = false);
    void adoptNewestGlobals();
    /** Copies, stage ids and stage moves; true when the track joined its host's saved stage. The
        document lock is held. */
    bool settleIdentity (const TakenFacts& facts);
    /** The document says the track stands where it should (document lock taken here). */
    void markPlaced();

    std::unique_ptr<StageLink> ownedLink;
    StageLink& link;
    /** The tree's parameters and raw values in table order, looked up once (null: not in the tree). */
    std::array<juce::RangedAudioParameter*, params::specs.size()> ranged {};
    std::array<std::atomic<float>*, params::specs.size()> raws {};
    std::vector<peers::MergedPeer> peerScratch;
    /** Owned, but deleted on the message thread (see `Ticker`). */
    Ticker* ticker = nullptr;
};
} // namespace lumerand::stage
