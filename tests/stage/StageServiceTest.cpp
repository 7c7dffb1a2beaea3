#include "stage/StageService.h"
#include "peers/InProcessRegistry.h"
#include "tests/stage/StageTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

using namespace lumerand;
using namespace lumerand::stage::test;
using peers::MergedPeer;
using peers::PeerRecord;
using stage::StageService;

namespace
{
/** A second mapping of a service's shared table: what another process of the user sees. */
struct Observer
{
    explicit Observer (const std::string& name) { opened = segment.open (name, peers::Backing::posixShm, {}); }

    std::vector<PeerRecord> records (peers::SnapshotOptions options = {})
    {
        std::vector<PeerRecord> out;
        segment.snapshot ([&] (const PeerRecord& r) { out.push_back (r); }, options);
        return out;
    }
    const PeerRecord* find (const std::vector<PeerRecord>& rs, const peers::Uuid& uuid)
    {
        for (const auto& r : rs)
            if (r.state.uuid == uuid)
                return &r;
        return nullptr;
    }

    peers::ShmSegment segment;
    bool opened = false;
};

std::vector<PeerRecord> localRecords()
{
    std::vector<PeerRecord> out;
    peers::InProcessRegistry::instance().snapshot ([&] (const PeerRecord& r) { out.push_back (r); }, {});
    return out;
}

bool holds (const std::vector<PeerRecord>& rs, const peers::Uuid& uuid)
{
    for (const auto& r : rs)
        if (r.state.uuid == uuid)
            return true;
    return false;
}

const MergedPeer* findPeer (const std::vector<MergedPeer>& view, const peers::Uuid& uuid)
{
    for (const auto& p : view)
        if (p.state.uuid == uuid)
            return &p;
    return nullptr;
}

peers::Command commandWith (uint32_t key)
{
    peers::Command c {};
    c.opcode = peers::CommandOp::setParam;
    c.key = key;
    c.senderPid = static_cast<uint32_t> (::getpid());
    return c;
}
} // namespace

TEST (StageService, TheProcessServiceIsOneObjectThatOpensNothingUntilAMemberJoins)
{
    auto& service = StageService::instance();
    EXPECT_EQ (&service, &StageService::instance());
    EXPECT_EQ (service.localBus(), nullptr);
    EXPECT_EQ (service.sharedBus(), nullptr);
    EXPECT_FALSE (service.threadRunning());
    EXPECT_EQ (service.post (testUuid (1), commandWith (1)), peers::PostResult::notFound);
}

TEST (StageService, MembersArePublishedOnBothTablesEveryTurnAndLeaveWithDeregistration)
{
    PrivateSegmentName name;
    StageService service (privateOptions (name.name, false));
    Observer other (name.name);
    ASSERT_TRUE (other.opened);

    auto a = std::make_unique<TestMember> (service, testUuid (11));
    TestMember b (service, testUuid (12));
    const auto record = service.segment();
    EXPECT_TRUE (record.open);
    EXPECT_EQ (record.label, "posix-shm");
    EXPECT_FALSE (record.fallbackUsed);

    // Claimed at registration, before any turn: sealed, with the host filled in.
    StageService::Entry entry;
    ASSERT_TRUE (service.entryOf (a->record, entry));
    EXPECT_GE (entry.localHandle.slot, 0);
    EXPECT_GE (entry.sharedHandle.slot, 0);
    EXPECT_EQ (entry.uuid, testUuid (11));
    auto seen = other.records();
    const auto* ra = other.find (seen, testUuid (11));
    ASSERT_NE (ra, nullptr);
    EXPECT_TRUE (peers::stateIsValid (ra->state));
    EXPECT_EQ (ra->state.hostPid, service.hostPid());
    EXPECT_EQ (ra->state.hostStartUs, service.hostStartUs());
    EXPECT_TRUE (holds (localRecords(), testUuid (12)));

    // A turn republishes what the member built since, and merges both tables into one entry each.
    a->publish (testUuid (11), {}, 1, 0.75f);
    service.turn();
    EXPECT_EQ (service.cycles(), 1u);
    seen = other.records();
    ASSERT_NE (other.find (seen, testUuid (11)), nullptr);
    EXPECT_EQ (other.find (seen, testUuid (11))->state.x, 0.75f);

    std::vector<MergedPeer> view;
    service.copyPeers (view);
    const auto* pa = findPeer (view, testUuid (11));
    ASSERT_NE (pa, nullptr);
    EXPECT_EQ (pa->busMask, 0b11);
    EXPECT_EQ (pa->state.x, 0.75f);
    EXPECT_NE (findPeer (view, testUuid (12)), nullptr);

    // Once its buffers are sized for the members, a turn allocates nothing.
    {
        lumerand::test::AllocationScope scope;
        service.turn();
        EXPECT_EQ (scope.count(), 0u);
    }

    a.reset();
    EXPECT_EQ (service.memberCount(), 1u);
    EXPECT_FALSE (holds (other.records(), testUuid (11)));
    EXPECT_FALSE (holds (localRecords(), testUuid (11)));
    service.turn();
    service.copyPeers (view);
    EXPECT_EQ (findPeer (view, testUuid (11)), nullptr);
}

