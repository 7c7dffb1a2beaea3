#include "peers/TableBus.h"

#include "platform/Platform.h"
#include "peers/OsProc.h"

#include <climits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace lumerand::peers
{
namespace
{
    constexpr auto kRelaxed = std::memory_order_relaxed;
    constexpr auto kAcquire = std::memory_order_acquire;
    constexpr auto kRelease = std::memory_order_release;
    constexpr auto kAcqRel = std::memory_order_acq_rel;

    constexpr uint64_t kLowWord = 0xffffffffull;
    constexpr uint64_t kNoPosition = ~0ull;
    /** Leaving an inbox only waits for other posters entering or leaving; far beyond any real
        contention, it only guards against a word that a broken process keeps changing. */
    constexpr int kLeaveAttempts = 1 << 16;

    std::atomic_ref<uint64_t> word (uint64_t& w) noexcept { return std::atomic_ref<uint64_t> (w); }
    std::atomic_ref<uint32_t> word (uint32_t& w) noexcept { return std::atomic_ref<uint32_t> (w); }

    void cpuPause() noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#elif defined(__aarch64__)
        asm volatile ("yield");
#endif
    }

    SlotState stateOf (uint64_t control) noexcept { return controlState (control); }
    bool isLive (uint64_t control) noexcept { return stateOf (control) == SlotState::live; }

    /** A pid read from the table, as a probe takes it: anything out of range names no process. */
    int32_t pidFromTable (uint64_t pid) noexcept { return pid > static_cast<uint64_t> (INT32_MAX) ? -1 : static_cast<int32_t> (pid); }

    /** True when the cell's old seq held a published command nobody had read: position p holds
        p + 1 while unread, so (old - k) mod 32 = 1 for cell k. */
    bool wasUnread (uint64_t old, uint32_t k) noexcept
    {
        return old != kClosedCell && static_cast<int64_t> (old) >= 0 && ((old - k) % kInboxCells) == 1;
    }

    void bump (std::atomic<uint64_t>& counter, uint64_t n = 1) noexcept { counter.fetch_add (n, kRelaxed); }
    void bumpHeader (uint64_t& counter) noexcept { word (counter).fetch_add (1, kRelaxed); }

    uint64_t ageOf (uint64_t now, uint64_t heartbeat) noexcept { return now > heartbeat ? now - heartbeat : 0; }
} // namespace

TableBus::TableBus() noexcept
    : ownPid_ (static_cast<uint32_t> (platform::currentPid())),
      ownStartUs_ (platform::processStartMicros (platform::currentPid()))
{
}

TableBus::~TableBus() = default;

uint64_t TableBus::nowMs() noexcept
{
    const auto ms = platform::uptimeMs();
    return ms > 0 ? static_cast<uint64_t> (ms) : 0;
}

bool TableBus::bind (void* memory, uint32_t slotCount, bool shared) noexcept
{
    unbind();
    if (memory == nullptr || slotCount == 0 || reinterpret_cast<uintptr_t> (memory) % alignof (uint64_t) != 0)
        return false;
    header_ = static_cast<TableHeader*> (memory);
    slots_ = reinterpret_cast<Slot*> (static_cast<uint8_t*> (memory) + kHeaderSize);
    slotCount_ = slotCount;
    shared_ = shared;
    return true;
}

void TableBus::unbind() noexcept
{
    header_ = nullptr;
    slots_ = nullptr;
    slotCount_ = 0;
    shared_ = false;
}

const char* TableBus::transportName() const noexcept
{
    return shared_ ? "table-shared" : "table-local";
}

bool TableBus::hasPostersInside (Slot& slot, uint64_t generation) const noexcept
{
    const auto inside = word (slot.postersInside).load (kAcquire);
    return (inside >> 32) == generation && (inside & kLowWord) != 0;
}

