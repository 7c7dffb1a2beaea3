// The table under real concurrency: many posters and one reader, a writer racing snapshot
// readers, and owners that come and go while commands are in flight.

#include "PeerTestSupport.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

using namespace lumerand::peers;
using namespace lumerand::peers::test;
using lumerand::test::kPatience;
using lumerand::test::waitUntil;

namespace
{
using Clock = std::chrono::steady_clock;

class ManyPosters : public ::testing::TestWithParam<bool>
{
};
} // namespace

TEST_P (ManyPosters, EveryCommandArrivesOnceAndInOrder)
{
    constexpr int kPosters = 8;
    constexpr uint32_t kPerPoster = 10000;
    // At a `full` answer at least 32 positions are taken and unread; at most 7 other posters can
    // hold a taken position they have not reported yet.
    constexpr uint64_t kMinUnreadAtFull = kInboxCells - (kPosters - 1);

    TableMemory memory (4);
    TableBus bus;
    ASSERT_TRUE (bus.bind (memory.base, 4, GetParam()));
    const auto target = uuidOf (1);
    const auto handle = bus.claim (claimFor (target, 1), stateFor (target, 1));
    ASSERT_EQ (handle.slot, 0);

    std::atomic<uint64_t> deliveredCount { 0 }, receivedCount { 0 };
    std::atomic<uint64_t> fullCount { 0 }, badFull { 0 }, unexpected { 0 };
    std::atomic<bool> abort { false };

    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
    {
        posters.emplace_back ([&, p] {
            for (uint32_t i = 0; i < kPerPoster && ! abort.load();)
            {
                auto c = commandWith (static_cast<uint32_t> (p) << 24 | i);
                c.senderToken = static_cast<uint64_t> (p);
                const auto readBefore = receivedCount.load();
                const auto r = bus.post (target, c);
                if (r == PostResult::delivered)
                {
                    deliveredCount.fetch_add (1);
                    ++i;
                    continue;
                }
                if (r == PostResult::full)
                {
                    fullCount.fetch_add (1);
                    if (deliveredCount.load() - readBefore < kMinUnreadAtFull)
                        badFull.fetch_add (1);
                }
                else if (r != PostResult::gaveUp)
                {
                    unexpected.fetch_add (1);
                    abort = true;
                }
                std::this_thread::yield();
            }
        });
    }

    std::vector<uint32_t> next (kPosters, 0);
    uint64_t outOfOrder = 0, maxPerPoll = 0;
    InboxCursor cursor;
    // The bound is on progress, not on the whole run: two busy cores may take minutes for all of
    // them, but a reader that receives nothing for the patience has stalled.
    auto deadline = Clock::now() + kPatience;
    while (receivedCount.load() < uint64_t { kPosters } * kPerPoster && ! abort.load() && Clock::now() < deadline)
    {
        const auto n = bus.poll (handle, cursor, [&] (const Command& c) {
            const auto p = c.key >> 24;
            const auto i = c.key & 0xffffff;
            if (p >= static_cast<uint32_t> (kPosters) || c.senderToken != p || i != next[p])
                ++outOfOrder;
            else
                ++next[p];
            receivedCount.fetch_add (1);
        });
        maxPerPoll = std::max<uint64_t> (maxPerPoll, n);
        if (n == 0)
            std::this_thread::yield();
        else
            deadline = Clock::now() + kPatience;
    }
    abort = true;
    for (auto& t : posters)
        t.join();

    EXPECT_EQ (unexpected.load(), 0u);
    EXPECT_EQ (outOfOrder, 0u);
    for (int p = 0; p < kPosters; ++p)
        EXPECT_EQ (next[p], kPerPoster) << "poster " << p;
    EXPECT_EQ (receivedCount.load(), uint64_t { kPosters } * kPerPoster);
    EXPECT_EQ (badFull.load(), 0u) << "full answered while fewer than 32 commands were unread";
    EXPECT_LE (maxPerPoll, static_cast<uint64_t> (TableBus::kPollPositions));
    EXPECT_EQ (bus.events().badChecksumDrops.load(), 0u);
    EXPECT_EQ (bus.events().staleTokenDrops.load(), 0u);
    EXPECT_EQ (bus.events().stuckCellsSkipped.load(), 0u);
    // Nothing is left inside the inbox.
    EXPECT_EQ (std::atomic_ref<uint64_t> (memory.slot (0).postersInside).load(), handle.generation << 32);
    RecordProperty ("fullAnswers", std::to_string (fullCount.load()));
}

INSTANTIATE_TEST_SUITE_P (LocalAndShared, ManyPosters, ::testing::Values (false, true));

namespace
{
/** A state whose every field follows from n, so a copy mixed from two writes shows. */
PeerState patternState (uint32_t n)
{
    PeerState s {};
    s.uuid = uuidOf (3);
    s.token = n;
    s.refreshSerial = n;
    s.x = static_cast<float> (n % 1000);
    for (uint32_t i = 0; i < kBandCount; ++i)
        s.bandDb[i] = static_cast<float> ((n + i) % 4096);
    s.group = uint64_t { n } * 0x100000001ull;
    s.revision = ~n;
    s.air = static_cast<float> (n % 777);
    sealState (s);
    return s;
}

bool followsPattern (const PeerState& s)
{
    const auto n = s.refreshSerial;
    auto expected = patternState (n);
    return std::memcmp (&expected, &s, sizeof s) == 0;
}
} // namespace

