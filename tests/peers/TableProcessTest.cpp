// A shared table between real processes: a child process claims slots or enters an inbox and is
// killed with SIGKILL; the parent must take its slots back and must not stay blocked by it.

#include "PeerTestSupport.h"
#include "platform/Platform.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace lumerand::peers;
using namespace lumerand::peers::test;
using lumerand::test::waitUntil;

namespace
{
uint64_t load (uint64_t& w) { return std::atomic_ref<uint64_t> (w).load(); }

/** A child process running `body` against the table, then waiting to be killed. The parent
    continues once the child has written its ready byte. */
class Child
{
public:
    template <typename Body>
    explicit Child (Body&& body)
    {
        int fds[2];
        if (::pipe (fds) != 0)
            return;
        pid = ::fork();
        if (pid == 0)
        {
            ::close (fds[0]);
            const char ok = body() ? 'y' : 'n';
            (void) ! ::write (fds[1], &ok, 1);
            for (;;)
                ::pause();
        }
        ::close (fds[1]);
        char answer = 0;
        ready = ::read (fds[0], &answer, 1) == 1 && answer == 'y';
        ::close (fds[0]);
    }
    ~Child()
    {
        kill();
        reap();
    }
    void kill()
    {
        if (pid > 0 && ! killed)
            ::kill (pid, SIGKILL);
        killed = true;
    }
    void reap()
    {
        if (pid > 0 && ! reaped)
        {
            int status = 0;
            ::waitpid (pid, &status, 0);
        }
        reaped = true;
    }

    pid_t pid = -1;
    bool ready = false;
    bool killed = false, reaped = false;
};

/** Lets a claimed slot's heartbeat grow older than the fresh window, so that the classification
    has to look at the process. */
void letFreshWindowPass()
{
    std::this_thread::sleep_for (std::chrono::milliseconds (TableBus::kFreshMs + 50));
}
} // namespace

TEST (TableProcess, SlotsOfAKilledProcessAreClassifiedDeadAndReclaimed)
{
    TableMemory memory (8);
    TableBus bus;
    ASSERT_TRUE (bus.bind (memory.base, 8, true));
    const auto mine = bus.claim (claimFor (uuidOf (1), 1), stateFor (uuidOf (1), 1));
    ASSERT_EQ (mine.slot, 0);

    Child child ([&] {
        // The child's own bus: its pid and start time are the child's.
        TableBus childBus;
        if (! childBus.bind (memory.base, 8, true))
            return false;
        const auto pid = static_cast<uint32_t> (::getpid());
        for (uint64_t n : { 100, 101 })
            if (childBus.claim (claimFor (uuidOf (n), n, pid), stateFor (uuidOf (n), n, pid)).slot < 0)
                return false;
        return true;
    });
    ASSERT_TRUE (child.ready);

    auto rs = records (bus);
    ASSERT_EQ (rs.size(), 3u);
    EXPECT_EQ (rs[1].state.pid, static_cast<uint32_t> (child.pid));
    ASSERT_EQ (bus.post (uuidOf (100), commandWith (5)), PostResult::delivered);

    // While alive (past the fresh window) the child's slots stay current.
    letFreshWindowPass();
    rs = records (bus, { .reclaimDead = true });
    EXPECT_EQ (rs.size(), 3u);
    EXPECT_EQ (rs[1].pidStatus, osproc::PidStatus::alive);

    child.kill();
    // Killed but not yet reaped: a zombie, already dead.
    ASSERT_TRUE (waitUntil ([&] { return lumerand::platform::isZombie (child.pid); }));
    {
        osproc::PidStatus status;
        auto& slot = memory.slot (1);
        EXPECT_EQ (bus.classify (slot, load (slot.control), TableBus::nowMs(), status), Verdict::dead);
        EXPECT_EQ (status, osproc::PidStatus::zombie);
    }
    child.reap();
    {
        osproc::PidStatus status;
        auto& slot = memory.slot (2);
        EXPECT_EQ (bus.classify (slot, load (slot.control), TableBus::nowMs(), status), Verdict::dead);
        EXPECT_EQ (status, osproc::PidStatus::gone);
    }

    rs = records (bus, { .reclaimDead = true });
    ASSERT_EQ (rs.size(), 1u);
    EXPECT_EQ (rs[0].state.uuid, uuidOf (1));
    EXPECT_EQ (memory.header()->reclaimCount, 2u);
    EXPECT_EQ (controlState (load (memory.slot (1).control)), SlotState::free);
    EXPECT_EQ (controlState (load (memory.slot (2).control)), SlotState::free);
    EXPECT_EQ (bus.post (uuidOf (100), commandWith (6)), PostResult::notFound);

    // The freed slot is claimed again with an empty inbox; the dead owner's command is counted lost.
    const auto next = bus.claim (claimFor (uuidOf (2), 2), stateFor (uuidOf (2), 2));
    EXPECT_EQ (next.slot, 1);
    EXPECT_EQ (bus.events().lostCommands.load(), 1u);
    InboxCursor cursor;
    EXPECT_TRUE (drain (bus, next, cursor).empty());
}