Slot* TableBus::ownedSlot (SlotHandle handle, uint64_t& control) const noexcept
{
    if (! isOpen() || handle.slot < 0 || static_cast<uint32_t> (handle.slot) >= slotCount_)
        return nullptr;
    auto& s = slots_[handle.slot];
    control = word (s.control).load (kAcquire);
    if (! isLive (control) || controlGeneration (control) != handle.generation)
        return nullptr;
    // A wiped table starts its generations again, so another member may hold this slot in the
    // same generation: it is ours only while it also carries our pid and token.
    if (controlPid (control) != handle.pid || word (s.token).load (kAcquire) != handle.token)
        return nullptr;
    return &s;
}

// ---- classification ------------------------------------------------------------------------

Verdict TableBus::classify (Slot& slot, uint64_t control, uint64_t now, osproc::PidStatus& status) const noexcept
{
    using osproc::PidStatus;
    status = PidStatus::alive;
    const auto heartbeat = word (slot.heartbeatMs).load (kRelaxed);
    const auto age = ageOf (now, heartbeat);
    // Heartbeats come from one machine-wide clock, so one far ahead of now was never written by
    // a working owner; it must not keep a slot fresh (and unprobed) for ever.
    const bool impossibleBeat = heartbeat > now && heartbeat - now > freshMs;
    const auto state = stateOf (control);
    const auto byAge = [&] (bool transitional) {
        if (transitional)
            return Verdict::current;
        return age >= staleMs ? Verdict::stale : Verdict::current;
    };

    // A slot of this process's own table can only belong to this process: never dead.
    if (! shared_)
        return state == SlotState::live && age >= staleMs ? Verdict::stale : Verdict::current;

    // Claiming and releasing are moments of an ownership change; a corrupt state is treated the
    // same way, so it is never reported and only its owner's death frees it.
    const bool transitional = state != SlotState::live;
    if (! transitional && age < freshMs && ! impossibleBeat)
        return Verdict::current;

    const auto ownerPid = controlPid (control);
    const auto ownerStart = word (slot.ownerStartUs).load (kRelaxed);
    if (ownerPid == ownPid_)
    {
        // Our pid with another start time: a slot left by an earlier process that had our pid.
        if (! transitional && ownerStart != 0 && ownStartUs_ != 0 && ownerStart != ownStartUs_)
        {
            status = PidStatus::reused;
            return Verdict::dead;
        }
        return byAge (transitional);
    }

    if (probePids)
    {
        status = osproc::probe (pidFromTable (ownerPid), transitional ? 0 : ownerStart);
        switch (status)
        {
            case PidStatus::gone:
            case PidStatus::reused:
            case PidStatus::zombie:
                return Verdict::dead;
            case PidStatus::alive:
                return byAge (transitional);
            case PidStatus::unknown:
                break;
        }
    }
    else
    {
        status = PidStatus::unknown;
    }

    if (age >= deadMs)
        return Verdict::dead;
    return byAge (transitional);
}

// ---- claim and release -----------------------------------------------------------------------