TEST (StageService, WithoutASharedSegmentMembersOfOneProcessStillMeet)
{
    StageService service ({});   // no object name and no fallback file: the shared table cannot open
    TestMember a (service, testUuid (21));
    TestMember b (service, testUuid (22));

    const auto record = service.segment();
    EXPECT_FALSE (record.open);
    EXPECT_EQ (record.label, "none");
    EXPECT_EQ (record.failedStep, "shm_open");
    EXPECT_EQ (record.errorNumber, EINVAL);
    EXPECT_EQ (service.sharedBus(), nullptr);
    EXPECT_NE (service.localBus(), nullptr);

    // The service thread runs the turns here.
    EXPECT_TRUE (service.threadRunning());
    ASSERT_TRUE (waitUntil ([&] {
        return a.record.membersOnStage.load() == 2 && b.record.membersOnStage.load() == 2;
    }));
    std::vector<MergedPeer> view;
    service.copyPeers (view);
    ASSERT_NE (findPeer (view, testUuid (21)), nullptr);
    EXPECT_EQ (findPeer (view, testUuid (21))->busMask, 0b01);
    EXPECT_NE (findPeer (view, testUuid (22)), nullptr);
}

TEST (StageService, StageIdsAreOfferedToTheOldestThenSpreadFromIt)
{
    StageService service ({ .runThread = false });
    TestMember a (service, testUuid (31));
    TestMember b (service, testUuid (32));
    // Created in the same millisecond, the random tokens decide.
    const bool aFirst = stage::isOlder (a.record.published, b.record.published);
    auto& older = aFirst ? a : b;
    auto& younger = aFirst ? b : a;
    const auto olderUuid = older.uuid();

    service.turn();
    {
        std::lock_guard lock (older.record.mutex);
        ASSERT_TRUE (older.record.hasStageIdOffer);
        EXPECT_FALSE (older.record.stageIdOffer.isZero());
        EXPECT_EQ (older.record.factsUuid, olderUuid);
    }
    {
        std::lock_guard lock (younger.record.mutex);
        EXPECT_FALSE (younger.record.hasStageIdOffer);
    }

    // The oldest takes its offer (as its member does on its next tick); the other is offered it.
    peers::Uuid stageId;
    {
        std::lock_guard lock (older.record.mutex);
        stageId = older.record.stageIdOffer;
        older.record.hasStageIdOffer = false;
    }
    older.publish (olderUuid, stageId, 5);
    service.turn();
    std::lock_guard lock (younger.record.mutex);
    ASSERT_TRUE (younger.record.hasStageIdOffer);
    EXPECT_EQ (younger.record.stageIdOffer, stageId);
    EXPECT_EQ (younger.record.peersMaxRevision, 5u);
    EXPECT_EQ (younger.record.membersOnStage.load(), 2u);
}

