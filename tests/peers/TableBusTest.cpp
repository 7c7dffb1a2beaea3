// Single-threaded behaviour of the slot table: ownership, inbox, classification and the handling
// of damaged or abandoned slots. Abandoned states are made the way a stopped process leaves them:
// by writing the table words directly.

#include "PeerTestSupport.h"

#include "tests/support/AllocationCounter.h"

#include "platform/Platform.h"
#include "peers/InProcessRegistry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

using namespace lumerand::peers;
using namespace lumerand::peers::test;

namespace
{
// Default table size for the tests. One test also uses it as the first slot index past the end.
constexpr uint32_t kSlots = 8;

// The table's words are plain uint64_t that the bus may touch at the same time, so the tests read
// and write them through sequentially consistent atomic references instead of plain accesses.
uint64_t load (uint64_t& w) { return std::atomic_ref<uint64_t> (w).load(); }
void store (uint64_t& w, uint64_t v) { std::atomic_ref<uint64_t> (w).store (v); }

/** The pid of a process that has exited and been reaped. */
int32_t exitedPid()
{
    // The child leaves with _exit, so it runs none of the exit handlers and flushes none of the
    // output buffers it copied from the test process.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit (0);
    // Reaping is what makes the pid vanish. Until waitpid returns, the exited child is a zombie,
    // and a probe of its pid would still find a process.
    int status = 0;
    ::waitpid (child, &status, 0);
    return static_cast<int32_t> (child);
}

/** A live process of ours that does nothing until the test ends. */
struct LiveChild
{
    // The child never leaves this constructor, so it cannot go on to run a second copy of the
    // tests.
    LiveChild()
    {
        // pause returns after a handled signal, hence the endless loop around it.
        pid = ::fork();
        if (pid == 0)
            for (;;)
                ::pause();
    }
    // SIGKILL cannot be caught or blocked, so the wait that follows is sure to end. The wait also
    // keeps a zombie from outliving the test.
    ~LiveChild()
    {
        ::kill (pid, SIGKILL);
        int status = 0;
        ::waitpid (pid, &status, 0);
    }
    pid_t pid;
};

// A table in test memory with a bus bound to it. With shared set, owners' pids may be probed and
// dead slots freed; without it the table counts as local to the process and slots are not judged
// dead.
struct Table
{
    explicit Table (bool shared, uint32_t slots = kSlots) : memory (slots)
    {
        // EXPECT is used because the ASSERT macros return from the enclosing function with a
        // value, which a constructor does not allow.
        EXPECT_TRUE (bus.bind (memory.base, slots, shared));
    }
    // One number makes a whole member: it picks the uuid and is also the owner's token, so
    // different numbers give owners that differ in both.
    SlotHandle claim (uint64_t n)
    {
        return bus.claim (claimFor (uuidOf (n), n), stateFor (uuidOf (n), n));
    }
    // The handle must come from a successful claim. A failed claim has slot -1, which this cast
    // would turn into an index of 4294967295.
    Slot& slotOf (SlotHandle h) { return memory.slot (static_cast<uint32_t> (h.slot)); }

    // memory is declared before bus, so it is built first and destroyed last, and the bus never
    // outlives the bytes it is bound to.
    TableMemory memory;
    TableBus bus;
};
} // namespace

TEST (TableBus, AClosedBusRefusesEveryOperation)
{
    // Without a bind there is no table behind the bus, so each call below has to return its
    // failure value before it touches any slot.
    TableBus bus;
    EXPECT_FALSE (bus.isOpen());
    const auto h = bus.claim (claimFor (uuidOf (1), 1), stateFor (uuidOf (1), 1));
    EXPECT_EQ (h.slot, -1);
    // Generation 0 marks a failed claim. The first successful claim of a fresh slot gives
    // generation 1, so the two cannot be confused.
    EXPECT_EQ (h.generation, 0u);
    EXPECT_FALSE (bus.publish ({ 0, 1 }, stateFor (uuidOf (1), 1)));
    EXPECT_FALSE (bus.heartbeat ({ 0, 1 }, 5));
    EXPECT_EQ (bus.post (uuidOf (1), commandWith (1)), PostResult::notFound);
    InboxCursor cursor;
    EXPECT_EQ (bus.poll ({ 0, 1 }, cursor, [] (const Command&) {}), 0u);
    EXPECT_EQ (bus.snapshot ([] (const PeerRecord&) {}, {}), 0u);
    bus.release ({ 0, 1 });

    // The 8 spare bytes keep a two-slot table at block + 4 inside the array, so that the
    // misaligned bind cannot run past the end whatever it does.
    alignas (64) static uint8_t block[tableBytes (2) + 8];
    EXPECT_FALSE (bus.bind (nullptr, 2, false));
    EXPECT_FALSE (bus.bind (block, 0, false));
    EXPECT_FALSE (bus.bind (block + 4, 2, false));
    // The refused binds leave the bus unbound but usable: the same object accepts a good block
    // afterwards.
    EXPECT_TRUE (bus.bind (block, 2, false));
    EXPECT_STREQ (bus.transportName(), "table-local");
}