SlotHandle TableBus::claim (const ClaimInfo& info, const PeerState& state) noexcept
{
    if (! isOpen() || slotCount_ == 0)
        return {};
    const auto now = nowMs();

    Slot* won = nullptr;
    uint64_t wonFrom = 0;
    bool wonWithPosters = false;

    for (int pass = 1; pass <= 3 && won == nullptr; ++pass)
    {
        for (uint32_t i = 0; i < slotCount_ && won == nullptr; ++i)
        {
            auto& s = slots_[i];
            auto c = word (s.control).load (kAcquire);
            const bool isFree = stateOf (c) == SlotState::free;
            const bool posters = hasPostersInside (s, controlGeneration (c));

            bool qualifies = false;
            if (pass == 1)
            {
                qualifies = isFree && ! posters;
                if (isFree && posters)
                    bump (events_.postersPassedOver);
            }
            else
            {
                osproc::PidStatus status;
                const bool takeable = isFree || classify (s, c, now, status) == Verdict::dead;
                if (pass == 2)
                    qualifies = takeable && ! posters;
                else
                {
                    const auto heartbeat = word (s.heartbeatMs).load (kRelaxed);
                    const bool postersTimedOut = now >= heartbeat && now - heartbeat >= kPostersTakeoverMs;
                    qualifies = takeable && (! posters || postersTimedOut);
                }
            }
            if (! qualifies)
                continue;

            const auto generation = (controlGeneration (c) + 1) & kGenerationMask;
            const auto claiming = makeControl (generation, info.pid, SlotState::claiming);
            if (word (s.control).compare_exchange_strong (c, claiming, kAcqRel, kAcquire))
            {
                won = &s;
                wonFrom = c;
                wonWithPosters = posters;
            }
        }
    }
    if (won == nullptr)
        return {};

    auto& s = *won;
    const auto g = (controlGeneration (wonFrom) + 1) & kGenerationMask;
    if (wonWithPosters)
        bump (events_.postersTakeovers);

    // Release stores: a poster that reads the new token or uuid with acquire also sees the
    // control word moved past the value it started from, and rejects the slot.
    word (s.token).store (info.token, kRelease);
    word (s.ownerStartUs).store (info.ownerStartUs, kRelaxed);
    word (s.createdMs).store (info.createdMs, kRelaxed);
    word (s.uuid[0]).store (info.uuid.words[0], kRelease);
    word (s.uuid[1]).store (info.uuid.words[1], kRelease);
    word (s.heartbeatMs).store (now, kRelaxed);

    // A writer that died inside writeState left the sequence odd; even it so readers can read.
    const auto seq = word (s.stateSeq).load (kRelaxed);
    if ((seq & 1u) != 0)
        word (s.stateSeq).store (seq + 1, kRelease);

    const auto base = g << 32;
    uint64_t lost = 0;
    for (uint32_t k = 0; k < kInboxCells; ++k)
    {
        const auto old = word (s.cells[k].seq).exchange (base + k, kAcqRel);
        if (old != 0 && wasUnread (old, k))
            ++lost;
    }
    if (lost != 0)
        bump (events_.lostCommands, lost);
    word (s.inboxTail).store (base, kRelease);
    word (s.postersInside).store (base, kRelease);
    word (s.inboxHead).store (base, kRelease);

    writeState (s, state);
    word (s.control).store (makeControl (g, info.pid, SlotState::live), kRelease);

    bumpHeader (header_->claimCount);
    if (stateOf (wonFrom) != SlotState::free)
    {
        bumpHeader (header_->takeoverCount);
        bump (events_.nonFreeClaims);
    }
    return { static_cast<int32_t> (won - slots_), g, info.pid, info.token };
}

void TableBus::release (SlotHandle handle) noexcept
{
    uint64_t c = 0;
    auto* s = ownedSlot (handle, c);
    if (s == nullptr)
        return;
    const auto releasing = (c & ~uint64_t { 0xff }) | static_cast<uint8_t> (SlotState::releasing);
    if (! word (s->control).compare_exchange_strong (c, releasing, kAcqRel, kAcquire))
        return;

    uint64_t lost = 0;
    for (uint32_t k = 0; k < kInboxCells; ++k)
        if (wasUnread (word (s->cells[k].seq).exchange (kClosedCell, kAcqRel), k))
            ++lost;
    if (lost != 0)
        bump (events_.lostCommands, lost);

    word (s->uuid[0]).store (0, kRelease);
    word (s->uuid[1]).store (0, kRelease);
    word (s->heartbeatMs).store (nowMs(), kRelaxed);
    // The generation stays: the next claim advances it.
    word (s->control).store (makeControl (controlGeneration (c), 0, SlotState::free), kRelease);
}

// ---- state -----------------------------------------------------------------------------------