TEST (StageService, AnOfferNotYetTakenIsTheStageIdOfferedToAnOlderNewcomer)
{
    // The first track is offered a new stage id while it is alone, and its tick has not taken the
    // offer when an older track (of the same millisecond, by token) joins: the newcomer is now the
    // oldest and is offered a new id too. Both take theirs, so both must be the same stage.
    StageService service ({ .runThread = false });
    TestMember first (service, testUuid (35));
    service.turn();
    peers::Uuid firstOffer;
    {
        std::lock_guard lock (first.record.mutex);
        ASSERT_TRUE (first.record.hasStageIdOffer);
        firstOffer = first.record.stageIdOffer;
    }

    TestMember older (service, testUuid (36), {}, false);
    {
        std::lock_guard lock (older.record.mutex);
        older.record.published.createdMs = first.record.createdMs - 1;
    }
    older.join();
    service.turn();
    std::lock_guard lock (older.record.mutex);
    ASSERT_TRUE (older.record.hasStageIdOffer);
    EXPECT_EQ (older.record.stageIdOffer, firstOffer);
}

TEST (StageService, EveryServiceOfOneHostMintsTheSameStageId)
{
    // Two services stand for two processes of one host (a host and its bridge, two bridges): each
    // may mint before it sees the other's members, and both must then name one stage.
    auto offerOfALoneMember = [] (uint64_t n) {
        StageService service ({ .runThread = false });
        TestMember alone (service, testUuid (n));
        service.turn();
        std::lock_guard lock (alone.record.mutex);
        EXPECT_TRUE (alone.record.hasStageIdOffer);
        return alone.record.stageIdOffer;
    };
    const auto first = offerOfALoneMember (37);
    const auto second = offerOfALoneMember (38);
    EXPECT_FALSE (first.isZero());
    EXPECT_EQ (first, second);

    // Another host, start time or user names another stage; the id keeps the form of a random one.
    const StageService probe ({ .runThread = false });
    const auto uid = static_cast<uint32_t> (::geteuid());
    EXPECT_EQ (stage::hostStageId (uid, probe.hostPid(), probe.hostStartUs()), first);
    const peers::Uuid others[] = { stage::hostStageId (uid, probe.hostPid() + 1, probe.hostStartUs()),
                                   stage::hostStageId (uid, probe.hostPid(), probe.hostStartUs() + 1),
                                   stage::hostStageId (uid + 1, probe.hostPid(), probe.hostStartUs()) };
    for (const auto& other : others)
        EXPECT_NE (other, first);
    uint8_t bytes[16];
    first.toBytes (bytes);
    EXPECT_EQ (bytes[6] & 0xF0, 0x40);
    EXPECT_EQ (bytes[8] & 0xC0, 0x80);
}

TEST (StageService, StageFactsNameTheUuidTheyWereComputedFor)
{
    StageService service ({ .runThread = false });
    TestMember a (service, testUuid (41));
    TestMember b (service, testUuid (41));
    const bool aFirst = stage::isOlder (a.record.published, b.record.published);
    auto& original = aFirst ? a : b;
    auto& copy = aFirst ? b : a;

    service.turn();
    {
        std::lock_guard lock (copy.record.mutex);
        EXPECT_TRUE (copy.record.cloneDetected);
        EXPECT_EQ (copy.record.factsUuid, testUuid (41));
    }
    {
        std::lock_guard lock (original.record.mutex);
        EXPECT_FALSE (original.record.cloneDetected);
    }

    // The copy mints a new uuid before it has read the flag of the old one. Until the next turn
    // the facts still name the old uuid, so the member can tell they are not about its new one;
    // the next turn drops the old flag instead of carrying it over to the new uuid.
    copy.publish (testUuid (42));
    {
        std::lock_guard lock (copy.record.mutex);
        EXPECT_TRUE (copy.record.cloneDetected);
        EXPECT_NE (copy.record.factsUuid, copy.record.published.uuid);
    }
    service.turn();
    {
        std::lock_guard lock (copy.record.mutex);
        EXPECT_EQ (copy.record.factsUuid, testUuid (42));
        EXPECT_FALSE (copy.record.cloneDetected);
    }

    // The slots followed the uuid: the old one is gone from the table, the new one is there.
    StageService::Entry entry;
    ASSERT_TRUE (service.entryOf (copy.record, entry));
    EXPECT_EQ (entry.uuid, testUuid (42));
    size_t holdersOfOld = 0;
    for (const auto& r : localRecords())
        holdersOfOld += r.state.uuid == testUuid (41) ? 1 : 0;
    EXPECT_EQ (holdersOfOld, 1u);
    EXPECT_TRUE (holds (localRecords(), testUuid (42)));
}

