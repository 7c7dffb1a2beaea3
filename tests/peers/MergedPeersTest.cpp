/*
 * Checks how up to three member tables are merged into one list, using an in-memory table whose
 * records the tests write by hand. Each test fills a few tables, makes a view with create(), hands
 * the tables to collect() and then reads the entries, the counters and the find() lookups. The
 * position of a table in the collect() call fixes its bit in busMask (1, 2, 4), its place in
 * seenPerBus and its precedence. A view can be collected into again, and each collect() replaces
 * the earlier result.
 */
#include "peers/MergedPeers.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace lumerand::peers;

namespace
{
// Reports a fixed list of records; only the merge around it is under test here. The real tables
// meet the merge in the shared segment's tests.
class ListBus final : public PeerBus
{
public:
    // Reported in insertion order and without filtering, so a record marked stale reaches the
    // merge whatever the options say.
    std::vector<PeerRecord> records;
    // Only isOpen() reports this; snapshot() does not check it, so a caller that skips isOpen()
    // would show in `snapshots`.
    bool open = true;
    int snapshots = 0;
    SnapshotOptions lastOptions {};

    const char* transportName() const noexcept override { return "list"; }
    bool isOpen() const noexcept override { return open; }
    SlotHandle claim (const ClaimInfo&, const PeerState&) noexcept override { return {}; }
    bool publish (SlotHandle, const PeerState&) noexcept override { return false; }
    bool heartbeat (SlotHandle, uint64_t) noexcept override { return false; }
    // The callback gets references into `records`, so it must not add to the list while the loop
    // runs.
    uint32_t snapshot (FunctionRef<void (const PeerRecord&)> callback, SnapshotOptions options) override
    {
        ++snapshots;
        lastOptions = options;
        for (const auto& r : records)
            callback (r);
        return static_cast<uint32_t> (records.size());
    }
    PostResult post (const Uuid&, const Command&) noexcept override { return PostResult::notFound; }
    uint32_t poll (SlotHandle, InboxCursor&, FunctionRef<void (const Command&)>) override { return 0; }
    void release (SlotHandle) noexcept override {}

    // The returned reference points into the vector and ends with the next add() that makes it
    // grow.
    PeerRecord& add (uint32_t pid, uint64_t token, uint32_t slot = 0, float x = 0.0f,
                     Verdict verdict = Verdict::current)
    {
        PeerRecord r {};
        r.state.pid = pid;
        r.state.token = token;
        r.state.x = x;
        r.slot = slot;
        r.verdict = verdict;
        records.push_back (r);
        return records.back();
    }
};

constexpr uint32_t kSelfPid = 4242;
constexpr uint64_t kSelfToken = 0xfeedull;
} // namespace

// Pid and token together identify a member: (100, 7) is on all three tables, (101, 8) only on the
// second.
TEST (MergedPeers, MemberOnSeveralTablesIsListedOnceWithTheFirstTablesState)
{
    ListBus local, shared, third;
    local.add (100, 7, 3, 0.25f, Verdict::current);
    shared.add (100, 7, 9, -0.75f, Verdict::stale);   // the same member, another copy
    shared.add (101, 8, 4);
    third.add (100, 7, 1);

    auto view = MergedPeers::create();
    view->collect (&local, &shared, &third, 0, 0);

    ASSERT_EQ (view->count, 2u);
    const auto* both = view->find (100, 7);
    ASSERT_NE (both, nullptr);
    // 1 + 2 + 4: one bit for each table that reported the member. State, slot and verdict still
    // come from the first table alone.
    EXPECT_EQ (both->busMask, 7);
    EXPECT_EQ (both->state.x, 0.25f);
    EXPECT_EQ (both->slot, 3u);
    EXPECT_EQ (both->verdict, Verdict::current);
    // Origin is 0 for the first table whatever the pid; the caller's pid is given as 0 here and
    // the member's is 100.
    EXPECT_EQ (both->origin, 0);
    EXPECT_EQ (view->find (101, 8)->busMask, 2);
    EXPECT_EQ (view->find (101, 9), nullptr);
    EXPECT_EQ (view->seenPerBus, (std::array<uint32_t, 3> { 1, 2, 1 }));
    EXPECT_EQ (view->dropped, 0u);

    // Snapshots leave stale members out and free dead slots.
    EXPECT_FALSE (shared.lastOptions.includeStale);
    EXPECT_TRUE (shared.lastOptions.reclaimDead);
}