void TableBus::writeState (Slot& slot, const PeerState& state) noexcept
{
    uint64_t copy[kStateSize / 8];
    std::memcpy (copy, &state, sizeof copy);

    auto seq = word (slot.stateSeq);
    // Only the owner writes; an odd value here can only be left by an earlier, broken writer.
    const auto s = (seq.load (kRelaxed) + 1u) & ~1u;
    seq.store (s + 1, kRelaxed);
    // Release stores keep every word after the odd marker; a reader whose acquire loads see any
    // of them also sees the marker when it loads the sequence again.
    for (size_t i = 0; i < std::size (copy); ++i)
        word (slot.state[i]).store (copy[i], kRelease);
    seq.store (s + 2, kRelease);
}

bool TableBus::readState (Slot& slot, PeerState& out) noexcept
{
    uint64_t copy[kStateSize / 8];
    auto seq = word (slot.stateSeq);
    for (int attempt = 0; attempt < kSpinAttempts; ++attempt)
    {
        const auto before = seq.load (kAcquire);
        if ((before & 1u) == 0)
        {
            for (size_t i = 0; i < std::size (copy); ++i)
                copy[i] = word (slot.state[i]).load (kAcquire);
            if (seq.load (kRelaxed) == before)
            {
                std::memcpy (&out, copy, sizeof copy);
                return true;
            }
        }
        bump (events_.snapshotRetries);
        cpuPause();
    }
    bump (events_.snapshotGaveUp);
    return false;
}

bool TableBus::publish (SlotHandle handle, const PeerState& state) noexcept
{
    uint64_t c = 0;
    auto* s = ownedSlot (handle, c);
    if (s == nullptr)
        return false;
    // A member may mint a new uuid while it keeps its slot.
    if (word (s->uuid[0]).load (kRelaxed) != state.uuid.words[0] || word (s->uuid[1]).load (kRelaxed) != state.uuid.words[1])
    {
        word (s->uuid[0]).store (state.uuid.words[0], kRelease);
        word (s->uuid[1]).store (state.uuid.words[1], kRelease);
    }
    writeState (*s, state);
    word (s->heartbeatMs).store (nowMs(), kRelaxed);
    return true;
}

bool TableBus::heartbeat (SlotHandle handle, uint64_t uptimeMs) noexcept
{
    uint64_t c = 0;
    auto* s = ownedSlot (handle, c);
    if (s == nullptr)
        return false;
    word (s->heartbeatMs).store (uptimeMs, kRelaxed);
    return true;
}

// ---- snapshot --------------------------------------------------------------------------------

uint32_t TableBus::snapshot (FunctionRef<void (const PeerRecord&)> callback, SnapshotOptions options)
{
    if (! isOpen())
        return 0;
    const auto now = nowMs();
    uint32_t reported = 0;
    PeerRecord record;

    for (uint32_t i = 0; i < slotCount_; ++i)
    {
        auto& s = slots_[i];
        auto c = word (s.control).load (kAcquire);
        if (! isLive (c))
            continue;

        osproc::PidStatus status;
        const auto verdict = classify (s, c, now, status);
        if (verdict == Verdict::stale && ! options.includeStale)
            continue;
        if (verdict == Verdict::dead)
        {
            // Free the slot but keep its generation, so every handle and poster of the dead owner
            // stays refused; the inbox is reset by the next claim.
            if (options.reclaimDead
                && word (s.control).compare_exchange_strong (c, makeControl (controlGeneration (c), 0, SlotState::free), kAcqRel, kAcquire))
            {
                word (s.heartbeatMs).store (now, kRelaxed);
                bump (events_.deadReclaimed);
                bumpHeader (header_->reclaimCount);
            }
            continue;
        }

        if (! readState (s, record.state))
            continue;
        if (word (s.control).load (kAcquire) != c)
        {
            bump (events_.controlChanged);
            continue;
        }
        if (! stateIsValid (record.state))
        {
            bump (events_.badRecords);
            continue;
        }

        record.slot = i;
        record.generation = controlGeneration (c);
        record.verdict = verdict;
        record.ageMs = ageOf (now, word (s.heartbeatMs).load (kRelaxed));
        record.pidStatus = status;
        ++reported;
        callback (record);
    }
    return reported;
}

