#pragma once
// The lock-free slot table: the peer bus over a block of memory laid out as a TableHeader
// followed by slots. The same operations serve the in-process table and a table that several
// processes map; nothing is ever locked across processes.
//
// Ownership of a slot moves by compare-and-swap on its control word; the state is copied under a
// sequence lock; commands travel through a bounded multi-producer single-consumer inbox. Every
// word of the table is accessed through std::atomic_ref, and everything read from the table is
// treated as hostile: bounded loops, validated sizes, verified hashes.

#include "peers/PeerBus.h"

#include <atomic>
#include <cstdint>

namespace lumerand::peers
{
/** Diagnostic counters of one bus (relaxed atomics; nothing in the program acts on them). */
struct BusEvents
{
    std::atomic<uint64_t> snapshotRetries { 0 };     ///< state copies retried under the sequence lock
    std::atomic<uint64_t> snapshotGaveUp { 0 };      ///< state reads given up after every attempt
    std::atomic<uint64_t> badRecords { 0 };          ///< states with a wrong size or seal
    std::atomic<uint64_t> controlChanged { 0 };      ///< states whose control word changed during the read
    std::atomic<uint64_t> deadReclaimed { 0 };       ///< dead slots freed by a snapshot
    std::atomic<uint64_t> nonFreeClaims { 0 };       ///< claims of a slot that was not free
    std::atomic<uint64_t> lostCommands { 0 };        ///< unread commands dropped by a claim or release
    std::atomic<uint64_t> staleTokenDrops { 0 };     ///< polled commands meant for an earlier owner
    std::atomic<uint64_t> badChecksumDrops { 0 };    ///< polled commands with a wrong checksum
    std::atomic<uint64_t> stuckCellsSkipped { 0 };   ///< inbox cells skipped because a poster stopped in them
    std::atomic<uint64_t> postersPassedOver { 0 };   ///< free slots passed over for posters inside
    std::atomic<uint64_t> postersTakeovers { 0 };    ///< slots taken while posters were inside
};

class TableBus : public PeerBus
{
public:
    /** Age below which a shared slot is current without probing its owner. */
    static constexpr uint64_t kFreshMs = 500;
    /** Heartbeat age from which a live slot is stale. */
    static constexpr uint64_t kStaleMs = 3000;
    /** Heartbeat age from which a shared slot whose owner cannot be probed is dead. */
    static constexpr uint64_t kDeadMs = 30000;
    /** Heartbeat age after which a claim may take a slot even with posters inside. */
    static constexpr uint64_t kPostersTakeoverMs = 5000;
    /** Time a stuck inbox cell is given before its poster is probed. */
    static constexpr uint64_t kStuckProbeMs = 250;
    /** Time after which a cell whose poster cannot be probed is skipped. */
    static constexpr uint64_t kStuckUnknownMs = 2000;
    /** Time after which a stuck cell is skipped whatever the probe says: the poster's pid may have
        been handed to a live process, which would otherwise block the inbox for good. */
    static constexpr uint64_t kStuckHardLimitMs = 5000;
    /** Bound of every spin (post attempts, state read attempts). */
    static constexpr int kSpinAttempts = 256;
    /** Inbox positions handled by one poll. */
    static constexpr int kPollPositions = 128;

    /** A closed bus; reads this process's pid and start time. */
    TableBus() noexcept;
    ~TableBus() override;

    /** Binds the bus to a table of slotCount slots at memory (a TableHeader followed by the slots;
        at least tableBytes (slotCount) bytes, 8-byte aligned, header already written by the
        caller). `shared` says whether other processes map the same table. False (and the bus
        stays closed) for a null or misaligned block or a slotCount of 0. */
    bool bind (void* memory, uint32_t slotCount, bool shared) noexcept;
    /** Closes the bus; the memory is left as it is. */
    void unbind() noexcept;

    const char* transportName() const noexcept override;
    bool isOpen() const noexcept override { return slots_ != nullptr; }

    SlotHandle claim (const ClaimInfo& info, const PeerState& state) noexcept override;
    bool publish (SlotHandle handle, const PeerState& state) noexcept override;
    bool heartbeat (SlotHandle handle, uint64_t uptimeMs) noexcept override;
    uint32_t snapshot (FunctionRef<void (const PeerRecord&)> callback, SnapshotOptions options) override;
    PostResult post (const Uuid& target, const Command& command) noexcept override;
    uint32_t poll (SlotHandle handle, InboxCursor& cursor, FunctionRef<void (const Command&)> callback) override;
    void release (SlotHandle handle) noexcept override;

    /** Judges a slot whose control word was read as `control`; status gets the owner probe. */
    Verdict classify (Slot& slot, uint64_t control, uint64_t nowMs, osproc::PidStatus& status) const noexcept;
    /** Sequence-locked copy of a state into a slot (owner only; never blocks on readers). */
    void writeState (Slot& slot, const PeerState& state) noexcept;

    TableHeader* header() const noexcept { return header_; }
    /** Slot i, or null when i is out of range or the bus is closed. */
    Slot* slot (uint32_t i) const noexcept { return slots_ != nullptr && i < slotCount_ ? slots_ + i : nullptr; }
    uint32_t slotCount() const noexcept { return slotCount_; }
    bool isShared() const noexcept { return shared_; }
    const BusEvents& events() const noexcept { return events_; }
    uint32_t ownPid() const noexcept { return ownPid_; }
    uint64_t ownStartUs() const noexcept { return ownStartUs_; }

    /** The clock of heartbeats and ages: uptime milliseconds. */
    static uint64_t nowMs() noexcept;

private:
    /** The slot a handle owns while it is live in the handle's generation; null otherwise. */
    Slot* ownedSlot (SlotHandle handle, uint64_t& control) const noexcept;
    PostResult postInside (Slot& slot, uint64_t control, const Command& stamped) noexcept;
    void leaveInbox (Slot& slot, uint64_t generation) noexcept;
    bool hasPostersInside (Slot& slot, uint64_t generation) const noexcept;
    bool readState (Slot& slot, PeerState& out) noexcept;

    TableHeader* header_ = nullptr;
    Slot* slots_ = nullptr;
    uint32_t slotCount_ = 0;
    bool shared_ = false;

public:
    // Thresholds, adjustable for diagnosis; the constants above are the defaults.
    uint64_t freshMs = kFreshMs;
    uint64_t staleMs = kStaleMs;
    uint64_t deadMs = kDeadMs;
    /** Probe owner processes when classifying shared slots. */
    bool probePids = true;

private:
    mutable BusEvents events_;
    uint32_t ownPid_ = 0;
    uint64_t ownStartUs_ = 0;
};
} // namespace lumerand::peers