TEST (TableStress, ReadersNeverAcceptATornState)
{
    constexpr uint32_t kWrites = 20000;
    constexpr int kReaders = 3;

    TableMemory memory (2);
    TableBus writerBus, readerBus;
    ASSERT_TRUE (writerBus.bind (memory.base, 2, false));
    ASSERT_TRUE (readerBus.bind (memory.base, 2, false));
    const auto handle = writerBus.claim (claimFor (uuidOf (3), 0), patternState (0));
    ASSERT_GE (handle.slot, 0);

    std::atomic<bool> done { false };
    std::atomic<int> running { 0 };
    std::atomic<uint64_t> seen { 0 }, torn { 0 }, backwards { 0 };
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
    {
        readers.emplace_back ([&] {
            uint32_t last = 0;
            running.fetch_add (1);
            // One more pass after the writer has finished, so every reader sees at least the
            // settled record however the threads were scheduled.
            for (bool finished = false; ! finished;)
            {
                finished = done.load();
                readerBus.snapshot ([&] (const PeerRecord& rec) {
                    seen.fetch_add (1);
                    if (! followsPattern (rec.state))
                        torn.fetch_add (1);
                    if (rec.state.refreshSerial < last)
                        backwards.fetch_add (1);
                    last = rec.state.refreshSerial;
                }, {});
            }
        });
    }

    ASSERT_TRUE (waitUntil ([&] { return running.load() == kReaders; })) << "the readers never started";
    for (uint32_t n = 1; n <= kWrites; ++n)
        ASSERT_TRUE (writerBus.publish (handle, patternState (n)));
    done = true;
    for (auto& t : readers)
        t.join();

    EXPECT_GT (seen.load(), 0u);
    RecordProperty ("seen", std::to_string (seen.load()));
    RecordProperty ("retries", std::to_string (readerBus.events().snapshotRetries.load()));
    EXPECT_EQ (torn.load(), 0u);
    EXPECT_EQ (backwards.load(), 0u);
    // A copy that mixed two writes would have reached the seal check: none may.
    EXPECT_EQ (readerBus.events().badRecords.load(), 0u);
    // Each snapshot read the final state once the writer stopped.
    const auto last = records (readerBus);
    ASSERT_EQ (last.size(), 1u);
    EXPECT_EQ (last[0].state.refreshSerial, kWrites);
}

TEST (TableStress, CommandsNeverReachTheNextOwner)
{
    constexpr int kPosters = 3;
    constexpr int kOwners = 300;

    TableMemory memory (4);
    TableBus ownerBus, posterBus;
    ASSERT_TRUE (ownerBus.bind (memory.base, 4, true));
    ASSERT_TRUE (posterBus.bind (memory.base, 4, true));
    const auto target = uuidOf (5);

    std::atomic<bool> stop { false };
    std::atomic<uint64_t> delivered { 0 }, oddResults { 0 };
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
    {
        posters.emplace_back ([&, p] {
            for (uint32_t i = 0; ! stop.load(); ++i)
            {
                auto c = commandWith (static_cast<uint32_t> (p) << 24 | (i & 0xffffff));
                switch (posterBus.post (target, c))
                {
                    case PostResult::delivered: delivered.fetch_add (1); break;
                    case PostResult::notFound:
                    case PostResult::full:
                    case PostResult::gone:
                    case PostResult::raced:
                    case PostResult::gaveUp: break;
                    default: oddResults.fetch_add (1); break;
                }
            }
        });
    }

    uint64_t received = 0, wrongToken = 0, duplicates = 0, outOfOrder = 0;
    int ownersServed = 0;
    std::set<uint32_t> keys;
    std::vector<int64_t> lastKey (kPosters, -1);
    for (int k = 0; k < kOwners; ++k)
    {
        const uint64_t token = 1000 + static_cast<uint64_t> (k);
        const auto h = ownerBus.claim (claimFor (target, token), stateFor (target, token));
        ASSERT_GE (h.slot, 0) << "owner " << k;
        InboxCursor cursor;
        // Each owner polls a few times, and on until a command has reached it however the threads
        // are scheduled; then it leaves with commands in flight.
        const auto receivedBefore = received;
        const auto deadline = Clock::now() + kPatience;
        const auto polls = 1 + k % 7;
        for (int i = 0; i < polls || (received == receivedBefore && Clock::now() < deadline); ++i)
        {
            ownerBus.poll (h, cursor, [&] (const Command& c) {
                ++received;
                if (c.targetToken != token)
                    ++wrongToken;
                if (! keys.insert (c.key).second)
                    ++duplicates;
                const auto p = c.key >> 24;
                if (p < static_cast<uint32_t> (kPosters))
                {
                    if (static_cast<int64_t> (c.key & 0xffffff) <= lastKey[p])
                        ++outOfOrder;
                    lastKey[p] = c.key & 0xffffff;
                }
            });
            std::this_thread::yield();
        }
        ownersServed += received > receivedBefore ? 1 : 0;
        ownerBus.release (h);
    }
    stop = true;
    for (auto& t : posters)
        t.join();

    const auto& e = ownerBus.events();
    EXPECT_EQ (oddResults.load(), 0u);
    EXPECT_EQ (wrongToken, 0u);
    EXPECT_EQ (duplicates, 0u);
    EXPECT_EQ (outOfOrder, 0u);
    EXPECT_EQ (ownersServed, kOwners) << "owners that no command reached";
    // Every command reported delivered was either handed to its owner, or dropped and counted:
    // lost with a release, or refused for the token of an earlier owner.
    EXPECT_EQ (delivered.load(), received + e.lostCommands.load() + e.staleTokenDrops.load() + e.badChecksumDrops.load());
    EXPECT_EQ (e.badChecksumDrops.load(), 0u);
    RecordProperty ("received", std::to_string (received));
    RecordProperty ("lost", std::to_string (e.lostCommands.load()));
    RecordProperty ("staleToken", std::to_string (e.staleTokenDrops.load()));
}