TEST (StageService, ASharedSlotTakenByAnotherProcessIsClaimedAgain)
{
    PrivateSegmentName name;
    StageService service (privateOptions (name.name, false));
    TestMember member (service, testUuid (51));
    Observer other (name.name);
    ASSERT_TRUE (other.opened);
    service.turn();

    // Another process judges the slot dead (here: by a start time that is not the owner's) and
    // frees it, as a process does after this one stalled for long.
    StageService::Entry entry;
    ASSERT_TRUE (service.entryOf (member.record, entry));
    ASSERT_GE (entry.sharedHandle.slot, 0);
    auto* slot = other.segment.slot (uint32_t (entry.sharedHandle.slot));
    std::atomic_ref<uint64_t> (slot->ownerStartUs).store (12345);
    other.segment.freshMs = 0;
    (void) other.records ({ .includeStale = false, .reclaimDead = true });
    ASSERT_FALSE (holds (other.records(), testUuid (51)));

    service.turn();
    EXPECT_TRUE (holds (other.records(), testUuid (51)));
    EXPECT_EQ (service.events().lostSharedSlots.load(), 1u);
    StageService::Entry again;
    ASSERT_TRUE (service.entryOf (member.record, again));
    EXPECT_GE (again.sharedHandle.slot, 0);

    // Commands reach the member through its new slot.
    EXPECT_EQ (other.segment.post (testUuid (51), commandWith (7)), peers::PostResult::delivered);
    service.turn();
    std::lock_guard lock (member.record.mutex);
    ASSERT_EQ (member.record.pendingCommands.size(), 1u);
    EXPECT_EQ (member.record.pendingCommands[0].key, 7u);
}

TEST (StageService, CommandsMoveIntoTheMemberQueueInOrderUpToItsLimit)
{
    PrivateSegmentName name;
    StageService service (privateOptions (name.name, false));
    TestMember member (service, testUuid (61));

    // Each turn empties the 32-cell inbox into the queue; the queue keeps 128 and drops the rest.
    uint32_t key = 0;
    for (int batch = 0; batch < 5; ++batch)
    {
        for (uint32_t i = 0; i < peers::kInboxCells; ++i)
            ASSERT_EQ (service.post (testUuid (61), commandWith (key++)), peers::PostResult::delivered);
        service.turn();
    }
    {
        std::lock_guard lock (member.record.mutex);
        ASSERT_EQ (member.record.pendingCommands.size(), StageService::kMaxPendingCommands);
        for (uint32_t i = 0; i < StageService::kMaxPendingCommands; ++i)
            ASSERT_EQ (member.record.pendingCommands[i].key, i);
        member.record.pendingCommands.clear();
    }
    EXPECT_EQ (service.events().droppedCommands.load(), peers::kInboxCells);

    // A uuid that no member of this process carries is posted on the shared table.
    Observer other (name.name);
    ASSERT_TRUE (other.opened);
    peers::ClaimInfo info { testUuid (62), 999999, 5, 0, 1 };
    peers::PeerState remote {};
    remote.uuid = testUuid (62);
    remote.pid = 999999;
    remote.token = 5;
    peers::sealState (remote);
    const auto handle = other.segment.claim (info, remote);
    ASSERT_GE (handle.slot, 0);
    EXPECT_EQ (service.post (testUuid (62), commandWith (99)), peers::PostResult::delivered);
    peers::InboxCursor cursor;
    std::vector<uint32_t> keys;
    other.segment.poll (handle, cursor, [&] (const peers::Command& c) { keys.push_back (c.key); });
    EXPECT_EQ (keys, std::vector<uint32_t> { 99 });
    other.segment.release (handle);
}