// ---- post ------------------------------------------------------------------------------------

PostResult TableBus::post (const Uuid& target, const Command& command) noexcept
{
    if (! isOpen() || slotCount_ == 0)
        return PostResult::notFound;

    Slot* slot = nullptr;
    uint64_t c = 0;
    uint64_t token = 0;
    for (uint32_t i = 0; i < slotCount_ && slot == nullptr; ++i)
    {
        auto& s = slots_[i];
        c = word (s.control).load (kAcquire);
        if (! isLive (c))
            continue;
        if (word (s.uuid[0]).load (kAcquire) != target.words[0] || word (s.uuid[1]).load (kAcquire) != target.words[1])
            continue;
        token = word (s.token).load (kAcquire);
        // Token and uuid belong to the ownership only if the control word did not move meanwhile.
        if (word (s.control).load (kAcquire) == c)
            slot = &s;
    }
    if (slot == nullptr)
        return PostResult::notFound;

    const auto g = controlGeneration (c);
    auto inside = word (slot->postersInside).load (kAcquire);
    if ((inside >> 32) != g)
        return PostResult::gone;

    Command stamped = command;
    stamped.targetUuid = target;
    stamped.targetToken = token;
    stamped.checksum = commandChecksum (stamped);

    // Enter: while a poster is inside, a claim leaves the inbox alone, so a late write of ours
    // cannot land in the next owner's inbox.
    bool entered = false;
    for (int attempt = 0; attempt < kSpinAttempts && ! entered; ++attempt)
    {
        if ((inside >> 32) != g)
            return PostResult::gone;
        if ((inside & kLowWord) == kLowWord)
            return PostResult::gaveUp;
        entered = word (slot->postersInside).compare_exchange_weak (inside, inside + 1, kAcqRel, kAcquire);
        if (! entered)
            cpuPause();
    }
    if (! entered)
        return PostResult::gaveUp;

    const auto result = word (slot->control).load (kAcquire) == c ? postInside (*slot, c, stamped) : PostResult::gone;
    leaveInbox (*slot, g);
    return result;
}

PostResult TableBus::postInside (Slot& slot, uint64_t control, const Command& stamped) noexcept
{
    const auto g = controlGeneration (control);
    const auto first = g << 32;
    const auto end = (g + 1) << 32;

    auto head = word (slot.inboxHead);
    auto h = head.load (kAcquire);
    InboxCell* cell = nullptr;
    for (int attempt = 0; attempt < kSpinAttempts && cell == nullptr;)
    {
        if (h < first || h >= end)
            return PostResult::gone;
        auto& candidate = slot.cells[h % kInboxCells];
        const auto seq = word (candidate.seq).load (kAcquire);
        if (seq == h)
        {
            if (head.compare_exchange_strong (h, h + 1, kAcqRel, kAcquire))
                cell = &candidate;
            else
                ++attempt;
            continue;
        }
        if (seq == kClosedCell)
            return PostResult::gone;
        // The cell still holds (or is being written with) the command of position h - 32.
        if (static_cast<int64_t> (seq & ~kBusyBit) < static_cast<int64_t> (h))
            return PostResult::full;
        h = head.load (kAcquire);
        cpuPause();
        ++attempt;
    }
    if (cell == nullptr)
        return PostResult::gaveUp;

    word (cell->posterPid).store (ownPid_, kRelaxed);
    auto seq = word (cell->seq);
    auto expected = h;
    if (! seq.compare_exchange_strong (expected, h | kBusyBit, kAcqRel, kRelaxed))
        return PostResult::raced;

    uint64_t bytes[kCommandSize / 8];
    std::memcpy (bytes, &stamped, sizeof bytes);
    for (size_t i = 0; i < std::size (bytes); ++i)
        word (cell->command[i]).store (bytes[i], kRelaxed);

    expected = h | kBusyBit;
    if (! seq.compare_exchange_strong (expected, h + 1, kRelease, kRelaxed))
        return PostResult::raced;
    return PostResult::delivered;
}