// The first table gives origin 0. The second gives 1 for the caller's pid and 2 for another, the
// third 3 and 4.
TEST (MergedPeers, OriginTellsTheTableAndWhetherTheMemberIsInThisProcess)
{
    ListBus local, shared, third;
    local.add (kSelfPid, 1);
    shared.add (kSelfPid, 2);
    shared.add (77, 3);
    third.add (kSelfPid, 4);
    third.add (77, 5);
    // The caller's own member is counted as seen but never listed.
    local.add (kSelfPid, kSelfToken);
    shared.add (kSelfPid, kSelfToken);

    auto view = MergedPeers::create();
    view->collect (&local, &shared, &third, kSelfPid, kSelfToken);

    struct Case { uint32_t pid; uint64_t token; int origin; };
    for (const Case c : { Case { kSelfPid, 1, 0 }, Case { kSelfPid, 2, 1 }, Case { 77, 3, 2 },
                          Case { kSelfPid, 4, 3 }, Case { 77, 5, 4 } })
    {
        const auto* e = view->find (c.pid, c.token);
        ASSERT_NE (e, nullptr) << c.token;
        EXPECT_EQ (e->origin, c.origin) << c.token;
    }
    EXPECT_EQ (view->find (kSelfPid, kSelfToken), nullptr);
    EXPECT_EQ (view->count, 5u);
    // Seven records are seen but five are listed, because the caller's own member sits on two
    // tables.
    EXPECT_EQ (view->seenPerBus, (std::array<uint32_t, 3> { 2, 3, 2 }));
}

TEST (MergedPeers, MissingAndClosedTablesArePassedOver)
{
    ListBus closed, shared;
    closed.open = false;
    closed.add (1, 1);
    shared.add (2, 2);

    auto view = MergedPeers::create();
    view->collect (&closed, nullptr, &shared, 0, 0);
    EXPECT_EQ (closed.snapshots, 0);
    EXPECT_EQ (view->count, 1u);
    // The open table is the third argument, so its bit is 4 although it is the only one read.
    EXPECT_EQ (view->entries[0].busMask, 4);
    EXPECT_EQ (view->seenPerBus, (std::array<uint32_t, 3> { 0, 0, 1 }));
}

TEST (MergedPeers, MembersWhoseIndexCellsCollideStayApart)
{
    // Tokens that differ only in bit 12 land in the same index cell.
    ListBus local, shared;
    constexpr uint64_t a = 0x1234'5678'9abcull, b = a ^ (1ull << 12);
    // Guards the premise: if the hash changed and the cells differed, the test would no longer
    // exercise a collision.
    ASSERT_EQ (MergedPeers::homeCell (5, a), MergedPeers::homeCell (5, b));
    local.add (5, a, 1);
    local.add (5, b, 2);
    // The second table reports the pair in reverse order, so matching by cell or by position would
    // mix the two up.
    shared.add (5, b, 6);
    shared.add (5, a, 7);

    auto view = MergedPeers::create();
    view->collect (&local, &shared, nullptr, 0, 0);
    ASSERT_EQ (view->count, 2u);
    EXPECT_EQ (view->find (5, a)->slot, 1u);
    EXPECT_EQ (view->find (5, b)->slot, 2u);
    EXPECT_EQ (view->find (5, a)->busMask, 3);
    EXPECT_EQ (view->find (5, b)->busMask, 3);
}

TEST (MergedPeers, The769thMemberIsDroppedAndKnownMembersStillMerge)
{
    ListBus local, shared, third;
    for (uint32_t i = 0; i < 256; ++i)
    {
        local.add (1000 + i, i);
        shared.add (2000 + i, i);
        third.add (3000 + i, i);
    }
    // The three loops above list 3 x 256 = 768 members, which fills the view.
    third.add (4000, 1);      // the 769th distinct member
    third.add (4001, 2);      // and the 770th
    third.add (1000, 0);      // already listed: only its bit is added

    auto view = MergedPeers::create();
    view->collect (&local, &shared, &third, 0, 0);
    EXPECT_EQ (view->count, MergedPeers::kMaxEntries);
    EXPECT_EQ (view->dropped, 2u);
    EXPECT_EQ (view->find (4000, 1), nullptr);
    EXPECT_EQ (view->find (1000, 0)->busMask, 5);
    EXPECT_EQ (view->find (3255, 255)->busMask, 4);
    // 256 + 3: dropped and already listed records count as seen too.
    EXPECT_EQ (view->seenPerBus[2], 259u);

    // The next cycle starts from nothing: fewer members, no leftovers of the full view.
    ListBus small;
    small.add (4000, 1);
    view->collect (&small, nullptr, nullptr, 0, 0);
    EXPECT_EQ (view->count, 1u);
    EXPECT_EQ (view->dropped, 0u);
    EXPECT_EQ (view->find (1000, 0), nullptr);
    EXPECT_EQ (view->find (4000, 1)->busMask, 1);
}

// Both tables hold the same 200 members, so adding an entry and merging into one both run inside
// the counted scope. The view is created before it.
TEST (MergedPeers, CollectAllocatesNothing)
{
    ListBus local, shared;
    for (uint32_t i = 0; i < 200; ++i)
    {
        local.add (i + 1, i);
        shared.add (i + 1, i);
    }
    auto view = MergedPeers::create();
    lumerand::test::AllocationScope scope;
    view->collect (&local, &shared, nullptr, 0, 0);
    EXPECT_EQ (scope.count(), 0u);
    EXPECT_EQ (view->count, 200u);
}