TEST (StageService, TheCaptureIsAnalysedOncePerPageAndTheLevelEveryTurn)
{
    StageService service ({ .runThread = false });
    TestMember member (service, testUuid (71));
    auto& ring = member.record.capture;
    ring.prepare (48000.0);   // captures at 24000 Hz

    // 2048 capture samples of a 2 kHz sine: one complete page.
    std::vector<float> input (2 * 2048);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = 0.5f * float (std::sin (2.0 * std::numbers::pi * 2000.0 * double (n) / 48000.0));
    ring.pushBlock (input.data(), nullptr, int (input.size()));
    ASSERT_GE (ring.readyPage.load(), 0);
    service.turn();

    int expected = -1;
    for (int b = 0; b < stage::ErbAnalyzer::kBands; ++b)
    {
        const auto bins = stage::ErbAnalyzer::bandBins (b, 24000.0);
        if (2000.0 / (24000.0 / 1024) >= bins.lo && 2000.0 / (24000.0 / 1024) < bins.hi)
            expected = b;
    }
    ASSERT_GE (expected, 0);
    std::array<float, peers::kBandCount> bands;
    float level = 0.0f;
    {
        std::lock_guard lock (member.record.mutex);
        bands = member.record.bandLevels;
        level = member.record.levelDb;
    }
    int loudest = 0;
    for (int b = 1; b < stage::ErbAnalyzer::kBands; ++b)
        if (bands[size_t (b)] > bands[size_t (loudest)])
            loudest = b;
    EXPECT_EQ (loudest, expected);
    EXPECT_NEAR (bands[size_t (expected)], 20.0f * std::log10 (0.5f), 1.0f);
    EXPECT_NEAR (level, 10.0f * std::log10 (ring.meanSquare.load()), 0.01f);

    // The published state carries both.
    std::vector<MergedPeer> view;
    service.copyPeers (view);
    const auto* self = findPeer (view, testUuid (71));
    ASSERT_NE (self, nullptr);
    EXPECT_EQ (self->state.bandDb[expected], bands[size_t (expected)]);
    EXPECT_EQ (self->state.levelDb, level);

    // No new page: the bands are left as they are; the level follows the mean square.
    {
        std::lock_guard lock (member.record.mutex);
        member.record.bandLevels.fill (-77.0f);
    }
    ring.meanSquare.store (0.0f);
    service.turn();
    {
        std::lock_guard lock (member.record.mutex);
        EXPECT_EQ (member.record.bandLevels[0], -77.0f);
        EXPECT_EQ (member.record.levelDb, -120.0f);
    }

    // A new page from a host that reports a capture rate of 0 is analysed at the fallback rate.
    ring.pushBlock (input.data(), nullptr, int (input.size()));
    ring.captureRate.store (0.0);
    service.turn();
    std::lock_guard lock (member.record.mutex);
    for (int b = 0; b < stage::ErbAnalyzer::kBands; ++b)
        EXPECT_TRUE (std::isfinite (member.record.bandLevels[size_t (b)])) << b;
    EXPECT_NE (member.record.bandLevels[0], -77.0f);
}