void TableBus::leaveInbox (Slot& slot, uint64_t generation) noexcept
{
    auto inside = word (slot.postersInside);
    auto v = inside.load (kAcquire);
    for (int attempt = 0; attempt < kLeaveAttempts; ++attempt)
    {
        // A claim reset the word for a new generation: nothing of ours is left to count.
        if ((v >> 32) != generation || (v & kLowWord) == 0)
            return;
        if (inside.compare_exchange_weak (v, v - 1, kAcqRel, kAcquire))
            return;
        cpuPause();
    }
}

// ---- poll ------------------------------------------------------------------------------------

uint32_t TableBus::poll (SlotHandle handle, InboxCursor& cursor, FunctionRef<void (const Command&)> callback)
{
    uint64_t c = 0;
    auto* s = ownedSlot (handle, c);
    if (s == nullptr)
        return 0;

    const auto g = controlGeneration (c);
    const auto token = word (s->token).load (kRelaxed);
    auto tail = word (s->inboxTail);
    auto t = tail.load (kRelaxed);
    // Only the owner writes the tail; one of another generation means a damaged slot.
    if ((t >> 32) != g)
        return 0;

    uint32_t delivered = 0;
    for (int iteration = 0; iteration < kPollPositions; ++iteration)
    {
        auto& cell = s->cells[t % kInboxCells];
        auto seq = word (cell.seq);
        const auto value = seq.load (kAcquire);

        if (value == t + 1)
        {
            uint64_t bytes[kCommandSize / 8];
            for (size_t i = 0; i < std::size (bytes); ++i)
                bytes[i] = word (cell.command[i]).load (kRelaxed);
            Command command;
            std::memcpy (&command, bytes, sizeof command);

            seq.store (t + kInboxCells, kRelease); // free for position t + 32
            tail.store (++t, kRelease);
            cursor.stuckPos = kNoPosition;

            if (! commandIsValid (command))
                bump (events_.badChecksumDrops);
            else if (command.targetToken != token)
                bump (events_.staleTokenDrops); // meant for an earlier owner of the slot
            else
            {
                ++delivered;
                callback (command);
            }
            continue;
        }

        if (word (s->inboxHead).load (kAcquire) <= t)
            break; // empty

        // Position t was taken but is not published yet: give the poster time, then find out
        // whether it is still there.
        const auto now = nowMs();
        if (cursor.stuckPos != t)
        {
            cursor = { t, now };
            break;
        }
        const auto stuckFor = ageOf (now, cursor.stuckSinceMs);
        if (stuckFor < kStuckProbeMs)
            break;
        if (value != t && value != (t | kBusyBit))
            break;

        if (value != t && stuckFor < kStuckHardLimitMs)
        {
            // A busy cell: its poster is still writing unless it died.
            const auto poster = word (cell.posterPid).load (kRelaxed);
            if (poster == ownPid_ || ! shared_)
                break;
            const auto status = osproc::probe (pidFromTable (poster), 0);
            const bool skip = status == osproc::PidStatus::gone || status == osproc::PidStatus::zombie
                              || (status == osproc::PidStatus::unknown && stuckFor >= kStuckUnknownMs);
            if (! skip)
                break;
        }

        auto expected = value;
        if (seq.compare_exchange_strong (expected, t + kInboxCells, kAcqRel, kRelaxed))
        {
            bump (events_.stuckCellsSkipped);
            tail.store (++t, kRelease);
            cursor.stuckPos = kNoPosition;
        }
        // A failed swap means the poster finished meanwhile: the next turn reads the same position.
    }
    return delivered;
}
} // namespace lumerand::peers