TEST (TableBus, ClaimPublishesAndSnapshotReportsTheState)
{
    Table t (true);
    const auto h = t.claim (5);
    ASSERT_EQ (h.slot, 0);
    EXPECT_EQ (h.generation, 1u);
    // Taking a free slot raises claimCount alone. takeoverCount is kept for slots that still had
    // an owner recorded.
    EXPECT_EQ (t.memory.header()->claimCount, 1u);
    EXPECT_EQ (t.memory.header()->takeoverCount, 0u);
    EXPECT_STREQ (t.bus.transportName(), "table-shared");

    auto rs = records (t.bus);
    ASSERT_EQ (rs.size(), 1u);
    EXPECT_EQ (rs[0].state.uuid, uuidOf (5));
    EXPECT_EQ (rs[0].slot, 0u);
    EXPECT_EQ (rs[0].generation, 1u);
    EXPECT_EQ (rs[0].verdict, Verdict::current);

    // A member that mints a new uuid keeps its slot; posts follow the new uuid.
    auto renamed = stateFor (uuidOf (6), 5);
    // stateFor returns a sealed record, so a field changed afterwards needs a new seal. Without
    // it, a snapshot would reject the record as damaged.
    renamed.x = -0.75f;
    sealState (renamed);
    // The handle names a slot and a generation, not a uuid, so it stays good when the published
    // uuid changes.
    ASSERT_TRUE (t.bus.publish (h, renamed));
    rs = records (t.bus);
    ASSERT_EQ (rs.size(), 1u);
    EXPECT_EQ (rs[0].state.uuid, uuidOf (6));
    EXPECT_EQ (rs[0].state.x, -0.75f);
    EXPECT_EQ (t.bus.post (uuidOf (5), commandWith (1)), PostResult::notFound);
    EXPECT_EQ (t.bus.post (uuidOf (6), commandWith (1)), PostResult::delivered);

    // A second claim takes the next slot.
    EXPECT_EQ (t.claim (7).slot, 1);
    EXPECT_EQ (records (t.bus).size(), 2u);
}

TEST (TableBus, InboxHoldsThirtyTwoAndDeliversInOrder)
{
    Table t (true);
    const auto h = t.claim (1);
    // Read before any post, so that it can be compared with the token that post writes into the
    // commands.
    const auto token = load (t.slotOf (h).token);

    for (uint32_t i = 0; i < kInboxCells; ++i)
        ASSERT_EQ (t.bus.post (uuidOf (1), commandWith (i, static_cast<float> (i))), PostResult::delivered) << i;
    // With nothing polled yet, all the cells are in use. The post is refused and no older command
    // is overwritten.
    EXPECT_EQ (t.bus.post (uuidOf (1), commandWith (99)), PostResult::full);

    InboxCursor cursor;
    std::vector<Command> got;
    EXPECT_EQ (t.bus.poll (h, cursor, [&] (const Command& c) { got.push_back (c); }), kInboxCells);
    ASSERT_EQ (got.size(), kInboxCells);
    for (uint32_t i = 0; i < kInboxCells; ++i)
    {
        EXPECT_EQ (got[i].key, i);
        // post stamps the target and the owner's token and seals the command.
        EXPECT_EQ (got[i].targetUuid, uuidOf (1));
        EXPECT_EQ (got[i].targetToken, token);
        EXPECT_TRUE (commandIsValid (got[i]));
    }

    // Polling gave the cells back, so the inbox accepts commands again. The refused key 99 left
    // nothing behind: the next drain holds key 100 alone.
    EXPECT_EQ (t.bus.post (uuidOf (1), commandWith (100)), PostResult::delivered);
    got = drain (t.bus, h, cursor);
    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0].key, 100u);
}

TEST (TableBus, ReleaseClosesTheInboxAndTheNextOwnerStartsEmpty)
{
    Table t (true);
    const auto h = t.claim (1);
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ (t.bus.post (uuidOf (1), commandWith (i)), PostResult::delivered);

    t.bus.release (h);
    // Release counts the commands that were posted but not polled, here all five, and then closes
    // the cells.
    EXPECT_EQ (t.bus.events().lostCommands.load(), 5u);
    for (auto& cell : t.slotOf (h).cells)
        EXPECT_EQ (load (cell.seq), kClosedCell);
    EXPECT_TRUE (Uuid::fromBytes (reinterpret_cast<const uint8_t*> (t.slotOf (h).uuid)).isZero());
    EXPECT_EQ (controlState (load (t.slotOf (h).control)), SlotState::free);
    // Release keeps the generation at 1. The next claim raises it to 2, and that is how old
    // handles to the same slot are told apart.
    EXPECT_EQ (controlGeneration (load (t.slotOf (h).control)), 1u);
    EXPECT_EQ (t.bus.post (uuidOf (1), commandWith (9)), PostResult::notFound);
    EXPECT_TRUE (records (t.bus).empty());

    // A poster that found the slot before the release meets closed cells.
    store (t.slotOf (h).control, makeControl (1, static_cast<uint32_t> (::getpid()), SlotState::live));
    store (t.slotOf (h).uuid[0], uuidOf (1).words[0]);
    store (t.slotOf (h).uuid[1], uuidOf (1).words[1]);
    EXPECT_EQ (t.bus.post (uuidOf (1), commandWith (9)), PostResult::gone);
    // This frees the rebuilt ownership. Otherwise the slot would still look live and the next
    // claim would move on to slot 1.
    t.bus.release (h);

    const auto again = t.claim (2);
    EXPECT_EQ (again.slot, h.slot);
    EXPECT_EQ (again.generation, 2u);
    InboxCursor cursor;
    // The five commands for the first owner must not reach the second, even through a fresh
    // cursor.
    EXPECT_TRUE (drain (t.bus, again, cursor).empty());
    EXPECT_EQ (t.bus.post (uuidOf (2), commandWith (3)), PostResult::delivered);
    const auto got = drain (t.bus, again, cursor);
    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0].key, 3u);
}