TEST (StageService, TheThreadStopsWithTheLastMemberAndRestartsWithTheNext)
{
    PrivateSegmentName name;
    StageService service (privateOptions (name.name, true));
    EXPECT_FALSE (service.threadRunning());

    auto a = std::make_unique<TestMember> (service, testUuid (81));
    auto b = std::make_unique<TestMember> (service, testUuid (82));
    EXPECT_TRUE (service.threadRunning());
    ASSERT_TRUE (waitUntil ([&] { return service.cycles() >= 2; }));

    a.reset();
    EXPECT_TRUE (service.threadRunning());
    b.reset();
    EXPECT_FALSE (service.threadRunning());
    // Joined: no turn runs any more.
    const auto stoppedAt = service.cycles();
    std::this_thread::sleep_for (3 * StageService::kRest);
    EXPECT_EQ (service.cycles(), stoppedAt);

    // The tables stayed open; a new member is claimed on both and the turns resume.
    TestMember c (service, testUuid (83));
    EXPECT_TRUE (service.threadRunning());
    StageService::Entry entry;
    ASSERT_TRUE (service.entryOf (c.record, entry));
    EXPECT_GE (entry.localHandle.slot, 0);
    EXPECT_GE (entry.sharedHandle.slot, 0);
    Observer other (name.name);
    EXPECT_TRUE (holds (other.records(), testUuid (83)));
    EXPECT_TRUE (waitUntil ([&] { return service.cycles() >= stoppedAt + 2; }));
}

TEST (StageService, MembersComeAndGoWhileTheServiceWorks)
{
    // Every thread that meets the service at once: the service thread, a message thread that reads
    // the view, posts commands and rebuilds its members' states, another thread that registers and
    // removes members, and an audio thread that writes a capture ring.
    PrivateSegmentName name;
    StageService service (privateOptions (name.name, true));
    std::vector<std::unique_ptr<TestMember>> resident;
    for (uint64_t i = 0; i < 4; ++i)
        resident.push_back (std::make_unique<TestMember> (service, testUuid (100 + i)));
    resident[0]->record.capture.prepare (48000.0);

    std::atomic<bool> done { false };
    std::atomic<int> visits { 0 }, blocks { 0 };
    std::thread churn ([&] {
        uint64_t n = 0;
        while (! done.load())
        {
            TestMember visitor (service, testUuid (200 + n++ % 8));
            visits.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
    });
    std::thread audio ([&] {
        std::vector<float> block (256, 0.25f);
        while (! done.load())
        {
            resident[0]->record.capture.pushBlock (block.data(), nullptr, int (block.size()));
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    // The rounds go on until every thread has done its share: six turns of the service, ten
    // visitors and three capture pages (a page is eight blocks at 48 kHz), within the patience.
    std::vector<MergedPeer> view;
    const auto startCycles = service.cycles();
    const auto deadline = std::chrono::steady_clock::now() + lumerand::test::kPatience;
    const auto shareDone = [&] { return service.cycles() >= startCycles + 6 && visits.load() >= 10 && blocks.load() >= 24; };
    for (int round = 0; (! shareDone() || round < 100) && std::chrono::steady_clock::now() < deadline; ++round)
    {
        service.copyPeers (view);
        (void) service.post (testUuid (101), commandWith (uint32_t (round)));
        resident[2]->publish (testUuid (102), {}, uint32_t (round + 1), float (round % 10) / 10.0f);
        {
            std::lock_guard lock (resident[1]->record.mutex);
            resident[1]->record.pendingCommands.clear();
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    done = true;
    churn.join();
    audio.join();
    ASSERT_TRUE (shareDone()) << service.cycles() - startCycles << " turns, " << visits.load() << " visitors, "
                              << blocks.load() << " blocks";

    const auto settled = service.cycles();
    ASSERT_TRUE (waitUntil ([&] { return service.cycles() >= settled + 2; }));
    service.copyPeers (view);
    for (uint64_t i = 0; i < 4; ++i)
        EXPECT_NE (findPeer (view, testUuid (100 + i)), nullptr) << i;
    for (uint64_t i = 0; i < 8; ++i)
        EXPECT_EQ (findPeer (view, testUuid (200 + i)), nullptr) << i;
    EXPECT_EQ (service.memberCount(), 4u);
    std::lock_guard lock (resident[0]->record.mutex);
    EXPECT_GT (resident[0]->record.levelDb, -20.0f);
}
