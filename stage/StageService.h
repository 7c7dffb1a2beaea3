#pragma once
// The one object per process that connects the process's stage members with the peer tables: the
// in-process table, where the members of this process meet, and the tables shared by every
// process of the user (the shared-memory object and, where one exists, the fallback file; a
// process that could not open one of them looks again every kRetry). A background thread publishes every member's state on both, analyses each
// member's input into band levels, moves waiting commands into the members' queues, merges all
// tables into one view and works out each member's stage facts.
//
// Locks, always taken in this order: `lifecycleMutex` (registration and deregistration only),
// `mutex`, a member's `mutex`, `peersMutex`. `threadMutex` is never held together with `mutex`.
// The service thread takes neither `lifecycleMutex` nor a processor's document lock, so a member
// holding its document lock may wait for the service, never the other way round.

#include "stage/ErbAnalyzer.h"
#include "stage/StageFacts.h"
#include "stage/StageMemberRecord.h"
#include "peers/MergedPeers.h"
#include "peers/OsProc.h"
#include "peers/ShmSegment.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumerand::stage
{
class StageService
{
public:
    /** Rest between the end of one turn and the start of the next. */
    static constexpr std::chrono::milliseconds kRest { 50 };
    /** How often a turn looks again for a shared table that is not open. */
    static constexpr std::chrono::milliseconds kRetry { 1000 };
    /** Commands a member's queue holds; further ones are dropped. */
    static constexpr size_t kMaxPendingCommands = 128;

    /** Where the shared table lives. */
    struct Options
    {
        /** Name of the shared-memory object; empty means none can be opened. */
        std::string shmName;
        /** The mapped file: created when the object cannot be opened, joined whenever it exists
            (so that processes which started on either meet); empty means no fallback. */
        std::string fallbackPath;
        peers::OpenOptions open {};
        /** Run the service thread; without it the owner drives `turn` itself. */
        bool runThread = true;

        /** The user's stage: the per-user object name and fallback file. */
        static Options standard();
    };

    /** How the shared table was opened. */
    struct SegmentRecord
    {
        bool open = false;
        /** "posix-shm" when the object is open, else "file-map" when the fallback file is, else
            "none". */
        std::string label = "none";
        /** The step of the last failed attempt to open the object, or the fallback file when the
            object is open but the file was meant to be made (empty when nothing failed). */
        std::string failedStep;
        int32_t errorNumber = 0;
        /** The fallback file is open (alone, or beside the object). */
        bool fallbackUsed = false;
        /** The shared-memory object is open. */
        bool objectOpen = false;
    };

    /** One registered member and its slots on both tables. */
    struct Entry
    {
        StageMemberRecord* member = nullptr;
        /** The uuid the slots were claimed for. */
        peers::Uuid uuid {};
        peers::SlotHandle localHandle {};
        peers::SlotHandle sharedHandle {};
        peers::SlotHandle fallbackHandle {};
        peers::InboxCursor localCursor {};
        peers::InboxCursor sharedCursor {};
        peers::InboxCursor fallbackCursor {};
    };

    /** Counts of rare events, for diagnosis (relaxed atomics). */
    struct Events
    {
        std::atomic<uint64_t> lostLocalSlots { 0 };   ///< in-process slots taken from a member and claimed again
        std::atomic<uint64_t> lostSharedSlots { 0 };  ///< shared slots another process took back, claimed again
        std::atomic<uint64_t> droppedCommands { 0 };  ///< commands that met a full member queue
        std::atomic<uint64_t> threadStartFailures { 0 };
    };

    /** The process's service, built on first use with the user's stage and destroyed at exit. */
    static StageService& instance();

    /** A service over the in-process table and the shared table the options name. Finds the
        hosting application; opens no table yet. */
    explicit StageService (Options options);
    /** Stops the thread, gives back every remaining member's slots and unmaps the shared table. */
    ~StageService();
    StageService (const StageService&) = delete;
    StageService& operator= (const StageService&) = delete;

    /** Adds a member whose `published` state is filled: opens the tables on first use, claims the
        member's slots and starts the service thread when none runs. A member registered already
        is left as it is. */
    void registerMember (StageMemberRecord& member);
    /** Removes a member and releases its slots; the last member's removal stops and joins the
        thread (the tables stay open for the next member). */
    void deregisterMember (StageMemberRecord& member);

    /** One turn of the service: publish, analyse, poll, merge and derive the stage facts. The
        service thread runs one every kRest; tests and benchmarks may call it directly. */
    void turn();

    /** Replaces the vector's contents with the merged view of the last turn. */
    void copyPeers (std::vector<peers::MergedPeer>& out) const;

    /** Posts a command to the member carrying `target`: on the in-process table first, on the
        shared tables only when no member of this process carries the uuid. */
    peers::PostResult post (const peers::Uuid& target, const peers::Command& command) noexcept;

    /** The in-process table (null before the first registration). */
    peers::PeerBus* localBus() const noexcept;
    /** The shared-memory table when it is open, else the fallback file's when that is, else null. */
    peers::PeerBus* sharedBus() const noexcept;
    /** The fallback file's table when it is open, else null. */
    peers::PeerBus* fallbackBus() const noexcept;

    /** The hosting application and its start time (0 when unknown); fixed at construction. */
    uint32_t hostPid() const noexcept { return hostPid_; }
    uint64_t hostStartUs() const noexcept { return hostStartUs_; }

    uint64_t cycles() const noexcept { return cycles_.load (std::memory_order_acquire); }
    bool threadRunning() const;
    size_t memberCount() const;
    /** A copy of a member's entry; false when the member is not registered. */
    bool entryOf (const StageMemberRecord& member, Entry& out) const;
    SegmentRecord segment() const;
    const Events& events() const noexcept { return events_; }

private:
    void openTables();
    /** Opens what is missing of the shared tables: the object (created if need be), and the
        fallback file, created only while the object cannot be had. Claims slots on a table that
        opened for every member. `mutex` is held. */
    void openSharedTables (const peers::OpenOptions& options);
    void recordSegment();
    /** The member's published state, stamped and sealed as the service publishes it. */
    peers::PeerState stampedState (const peers::PeerState& published, uint64_t nowMs) const noexcept;
    peers::ClaimInfo claimInfoFor (const peers::PeerState& state) const noexcept;
    void claim (Entry& entry, const peers::PeerState& state);
    void releaseSlots (Entry& entry);
    void publishEntry (Entry& entry, const peers::PeerState& state, uint64_t nowMs);
    void pollEntry (Entry& entry);
    void analyseMember (StageMemberRecord& member);
    void writeFacts (StageMemberRecord& member, const StageFacts& facts);
    /** Starts the service thread when none runs; `threadMutex` is held. */
    void startThread();
    void stopThread();
    void threadMain();

    const Options options_;

    std::mutex lifecycleMutex;
    mutable std::mutex mutex;
    std::vector<Entry> entries;
    peers::PeerBus* local = nullptr;
    peers::ShmSegment shared;
    peers::ShmSegment fallback;
    /** Set (release) once a table is open: `post` and the bus getters run on other threads while
        a turn may open a table late. A table stays open until destruction. */
    std::atomic<bool> sharedReady { false }, fallbackReady { false };
    uint64_t nextRetryMs = 0;
    SegmentRecord segment_;
    bool tablesOpened = false;
    /** Set once both tables are open; they then stay as they are until destruction. */
    std::atomic<bool> tablesReady { false };

    mutable std::mutex peersMutex;
    std::unique_ptr<peers::MergedPeers> front;
    std::unique_ptr<peers::MergedPeers> back;

    /** The stage id offered whenever a new one is due: the same in every process of the host. */
    peers::Uuid mintedStageId {};

    ErbAnalyzer analyser;
    std::unique_ptr<float[]> page;
    std::vector<peers::PeerState> states;

    uint32_t hostPid_ = 0;
    uint64_t hostStartUs_ = 0;
    uint64_t ownStartUs_ = 0;
    char processName[peers::osproc::kNameBytes] {};

    std::thread thread;
    mutable std::mutex threadMutex;
    std::condition_variable wake;
    bool stopping = false;
    std::atomic<uint64_t> cycles_ { 0 };
    Events events_;
};
} // namespace lumerand::stage