TEST (TableBus, AStaleHandleIsRefusedEvenAfterTheSlotIsClaimedAgain)
{
    Table t (false);
    const auto old = t.claim (1);
    t.bus.release (old);

    // Runs twice: first with the slot free in the old generation, then with it live in the next
    // one. The handle must fail in both states, so comparing generations alone is not enough.
    const auto check = [&] (const char* when) {
        InboxCursor cursor;
        EXPECT_FALSE (t.bus.publish (old, stateFor (uuidOf (1), 1))) << when;
        EXPECT_FALSE (t.bus.heartbeat (old, TableBus::nowMs())) << when;
        EXPECT_EQ (t.bus.poll (old, cursor, [] (const Command&) {}), 0u) << when;
    };
    check ("after release");

    const auto fresh = t.claim (2);
    ASSERT_EQ (fresh.slot, old.slot);
    ASSERT_NE (fresh.generation, old.generation);
    check ("after a new claim");
    ASSERT_EQ (t.bus.post (uuidOf (2), commandWith (4)), PostResult::delivered);

    // Releasing with the old handle leaves the new owner alone.
    t.bus.release (old);
    // The record is still there and the command posted before the stale release can still be
    // drained, so neither the slot nor its inbox was closed.
    EXPECT_EQ (records (t.bus).size(), 1u);
    InboxCursor cursor;
    EXPECT_EQ (drain (t.bus, fresh, cursor).size(), 1u);

    // Handles out of range are refused too.
    EXPECT_FALSE (t.bus.publish ({ -1, fresh.generation }, stateFor (uuidOf (2), 2)));
    EXPECT_FALSE (t.bus.publish ({ static_cast<int32_t> (kSlots), fresh.generation }, stateFor (uuidOf (2), 2)));
}