TEST (TableProcess, AFullTableTakesOverAKilledProcessSlotWithoutWaiting)
{
    TableMemory memory (2);
    TableBus bus;
    ASSERT_TRUE (bus.bind (memory.base, 2, true));
    ASSERT_EQ (bus.claim (claimFor (uuidOf (1), 1), stateFor (uuidOf (1), 1)).slot, 0);

    Child child ([&] {
        TableBus childBus;
        const auto pid = static_cast<uint32_t> (::getpid());
        return childBus.bind (memory.base, 2, true)
               && childBus.claim (claimFor (uuidOf (7), 7, pid), stateFor (uuidOf (7), 7, pid)).slot == 1;
    });
    ASSERT_TRUE (child.ready);
    EXPECT_EQ (bus.claim (claimFor (uuidOf (3), 3), stateFor (uuidOf (3), 3)).slot, -1);

    child.kill();
    child.reap();
    letFreshWindowPass();
    const auto taken = bus.claim (claimFor (uuidOf (3), 3), stateFor (uuidOf (3), 3));
    EXPECT_EQ (taken.slot, 1);
    EXPECT_EQ (taken.generation, 2u);
    EXPECT_EQ (memory.header()->takeoverCount, 1u);
}

TEST (TableProcess, APosterKilledInsideACellBlocksNothingForLong)
{
    TableMemory memory (2);
    TableBus bus;
    ASSERT_TRUE (bus.bind (memory.base, 2, true));
    const auto owner = bus.claim (claimFor (uuidOf (1), 1), stateFor (uuidOf (1), 1));
    ASSERT_EQ (owner.slot, 0);
    ASSERT_EQ (bus.post (uuidOf (1), commandWith (1)), PostResult::delivered);

    // The child enters the inbox, wins the next position and marks its cell busy, the way post
    // does, and is killed before it finishes the cell.
    Child child ([&] {
        auto& slot = memory.slot (0);
        std::atomic_ref<uint64_t> inside (slot.postersInside), head (slot.inboxHead);
        auto v = inside.load();
        if (! inside.compare_exchange_strong (v, v + 1))
            return false;
        auto h = head.load();
        if (! head.compare_exchange_strong (h, h + 1))
            return false;
        auto& cell = slot.cells[h % kInboxCells];
        std::atomic_ref<uint64_t> (cell.posterPid).store (static_cast<uint64_t> (::getpid()));
        auto expected = h;
        return std::atomic_ref<uint64_t> (cell.seq).compare_exchange_strong (expected, h | kBusyBit);
    });
    ASSERT_TRUE (child.ready);
    ASSERT_EQ (bus.post (uuidOf (1), commandWith (3)), PostResult::delivered);

    InboxCursor cursor;
    std::vector<uint32_t> keys;
    const auto collect = [&] (const Command& c) { keys.push_back (c.key); };
    // Alive, the child holds its position: commands behind it wait.
    EXPECT_EQ (bus.poll (owner, cursor, collect), 1u);
    std::this_thread::sleep_for (std::chrono::milliseconds (TableBus::kStuckProbeMs + 20));
    EXPECT_EQ (bus.poll (owner, cursor, collect), 0u);
    EXPECT_EQ (keys, (std::vector<uint32_t> { 1 }));

    // Dead (a zombie until reaped), the child's cell is skipped at the next poll, long before the
    // limit for posters that cannot be probed.
    child.kill();
    ASSERT_TRUE (waitUntil ([&] { return lumerand::platform::isZombie (child.pid); }));
    EXPECT_EQ (bus.poll (owner, cursor, collect), 1u);
    EXPECT_EQ (keys, (std::vector<uint32_t> { 1, 3 }));
    EXPECT_EQ (bus.events().stuckCellsSkipped.load(), 1u);

    // The dead poster is still counted inside the inbox: after the owner leaves, a claim passes
    // the slot over until its heartbeat is old enough.
    child.reap();
    bus.release (owner);
    const auto next = bus.claim (claimFor (uuidOf (2), 2), stateFor (uuidOf (2), 2));
    EXPECT_EQ (next.slot, 1);
    EXPECT_EQ (bus.events().postersPassedOver.load(), 1u);
}
