#pragma once
// The data of a track's stage member, where four threads meet:
//   - the message thread (the member's timer and commands) owns most fields;
//   - the stage service thread writes the band levels, the level, the stage facts and the command
//     queue under `mutex`, stores `membersOnStage`, and reads the capture ring;
//   - the audio thread writes the capture ring and its mean square, and takes no lock;
//   - the thread that loads saved state sets the restore flags and the hold time.
// Fields shared without `mutex` are atomics; see each comment for who writes and who reads.

#include "stage/MemberHost.h"
#include "peers/CaptureRing.h"
#include "peers/PeerRecords.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace lumerand::stage
{
struct StageMemberRecord
{
    /** A host change gesture this member opened and has not ended. */
    struct OpenGesture
    {
        juce::RangedAudioParameter* parameter = nullptr;
        uint64_t lastUseMs = 0;          ///< uptime ms of its last use
    };

    /** A parameter moving from one normalised value to another over time. */
    struct Glide
    {
        juce::RangedAudioParameter* parameter = nullptr;
        float from = 0.0f;               ///< normalised value at the start
        float to = 0.0f;                 ///< normalised target
        uint64_t startMs = 0;            ///< uptime
        uint64_t durationMs = 0;
    };

    /** What the member remembers of one peer between stage-following steps. */
    struct SeenStamp
    {
        int32_t pid = 0;
        uint64_t token = 0;
        uint32_t baselineRevision = 0;   ///< the peer's changes up to here are settled
        uint32_t lastRevision = 0;       ///< the peer's revision when last seen
        uint64_t lastRevisionChangeMs = 0; ///< uptime ms when lastRevision last changed
    };

    static constexpr size_t kCommandCapacity = 32;
    static constexpr size_t kGestureCapacity = 16;
    static constexpr size_t kGlideCapacity = 16;
    static constexpr size_t kTextChunkBytes = 36;
    static constexpr float kSilentDb = -120.0f;

    /** Fills every field with its starting value: a fresh random token, the wall-clock creation
        time and reserved command, gesture and glide lists. */
    StageMemberRecord (MemberHost& owner, bool standalone);
    StageMemberRecord (const StageMemberRecord&) = delete;
    StageMemberRecord& operator= (const StageMemberRecord&) = delete;

    MemberHost& host;
    /** Runs inside the stem player: never follows the stage, adopts stage values or places itself. */
    const bool isStandalone;
    /** Random incarnation token; tells two instances of one uuid apart. */
    const uint64_t token;
    /** Wall-clock ms at construction. */
    const uint64_t createdMs;

    /** Guards `published`, `pendingCommands`, `bandLevels`, `levelDb` and the stage facts. */
    std::mutex mutex;
    /** The state last built by the member's refresh; the service copies it under `mutex`. */
    peers::PeerState published {};
    /** Commands moved from the inboxes by the service thread (at most 128 wait). */
    std::vector<peers::Command> pendingCommands;
    /** The batch the current tick applies (message thread). */
    std::vector<peers::Command> runningCommands;
    /** Band levels in dB, written by the service. */
    std::array<float, peers::kBandCount> bandLevels {};
    /** Input level in dB, written by the service. */
    float levelDb = kSilentDb;

    // Stage facts, written by the service under `mutex`. They describe the uuid in `factsUuid`:
    // the member acts on them only while its own uuid is still that one, since it may have minted
    // a new uuid after the service took the state the facts were computed from.
    peers::Uuid factsUuid {};            ///< the uuid the stage facts were computed for
    bool cloneDetected = false;          ///< an older member carries this uuid
    peers::Uuid stageIdOffer {};         ///< a stage id for a member that has none
    bool hasStageIdOffer = false;
    uint32_t peersMaxRevision = 0;       ///< highest revision on this member's stage
    peers::Uuid candidateStageId {};     ///< the other stage of this host the member may rejoin
    bool hasCandidate = false;
    peers::Uuid savedStageId {};         ///< the stage the host's restored tracks are on, for a
    bool hasSavedStage = false;          ///< member on the stage minted in this run...
    peers::Uuid savedStageFrom {};       ///< ...which is this one

    /** Counter of the capture page the service analysed last (service thread only). */
    uint32_t analysedSeq = 0;
    /** Decimated input, its counters, the smoothed mean square and the sample rate: written by
        the audio thread (and the processor's prepare), read by the service thread. */
    peers::CaptureRing capture;

    /** Members on this member's stage: stored by the service, read anywhere without a lock. */
    std::atomic<uint32_t> membersOnStage { 1 };
    /** This member replaced a copied uuid. */
    bool mintedOwnUuid = false;
    /** Uptime ms of the first refresh; written once on the message thread, read by saved state
        and the editor on other threads. */
    std::atomic<uint64_t> firstRefreshMs { 0 };
    /** One-time steps still to run, and whether saved state was loaded: exchanged by the loading
        thread and the member's tick. */
    std::atomic<bool> autoPlacePending { true };
    std::atomic<bool> globalsPending { true };
    std::atomic<bool> restored { false };
    /** Saved state was loaded since the last refresh: the next refresh keeps the loaded stamp
        when the stage-wide values still match it. Set by the loading thread. */
    std::atomic<bool> keepRestoredStamp { false };
    /** Uptime ms since which a candidate stage has been waiting; 0 none. */
    uint64_t candidateSinceMs = 0;
    /** Uptime ms since which a saved stage has been offered to this member; 0 none. */
    uint64_t savedStageSinceMs = 0;
    /** A stage-wide parameter was written through the stage since the last refresh. */
    bool syncedChange = false;
    /** Uptime ms of the last local change of the stage-wide values; 0 never. */
    uint64_t lastLocalChangeMs = 0;
    /** Uptime ms until which changes do not count as local (set by the loading thread). */
    std::atomic<uint64_t> holdUntilMs { 0 };
    /** The stage-following record of each peer. */
    std::vector<SeenStamp> seenStamps;
    /** Largest `membersOnStage` seen; raised on the message thread, read by saved state on any. */
    std::atomic<uint32_t> peakMembersOnStage { 1 };
    std::vector<OpenGesture> openGestures;
    std::vector<Glide> glides;
    /** Collecting buffers of split text commands: 0 track name, 1 group name. */
    std::array<std::array<uint8_t, kTextChunkBytes>, 2> textChunks {};
    uint64_t touchCount = 0;
    uint64_t holdForUntilMs = 0;
    /** Revision and hash of this member's stage-wide values. */
    uint32_t revision = 0;
    uint32_t changeHash = 0;
};
} // namespace lumerand::stage