// After a table is wiped, generations start again: a second member's first claim lands on the
// slot the first member still holds, in the same generation. The first member must see that the
// slot is no longer its own (so its service claims another) instead of writing over the new owner.
TEST (TableBus, AfterAWipeTheOldOwnerLosesItsSlotInsteadOfSharingIt)
{
    // In each case the new owner differs from the old one in one thing, the pid or the token, so
    // an ownership check that leaves out either of them fails one case.
    struct Case
    {
        const char* what;
        uint32_t pid;
        uint64_t token;
    };
    const Case cases[] {
        { "another process", static_cast<uint32_t> (::getppid()), 1 },
        { "another member of this process", static_cast<uint32_t> (::getpid()), 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Table t (true);
        TableBus other;
        // Two buses on the same memory stand for two members that share a table.
        ASSERT_TRUE (other.bind (t.memory.base, kSlots, true));
        const auto mine = t.claim (1);

        // Only the slots are cleared, not the header. Generations fall back to 0, so the next
        // claim gives slot 0 in generation 1 again.
        std::memset (&t.memory.slot (0), 0, sizeof (Slot) * kSlots);
        const auto theirs = other.claim (claimFor (uuidOf (2), c.token, c.pid), stateFor (uuidOf (2), 2));
        ASSERT_EQ (theirs.slot, mine.slot);
        // Both handles now hold the same slot and generation, so a handle by itself cannot tell
        // the owners apart.
        ASSERT_EQ (theirs.generation, mine.generation);

        InboxCursor cursor;
        EXPECT_FALSE (t.bus.publish (mine, stateFor (uuidOf (1), 1)));
        EXPECT_FALSE (t.bus.heartbeat (mine, TableBus::nowMs()));
        // Posting goes by uuid and needs no slot of one's own, so the bus that lost its slot can
        // still send to the new owner.
        EXPECT_EQ (t.bus.post (uuidOf (2), commandWith (3)), PostResult::delivered);
        EXPECT_EQ (t.bus.poll (mine, cursor, [] (const Command&) {}), 0u) << "the new owner's commands stay";
        // Release has to check ownership as well, or the old owner would free the slot under the
        // new one.
        t.bus.release (mine);
        auto rs = records (t.bus);
        ASSERT_EQ (rs.size(), 1u);
        EXPECT_EQ (rs[0].state.uuid, uuidOf (2));
        EXPECT_TRUE (other.publish (theirs, stateFor (uuidOf (2), 2)));

        // The old owner recovers by claiming again. Slot 0 is taken by now, so it gets another
        // slot and both members are visible.
        const auto again = t.claim (1);
        EXPECT_NE (again.slot, theirs.slot);
        EXPECT_TRUE (t.bus.publish (again, stateFor (uuidOf (1), 1)));
        EXPECT_EQ (records (t.bus).size(), 2u);
    }
}

TEST (TableBus, AFullTableTakesOverTheSlotOfAnExitedProcess)
{
    Table t (true, 4);
    for (uint64_t n = 1; n <= 4; ++n)
        ASSERT_GE (t.claim (n).slot, 0);
    // All four owners belong to this running process, so no slot may be taken and the claim fails
    // without changing claimCount.
    const auto none = t.claim (9);
    EXPECT_EQ (none.slot, -1);
    EXPECT_EQ (none.generation, 0u);

    // Slot 2's owner process exits.
    const auto gone = exitedPid();
    store (t.memory.slot (2).control, makeControl (1, static_cast<uint32_t> (gone), SlotState::live));
    // The heartbeat must be old enough for the owner to be probed. A live slot with a very recent
    // heartbeat counts as current even when its process has exited.
    store (t.memory.slot (2).heartbeatMs, TableBus::nowMs() - 1000);

    const auto taken = t.claim (9);
    EXPECT_EQ (taken.slot, 2);
    // A takeover raises the generation from 1 to 2, so a handle of the exited owner no longer
    // matches.
    EXPECT_EQ (taken.generation, 2u);
    EXPECT_EQ (t.memory.header()->takeoverCount, 1u);
    EXPECT_EQ (t.bus.events().nonFreeClaims.load(), 1u);
    // Four first claims and one takeover make five. The failed claim is not counted.
    EXPECT_EQ (t.memory.header()->claimCount, 5u);
}

TEST (TableBus, ClaimPassesOverPostersInsideUntilTheirSlotIsOld)
{
    Table t (true, 2);
    // Slot 0 is free but a poster of its generation is still inside.
    store (t.memory.slot (0).postersInside, (uint64_t { 0 } << 32) | 1);
    const auto first = t.claim (1);
    EXPECT_EQ (first.slot, 1);
    EXPECT_EQ (t.bus.events().postersPassedOver.load(), 1u);

    // With every other slot taken, the slot is still refused while its heartbeat is recent...
    store (t.memory.slot (0).heartbeatMs, TableBus::nowMs());
    EXPECT_EQ (t.claim (2).slot, -1);
    // ...and taken once the poster has had 5000 ms.
    store (t.memory.slot (0).heartbeatMs, TableBus::nowMs() - TableBus::kPostersTakeoverMs);
    const auto second = t.claim (2);
    EXPECT_EQ (second.slot, 0);
    EXPECT_EQ (t.bus.events().postersTakeovers.load(), 1u);
    // The new word has the new generation and a count of zero. A poster left over from before can
    // see from the generation that the slot changed hands.
    EXPECT_EQ (load (t.memory.slot (0).postersInside), second.generation << 32);
}

TEST (TableBus, ClassificationTable)
{
    const auto me = static_cast<uint32_t> (::getpid());
    const auto myStart = lumerand::platform::processStartMicros (::getpid());
    // Declared in the test's scope so that the child keeps running until the last case has been
    // classified.
    const LiveChild other;
    const auto alive = static_cast<uint32_t> (other.pid);
    const auto otherStart = lumerand::platform::processStartMicros (other.pid);
    const auto gone = static_cast<uint32_t> (exitedPid());
    // A start time of 0 means unknown and turns off the comparison with the recorded start, so the
    // cases on reused pids need real values.
    ASSERT_NE (myStart, 0u);
    ASSERT_NE (otherStart, 0u);

    using osproc::PidStatus;
    constexpr auto live = SlotState::live, claiming = SlotState::claiming, releasing = SlotState::releasing;
    struct Case
    {
        const char* what;
        bool shared, probe;
        SlotState state;
        uint32_t pid;
        // Compared with the start time of the process that has the pid now. One microsecond of
        // difference is enough to mean a different process.
        uint64_t startUs;
        int64_t ageMs; // negative: heartbeat in the future
        Verdict verdict;
        PidStatus status;
    };
    // Live slots become stale at 3000 ms. By 600 ms the pid is probed, but at 100 ms or 400 ms
    // ahead it is not, and alive is then an assumption. A claiming slot is probed even at age 0,
    // does not become stale, and its start time is not compared. Without probes, death is judged
    // by age, from 30000 ms. A local table reports no slot dead. The pid 0xfffffff0 would be
    // negative as a pid_t and name a process group, so it counts as gone.
    const Case cases[] = {
        { "own, fresh", true, true, live, me, myStart, 0, Verdict::current, PidStatus::alive },
        { "own, quiet", true, true, live, me, myStart, 2999, Verdict::current, PidStatus::alive },
        { "own, stale", true, true, live, me, myStart, 3000, Verdict::stale, PidStatus::alive },
        { "own pid, earlier process, fresh", true, true, live, me, myStart + 1, 100, Verdict::current, PidStatus::alive },
        { "own pid, earlier process", true, true, live, me, myStart + 1, 600, Verdict::dead, PidStatus::reused },
        { "own pid, earlier process, claiming", true, true, claiming, me, myStart + 1, 600, Verdict::current, PidStatus::alive },
        { "own pid, start unknown", true, true, live, me, 0, 600, Verdict::current, PidStatus::alive },
        { "exited owner, fresh", true, true, live, gone, 0, 100, Verdict::current, PidStatus::alive },
        { "exited owner", true, true, live, gone, 0, 600, Verdict::dead, PidStatus::gone },
        { "exited owner, claiming", true, true, claiming, gone, 0, 0, Verdict::dead, PidStatus::gone },
        { "other owner alive", true, true, live, alive, otherStart, 600, Verdict::current, PidStatus::alive },
        { "other owner alive, stale", true, true, live, alive, otherStart, 3000, Verdict::stale, PidStatus::alive },
        { "other owner's pid reused", true, true, live, alive, otherStart + 1, 600, Verdict::dead, PidStatus::reused },
        { "releasing: start not compared", true, true, releasing, alive, otherStart + 1, 9000, Verdict::current, PidStatus::alive },
        { "pid out of range", true, true, live, 0xfffffff0u, 0, 600, Verdict::dead, PidStatus::gone },
        { "no probe", true, false, live, gone, 0, 600, Verdict::current, PidStatus::unknown },
        { "no probe, stale", true, false, live, gone, 0, 3000, Verdict::stale, PidStatus::unknown },
        { "no probe, dead by age", true, false, live, gone, 0, 30000, Verdict::dead, PidStatus::unknown },
        { "no probe, claiming, dead by age", true, false, claiming, gone, 0, 30000, Verdict::dead, PidStatus::unknown },
        { "no probe, claiming", true, false, claiming, gone, 0, 29999, Verdict::current, PidStatus::unknown },
        { "heartbeat just ahead", true, true, live, gone, 0, -400, Verdict::current, PidStatus::alive },
        { "heartbeat far ahead, owner alive", true, true, live, alive, otherStart, -5000, Verdict::current, PidStatus::alive },
        { "heartbeat far ahead, owner exited", true, true, live, gone, 0, -5000, Verdict::dead, PidStatus::gone },
        { "local, exited owner, old", false, true, live, gone, 0, 31000, Verdict::stale, PidStatus::alive },
        { "local, claiming, old", false, true, claiming, gone, 0, 31000, Verdict::current, PidStatus::alive },
        { "local, fresh", false, true, live, me, myStart, 2999, Verdict::current, PidStatus::alive },
    };

    for (const auto& c : cases)
    {
        Table t (c.shared, 1);
        t.bus.probePids = c.probe;
        auto& slot = t.memory.slot (0);
        const auto now = TableBus::nowMs() + 100000; // room for ages beyond the uptime
        // The control word is passed to classify next to the slot, so the verdict is about the
        // word the caller read.
        const auto control = makeControl (3, c.pid, c.state);
        store (slot.control, control);
        store (slot.ownerStartUs, c.startUs);
        // The subtraction is signed so that a negative age moves the heartbeat ahead: with an age
        // of -400 it becomes now + 400.
        store (slot.heartbeatMs, static_cast<uint64_t> (static_cast<int64_t> (now) - c.ageMs));
        PidStatus status = PidStatus::unknown;
        EXPECT_EQ (t.bus.classify (slot, control, now, status), c.verdict) << c.what;
        EXPECT_EQ (status, c.status) << c.what;
    }
}

TEST (TableBus, SnapshotReclaimsDeadSlotsAndLeavesStaleOnesOut)
{
    Table t (true, 4);
    const auto a = t.claim (1);
    const auto b = t.claim (2);
    const auto c = t.claim (3);

    // b: an earlier process with this pid; c: quiet for 3 s but alive.
    store (t.slotOf (b).ownerStartUs, t.bus.ownStartUs() + 1);
    store (t.slotOf (b).heartbeatMs, TableBus::nowMs() - 1000);
    ASSERT_TRUE (t.bus.heartbeat (c, TableBus::nowMs() - 3500));

    // By default a snapshot leaves out stale slots and changes nothing, so a is the one record
    // left.
    auto rs = records (t.bus);
    ASSERT_EQ (rs.size(), 1u);
    EXPECT_EQ (rs[0].slot, static_cast<uint32_t> (a.slot));
    // Without reclaiming, the dead slot stays taken.
    EXPECT_EQ (controlState (load (t.slotOf (b).control)), SlotState::live);

    rs = records (t.bus, { .includeStale = true, .reclaimDead = true });
    // Records come in slot order: a first, then c. The dead slot of b is freed and not reported.
    ASSERT_EQ (rs.size(), 2u);
    EXPECT_EQ (rs[1].slot, static_cast<uint32_t> (c.slot));
    EXPECT_EQ (rs[1].verdict, Verdict::stale);
    EXPECT_GE (rs[1].ageMs, 3500u);

    const auto control = load (t.slotOf (b).control);
    EXPECT_EQ (controlState (control), SlotState::free);
    // Reclaiming frees the slot but keeps its generation, as release does. The old handle is
    // refused because the slot is no longer live.
    EXPECT_EQ (controlGeneration (control), b.generation);
    EXPECT_EQ (t.memory.header()->reclaimCount, 1u);
    EXPECT_EQ (t.bus.events().deadReclaimed.load(), 1u);
    EXPECT_FALSE (t.bus.publish (b, stateFor (uuidOf (2), 2)));
}

TEST (TableBus, LocalTableNeverReclaims)
{
    // The registry is one object for the whole process, so a slot left claimed here would be
    // visible to other tests.
    auto& registry = InProcessRegistry::instance();
    EXPECT_STREQ (registry.transportName(), "in-process");
    EXPECT_FALSE (registry.isShared());
    EXPECT_EQ (registry.slotCount(), kSlotCount);
    const auto& header = detail::gInProcessTable.header;
    EXPECT_EQ (loadTableMagic (header), kTableMagic);
    // The layout numbers are written out instead of taken from constants, so a change to a
    // structure's size fails here and cannot pass unnoticed.
    EXPECT_EQ (header.version, 2u);
    EXPECT_EQ (header.slotCount, 256u);
    EXPECT_EQ (header.slotSize, 4928u);
    EXPECT_EQ (header.headerSize, 256u);
    EXPECT_EQ (header.stateSize, 512u);
    EXPECT_EQ (header.commandSize, 56u);
    EXPECT_EQ (header.inboxCells, 32u);
    EXPECT_EQ (header.creatorPid, static_cast<uint32_t> (::getpid()));

    const auto gone = static_cast<uint32_t> (exitedPid());
    const auto h = registry.claim (claimFor (uuidOf (42), 42, gone, 1), stateFor (uuidOf (42), 42, gone));
    ASSERT_GE (h.slot, 0);
    // At 40000 ms the slot is past the age at which a shared table would call it dead even without
    // probing.
    ASSERT_TRUE (registry.heartbeat (h, TableBus::nowMs() - 40000));

    EXPECT_TRUE (records (registry, { .includeStale = false, .reclaimDead = true }).empty());
    // Reclaiming is asked for, yet the slot is kept and reported as stale, although its owner has
    // exited.
    const auto rs = records (registry, { .includeStale = true, .reclaimDead = true });
    ASSERT_EQ (rs.size(), 1u);
    EXPECT_EQ (rs[0].verdict, Verdict::stale);
    EXPECT_EQ (registry.events().deadReclaimed.load(), 0u);
    registry.release (h);
    EXPECT_TRUE (records (registry, { .includeStale = true }).empty());
}

TEST (TableBus, DamagedStatesAreNeverReported)
{
    Table t (false, 2);
    const auto h = t.claim (1);
    auto& slot = t.slotOf (h);

    auto unsealed = stateFor (uuidOf (1), 1);
    unsealed.x = 0.5f; // changed after sealing
    // writeState takes the slot itself and no handle, which lets the test put a chosen record
    // straight into the table.
    t.bus.writeState (slot, unsealed);
    EXPECT_TRUE (records (t.bus).empty());

    auto otherSize = stateFor (uuidOf (1), 1);
    otherSize.recordSize = 256;
    // The seal is made to match again, so the record is rejected for its size alone.
    otherSize.seal = computeSeal (otherSize);
    t.bus.writeState (slot, otherSize);
    EXPECT_TRUE (records (t.bus).empty());
    EXPECT_EQ (t.bus.events().badRecords.load(), 2u);

    // A writer that stopped mid-write leaves the sequence odd: readers give up on the slot...
    t.bus.writeState (slot, stateFor (uuidOf (1), 1));
    std::atomic_ref<uint32_t> (slot.stateSeq).fetch_add (1);
    EXPECT_TRUE (records (t.bus).empty());
    EXPECT_EQ (t.bus.events().snapshotGaveUp.load(), 1u);
    // A reader tries again kSpinAttempts times before it gives up, so a stopped writer costs it a
    // bounded number of tries.
    EXPECT_EQ (t.bus.events().snapshotRetries.load(), static_cast<uint64_t> (TableBus::kSpinAttempts));

    // ...until the next claim of the slot evens it.
    t.bus.release (h);
    const auto again = t.claim (2);
    ASSERT_EQ (again.slot, h.slot);
    EXPECT_EQ (std::atomic_ref<uint32_t> (slot.stateSeq).load() % 2, 0u);
    EXPECT_EQ (records (t.bus).size(), 1u);
}

TEST (TableBus, PollDropsAlteredCommandsAndCommandsForAnEarlierOwner)
{
    Table t (true, 2);
    const auto h = t.claim (1);
    auto& slot = t.slotOf (h);
    InboxCursor cursor;

    // Each of the first 52 bytes, altered after posting, gets the command dropped.
    for (size_t byte = 0; byte < 52; ++byte)
    {
        ASSERT_EQ (t.bus.post (uuidOf (1), commandWith (7)), PostResult::delivered);
        // The head is the next position to be given out, so the command just posted is one before
        // it. Positions keep growing, and the remainder picks the cell: the 33rd command is back
        // in the first cell.
        const auto position = load (slot.inboxHead) - 1;
        auto& cell = slot.cells[position % kInboxCells];
        auto& w = cell.command[byte / 8];
        // Flips a single bit. Byte 13, for example, lies in word 1 and needs a shift of 40 bits on
        // a little-endian machine.
        store (w, load (w) ^ (uint64_t { 0x40 } << (8 * (byte % 8))));
        // A dropped command still uses up its position. If it did not, the next round would meet
        // the old command again.
        EXPECT_EQ (t.bus.poll (h, cursor, [] (const Command&) { ADD_FAILURE() << "delivered"; }), 0u) << byte;
    }
    EXPECT_EQ (t.bus.events().badChecksumDrops.load(), 52u);

    // A well-formed command for another token (a poster of the slot's previous owner).
    ASSERT_EQ (t.bus.post (uuidOf (1), commandWith (8)), PostResult::delivered);
    auto& cell = slot.cells[(load (slot.inboxHead) - 1) % kInboxCells];
    Command c;
    uint64_t words[7];
    // The command is stored in the cell as seven separate atomic words, so it is copied out word
    // by word before it can be edited as a structure.
    for (int i = 0; i < 7; ++i)
        words[i] = load (cell.command[i]);
    std::memcpy (&c, words, sizeof c);
    c.targetToken ^= 1;
    // With a matching checksum the command passes the damage check, and the changed token is the
    // one reason left to drop it.
    c.checksum = commandChecksum (c);
    std::memcpy (words, &c, sizeof c);
    for (int i = 0; i < 7; ++i)
        store (cell.command[i], words[i]);
    EXPECT_EQ (t.bus.poll (h, cursor, [] (const Command&) { ADD_FAILURE() << "delivered"; }), 0u);
    EXPECT_EQ (t.bus.events().staleTokenDrops.load(), 1u);

    // The inbox keeps working after drops.
    ASSERT_EQ (t.bus.post (uuidOf (1), commandWith (9)), PostResult::delivered);
    EXPECT_EQ (drain (t.bus, h, cursor).size(), 1u);
}

TEST (TableBus, PostIsBoundedOnDamagedInboxes)
{
    Table t (true, 1);
    const auto h = t.claim (1);
    auto& slot = t.slotOf (h);
    // The poster count belongs to another ownership: the slot changed hands under the poster.
    store (slot.postersInside, (h.generation + 1) << 32);
    EXPECT_EQ (t.bus.post (uuidOf (1), commandWith (1)), PostResult::gone);
    store (slot.postersInside, h.generation << 32);
    // A head outside the generation's range of positions.
    store (slot.inboxHead, (h.generation + 1) << 32);
    EXPECT_EQ (t.bus.post (uuidOf (1), commandWith (1)), PostResult::gone);
    EXPECT_EQ (load (slot.postersInside), h.generation << 32); // every path leaves the inbox

    // A cell that claims a later position while the head never moves: the poster gives up
    // instead of spinning for ever.
    const auto base = h.generation << 32;
    store (slot.inboxHead, base);
    // base is a multiple of the cell count, so the head points at cell 0. The cell's sequence is
    // ahead of the head, which normally means that another poster has moved on and the head should
    // be read again.
    store (slot.cells[0].seq, base + 5);
    EXPECT_EQ (t.bus.post (uuidOf (1), commandWith (1)), PostResult::gaveUp);
    EXPECT_EQ (load (slot.postersInside), base);
    // A poster count at its limit cannot be entered.
    store (slot.postersInside, base | 0xffffffffull);
    EXPECT_EQ (t.bus.post (uuidOf (1), commandWith (1)), PostResult::gaveUp);
}

namespace
{
/** Makes position `head` of a fresh slot look taken by a poster that stopped: the head moved on
    and the cell is left at the position (never marked) or busy with the poster's pid. */
void stopPosterInCell (Slot& slot, bool markBusy, uint64_t posterPid)
{
    // h is a queue position here, not a slot handle. Moving the head reserves the position, and
    // marking the cell is a separate step, so a poster can stop between the two.
    const auto h = load (slot.inboxHead);
    store (slot.inboxHead, h + 1);
    auto& cell = slot.cells[h % kInboxCells];
    store (cell.posterPid, posterPid);
    if (markBusy)
        store (cell.seq, h | kBusyBit);
}
} // namespace

TEST (TableBus, StuckCellsAreSkippedAfterTheirTimes)
{
    const auto me = static_cast<uint64_t> (::getpid());
    const LiveChild other;
    const auto alive = static_cast<uint64_t> (other.pid);
    const auto gone = static_cast<uint64_t> (exitedPid());
    struct Case
    {
        const char* what;
        bool shared, busy;
        uint64_t poster;
        uint64_t stuckMs;
        bool skipped;
    };
    // An unmarked cell is skipped at 250 ms but not at 100. A busy one in a shared table is
    // skipped at 250 ms but not at 200, provided its poster's pid has exited or is out of range.
    // For a running poster or a local table, the hard limit alone ends the wait.
    const Case cases[] = {
        { "never marked, just seen", true, false, me, 100, false },
        { "never marked", true, false, me, 250, true },
        { "busy, poster exited", true, true, gone, 250, true },
        { "busy, poster exited, early", true, true, gone, 200, false },
        { "busy, poster alive", true, true, alive, 2500, false },
        { "busy, poster is this process", true, true, me, 2500, false },
        { "busy, pid out of range", true, true, ~0ull, 250, true },
        { "busy, local table", false, true, gone, 2500, false },
        // A poster that died busy and whose pid went to a live process would block for good.
        { "busy, poster alive, hard limit", true, true, alive, TableBus::kStuckHardLimitMs, true },
        { "busy, this process, hard limit", true, true, me, TableBus::kStuckHardLimitMs, true },
        { "busy, local table, hard limit", false, true, gone, TableBus::kStuckHardLimitMs, true },
    };

    for (const auto& c : cases)
    {
        Table t (c.shared, 1);
        const auto h = t.claim (1);
        auto& slot = t.slotOf (h);
        stopPosterInCell (slot, c.busy, c.poster);
        // This command gets the position after the stuck one, so it can be delivered only once
        // poll has skipped the stuck cell.
        ASSERT_EQ (t.bus.post (uuidOf (1), commandWith (2)), PostResult::delivered);

        InboxCursor cursor;
        std::vector<Command> got;
        const auto collect = [&] (const Command& cmd) { got.push_back (cmd); };
        // The first poll only notes the stuck position.
        EXPECT_EQ (t.bus.poll (h, cursor, collect), 0u) << c.what;
        EXPECT_EQ (cursor.stuckPos, h.generation << 32) << c.what;
        // Moving the noted time back takes the place of waiting. The next poll sees the position
        // as stuck for stuckMs.
        cursor.stuckSinceMs = TableBus::nowMs() - c.stuckMs;
        t.bus.poll (h, cursor, collect);
        EXPECT_EQ (got.size(), c.skipped ? 1u : 0u) << c.what;
        EXPECT_EQ (t.bus.events().stuckCellsSkipped.load(), c.skipped ? 1u : 0u) << c.what;
        if (c.skipped)
        {
            // All bits set means that no position is being watched, so the next stuck cell starts
            // its own time.
            EXPECT_EQ (cursor.stuckPos, ~0ull) << c.what;
            // The tail moved by two: one position skipped and one delivered.
            EXPECT_EQ (load (slot.inboxTail), (h.generation << 32) + 2) << c.what;
        }
    }
}

TEST (TableBus, ClaimCountsCommandsLostWithADeadOwner)
{
    Table t (true, 1);
    const auto h = t.claim (1);
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ (t.bus.post (uuidOf (1), commandWith (i)), PostResult::delivered);
    // The owner's process dies without releasing; a snapshot frees the slot, the cells stay.
    store (t.slotOf (h).control, makeControl (h.generation, static_cast<uint32_t> (exitedPid()), SlotState::live));
    store (t.slotOf (h).heartbeatMs, TableBus::nowMs() - 1000);
    EXPECT_TRUE (records (t.bus, { .reclaimDead = true }).empty());
    // Reclaiming leaves the cells alone, so the unread commands are not counted yet. Counting them
    // here as well would count them twice.
    EXPECT_EQ (t.bus.events().lostCommands.load(), 0u);

    // The claim resets the cells for the new owner and, in doing so, counts the three commands
    // that nobody polled.
    const auto next = t.claim (2);
    ASSERT_EQ (next.slot, 0);
    EXPECT_EQ (t.bus.events().lostCommands.load(), 3u);
    InboxCursor cursor;
    EXPECT_TRUE (drain (t.bus, next, cursor).empty());
}

TEST (TableBus, OperationsNeitherAllocateNorLock)
{
    // post runs on the editor's message thread and must return at once; the service's cycle runs
    // every operation, probes of other processes included.
    Table t (true, 4);
    // Everything that may allocate, such as forking and building the states and commands, is done
    // before the scope starts.
    const auto gone = static_cast<uint32_t> (exitedPid());
    const auto abandoned = t.claim (9);
    store (t.slotOf (abandoned).control, makeControl (abandoned.generation, gone, SlotState::live));
    store (t.slotOf (abandoned).heartbeatMs, TableBus::nowMs() - 1000);
    const auto claimInfo = claimFor (uuidOf (1), 1);
    const auto state = stateFor (uuidOf (1), 1);
    const auto command = commandWith (3);

    lumerand::test::AllocationScope scope;
    // Free slots are preferred to dead ones, so the abandoned slot is still there for the snapshot
    // to reclaim.
    const auto h = t.bus.claim (claimInfo, state);
    EXPECT_TRUE (t.bus.publish (h, state));
    EXPECT_TRUE (t.bus.heartbeat (h, TableBus::nowMs()));
    EXPECT_EQ (t.bus.post (uuidOf (1), command), PostResult::delivered);
    // poll and snapshot are called directly with callbacks that only add up numbers, because
    // collecting results in a vector would allocate inside the scope.
    InboxCursor cursor;
    uint32_t keys = 0;
    EXPECT_EQ (t.bus.poll (h, cursor, [&] (const Command& c) { keys += c.key; }), 1u);
    uint32_t seen = 0;
    // The one record is the slot claimed above. In the same pass the abandoned slot is probed and
    // freed, so that path is measured too.
    EXPECT_EQ (t.bus.snapshot ([&] (const PeerRecord&) { ++seen; }, { .includeStale = true, .reclaimDead = true }), 1u);
    t.bus.release (h);
    EXPECT_EQ (scope.count(), 0u);
    EXPECT_EQ (keys, 3u);
    EXPECT_EQ (t.bus.events().deadReclaimed.load(), 1u);
}
