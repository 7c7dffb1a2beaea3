/*
 * Works out stage facts from hand-written views of a stage's members and checks the result against
 * tables of expected outcomes. Each table row becomes one merged peer, and a helper computes the
 * facts for the peer at a chosen index, so one view can be judged from the side of every member in
 * it. Stages are written as small numbers, turned into ids on the way in and read back as numbers
 * on the way out. Minting a stage id is passed in as a callback, which lets the tests recognise a
 * new id and count how often one was requested. The cases share no mutable state and can run in
 * any order.
 */
#include "stage/StageFacts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumerand;
using peers::MergedPeer;
using peers::PeerState;
using peers::Uuid;
using peers::Verdict;

namespace
{
// Both words depend on n, so different numbers give different ids. Even idOf (0) is not a zero
// uuid, because its second word is then the constant; a test that needs a zero uuid has to assign
// an empty one.
Uuid idOf (uint64_t n)
{
    Uuid u;
    u.words[0] = n;
    u.words[1] = n ^ 0x5555aaaa5555aaaaull;
    return u;
}

/** One member as the facts see it; `stage` 0 means none. */
struct Row
{
    uint64_t uuid;
    // Written unsigned but ordered as a signed number, so 0x80000005 sorts before 100.
    uint32_t pid;
    // The last tie-breaker for age, after creation time and pid; compared as unsigned.
    uint64_t token;
    uint64_t createdMs;
    int stage = 0;
    uint32_t revision = 0;
    // The host is this pid together with the start time below. Rows that leave both at their
    // defaults share one host.
    uint32_t hostPid = 10;
    uint64_t hostStartUs = 777;
    // The rows are filled by position, so a case that sets the verdict has to spell out every
    // field before it.
    Verdict verdict = Verdict::current;
};

std::vector<MergedPeer> viewOf (const std::vector<Row>& rows)
{
    std::vector<MergedPeer> view;
    for (const auto& r : rows)
    {
        MergedPeer p {};
        p.state.uuid = idOf (r.uuid);
        p.state.pid = r.pid;
        p.state.token = r.token;
        p.state.createdMs = r.createdMs;
        // Stage ids start above 1000, which keeps them apart from the small member uuids: stage 2
        // becomes idOf (1002). Stage 0 must become a zero uuid, not idOf (1000), since zero is
        // what marks a member without a stage.
        p.state.stageId = r.stage == 0 ? Uuid {} : idOf (1000 + uint64_t (r.stage));
        p.state.revision = r.revision;
        p.state.hostPid = r.hostPid;
        p.state.hostStartUs = r.hostStartUs;
        p.verdict = r.verdict;
        view.push_back (p);
    }
    return view;
}

// 0xfeed is 65261, far above the 1000-based ids of the stages in the tables, so a minted id can't
// be mistaken for one of them.
const Uuid kMinted = idOf (0xfeed);

// The member's own state is taken from the view, so it is also among the peers being counted. The
// run's stage is left out of the call here; the test of saved stages passes it directly.
stage::StageFacts factsOf (const std::vector<MergedPeer>& view, size_t self, int* mintCalls = nullptr)
{
    auto mint = [&] {
        if (mintCalls != nullptr)
            ++*mintCalls;
        return kMinted;
    };
    return stage::computeStageFacts (view[self].state, view.data(), view.size(), mint);
}

/** The offer a member gets: "-" none, "new" a minted id, else the stage number. */
std::string offerText (const stage::StageFacts& f)
{
    if (! f.hasStageIdOffer)
        return "-";
    if (f.stageIdOffer == kMinted)
        return "new";
    // Reverses the offset from viewOf: a first word of 1008 reads as "8".
    return std::to_string (f.stageIdOffer.words[0] - 1000);
}
} // namespace

TEST (StageFacts, AgeOrdersByCreationThenSignedPidThenToken)
{
    PeerState a {}, b {};
    struct Case { uint64_t createdA; uint32_t pidA; uint64_t tokenA; uint64_t createdB; uint32_t pidB; uint64_t tokenB; bool aOlder; };
    const Case cases[] = {
        { 5, 900, 9, 6, 100, 1, true },                 // creation time first
        { 5, 100, 9, 5, 200, 1, true },                 // then pid
        { 5, 0x80000001u, 9, 5, 100, 1, true },         // pid compared as signed
        { 5, 100, 1, 5, 100, 2, true },                 // then token
        { 5, 100, 0x8000000000000000ull, 5, 100, 2, false }, // token compared as unsigned
        { 5, 100, 2, 5, 100, 2, false },                // a member is not older than itself
    };
    for (const auto& c : cases)
    {
        // All three keys of both sides are set for each case, because a and b are reused and would
        // otherwise carry values over.
        a.createdMs = c.createdA, a.pid = c.pidA, a.token = c.tokenA;
        b.createdMs = c.createdB, b.pid = c.pidB, b.token = c.tokenB;
        EXPECT_EQ (stage::isOlder (a, b), c.aOlder) << c.createdA << "/" << c.pidA << "/" << c.tokenA;
    }
}

TEST (StageFacts, StageIdOffersGoToTheOldestOrComeFromTheOldestWithAStage)
{
    struct Case
    {
        const char* what;
        std::vector<Row> rows;
        // What each row should be offered when it is the member asking, in the order of the rows.
        std::vector<std::string> offers;   // per row
    };
    // In the case with stages 7 and 8, the oldest member of all (created at 5) has no stage, so it
    // can't provide one. Of the two that have a stage, the one created at 20 is older than the one
    // created at 50, so both members without a stage are offered 8. In the case about other hosts,
    // the second row is alone on its host and therefore gets a new id of its own.
    const std::vector<Case> cases = {
        { "same millisecond, nobody has a stage: only the oldest by pid then token gets a new id",
          { { 1, 200, 5, 100 }, { 2, 100, 9, 100 }, { 3, 100, 3, 100 } },
          { "-", "-", "new" } },
        { "a negative pid is the smaller one",
          { { 1, 100, 1, 100 }, { 2, 0x80000005u, 7, 100 } },
          { "-", "new" } },
        { "the earliest creation wins whatever the pid",
          { { 1, 100, 1, 100 }, { 2, 900, 7, 99 } },
          { "-", "new" } },
        { "anyone without a stage takes the stage of the oldest member that has one",
          { { 1, 100, 1, 10 }, { 2, 101, 1, 50, 7 }, { 3, 102, 1, 20, 8 }, { 4, 103, 1, 5 } },
          { "8", "-", "-", "8" } },
        { "members of another host, or of the same pid started at another time, take no part",
          { { 1, 100, 1, 50 },
            { 2, 101, 1, 10, 0, 0, 11 },
            { 3, 102, 1, 11, 9, 0, 10, 778 } },
          { "new", "new", "-" } },
        { "a stale member is not the oldest and offers no stage",
          { { 1, 100, 1, 50 }, { 2, 101, 1, 10, 6, 0, 10, 777, Verdict::stale } },
          { "new", "-" } },
    };
    for (const auto& c : cases)
    {
        const auto view = viewOf (c.rows);
        for (size_t i = 0; i < view.size(); ++i)
        {
            int mintCalls = 0;
            const auto facts = factsOf (view, i, &mintCalls);
            EXPECT_EQ (offerText (facts), c.offers[i]) << c.what << ", row " << i;
            // A new id must be requested exactly once when it is offered and not at all otherwise.
            EXPECT_EQ (mintCalls, c.offers[i] == "new" ? 1 : 0) << c.what << ", row " << i;
        }
    }
}

TEST (StageFacts, MembersOnTheStageCountCompatibleStagesOfTheHostOnly)
{
    const std::vector<Row> rows = {
        { 1, 100, 1, 10, 1, 4 },                                // self, stage 1
        { 2, 101, 1, 11, 1, 9 },                                // same stage
        { 3, 102, 1, 12, 0, 3 },                                // no stage: meets every stage
        { 4, 103, 1, 13, 2, 50 },                               // another stage
        { 5, 104, 1, 14, 1, 70, 11 },                           // another host
        { 6, 105, 1, 15, 1, 80, 10, 777, Verdict::stale },      // not current
    };
    const auto view = viewOf (rows);
    const auto self = factsOf (view, 0);
    // Self, the member on the same stage and the one without a stage make three. Their revisions
    // are 4, 9 and 3, so the highest is 9; the 50, 70 and 80 of the excluded rows must not show
    // up.
    EXPECT_EQ (self.membersOnStage, 3u);
    EXPECT_EQ (self.peersMaxRevision, 9u);
    EXPECT_EQ (self.uuid, idOf (1));

    // The member without a stage meets members of every stage of its host.
    const auto loose = factsOf (view, 2);
    // The four current members of the host count here, including the one on stage 2, whose
    // revision 50 now becomes the highest.
    EXPECT_EQ (loose.membersOnStage, 4u);
    EXPECT_EQ (loose.peersMaxRevision, 50u);

    // A member missing from the view (its claim failed) counts nobody, itself included.
    auto absent = viewOf ({ { 9, 300, 1, 1, 1 }, { 1, 100, 1, 10, 2 } });
    // The view starts one entry late, so the member itself is not in it. The one entry left is on
    // stage 2 while the member is on stage 1, so it doesn't count either.
    EXPECT_EQ (stage::computeStageFacts (absent[0].state, absent.data() + 1, 1, [] { return Uuid {}; }).membersOnStage, 0u);
}

TEST (StageFacts, CandidateIsTheOneOtherStageThatTwoMembersShare)
{
    struct Case
    {
        const char* what;
        std::vector<Row> rows;   // row 0 is the member
        int candidate;           // stage number, 0 none
    };
    // A candidate needs the member to be alone on its stage and exactly one other stage to hold
    // two members. The last two crowded cases differ by one row: stages 2 to 9 are eight others
    // and the pair on 2 is found, while adding stage 10 makes nine and the answer becomes none,
    // although the pair is still there.
    const std::vector<Case> cases = {
        { "alone on A, two share B, one on C",
          { { 1, 100, 1, 1, 1 }, { 2, 101, 1, 2, 2 }, { 3, 102, 1, 3, 2 }, { 4, 103, 1, 4, 3 } }, 2 },
        { "two further stages of two members each",
          { { 1, 100, 1, 1, 1 }, { 2, 101, 1, 2, 2 }, { 3, 102, 1, 3, 2 }, { 4, 103, 1, 4, 3 },
            { 5, 104, 1, 5, 4 }, { 6, 105, 1, 6, 4 }, { 7, 106, 1, 7, 5 }, { 8, 107, 1, 8, 5 } }, 0 },
        { "not alone: another member shares A",
          { { 1, 100, 1, 1, 1 }, { 9, 108, 1, 9, 1 }, { 2, 101, 1, 2, 2 }, { 3, 102, 1, 3, 2 } }, 0 },
        { "not alone: a member without a stage counts on A",
          { { 1, 100, 1, 1, 1 }, { 9, 108, 1, 9, 0 }, { 2, 101, 1, 2, 2 }, { 3, 102, 1, 3, 2 } }, 0 },
        { "the pair on B belongs to another host",
          { { 1, 100, 1, 1, 1 }, { 2, 101, 1, 2, 2, 0, 11 }, { 3, 102, 1, 3, 2, 0, 11 } }, 0 },
        { "one of the pair is stale",
          { { 1, 100, 1, 1, 1 }, { 2, 101, 1, 2, 2 }, { 3, 102, 1, 3, 2, 0, 10, 777, Verdict::stale } }, 0 },
        { "eight other stages are still counted",
          { { 1, 100, 1, 1, 1 }, { 2, 101, 1, 2, 2 }, { 3, 102, 1, 3, 2 }, { 4, 103, 1, 4, 3 }, { 5, 104, 1, 5, 4 },
            { 6, 105, 1, 6, 5 }, { 7, 106, 1, 7, 6 }, { 8, 107, 1, 8, 7 }, { 9, 108, 1, 9, 8 }, { 10, 109, 1, 10, 9 } }, 2 },
        { "a ninth other stage overflows the count",
          { { 1, 100, 1, 1, 1 }, { 2, 101, 1, 2, 2 }, { 3, 102, 1, 3, 2 }, { 4, 103, 1, 4, 3 }, { 5, 104, 1, 5, 4 },
            { 6, 105, 1, 6, 5 }, { 7, 106, 1, 7, 6 }, { 8, 107, 1, 8, 7 }, { 9, 108, 1, 9, 8 }, { 10, 109, 1, 10, 9 },
            { 11, 110, 1, 11, 10 } }, 0 },
        { "a member without a stage never gets a candidate",
          { { 1, 100, 1, 1, 0 }, { 2, 101, 1, 2, 2 }, { 3, 102, 1, 3, 2 } }, 0 },
    };
    for (const auto& c : cases)
    {
        const auto facts = factsOf (viewOf (c.rows), 0);
        EXPECT_EQ (facts.hasCandidate, c.candidate != 0) << c.what;
        if (c.candidate != 0 && facts.hasCandidate)
        {
            // Compared only when a candidate exists, so a wrong flag is reported once, by the
            // check above.
            EXPECT_EQ (facts.candidateStageId, idOf (1000 + uint64_t (c.candidate))) << c.what;
        }
    }
}

TEST (StageFacts, TheLaterHolderOfAUuidIsTheCopy)
{
    struct Case
    {
        const char* what;
        std::vector<Row> rows;
        std::vector<bool> copies;
    };
    // The copy is decided by age and not by position in the view: in the pid and token cases it is
    // the first row. Unlike the stage offers, an older holder counts here even when it is stale or
    // on another host.
    const std::vector<Case> cases = {
        { "later creation", { { 5, 100, 1, 10 }, { 5, 101, 2, 20 } }, { false, true } },
        { "same millisecond: higher pid", { { 5, 101, 1, 10 }, { 5, 100, 2, 10 } }, { true, false } },
        { "same pid: higher token", { { 5, 100, 9, 10 }, { 5, 100, 2, 10 } }, { true, false } },
        { "the older holder is on another host", { { 5, 100, 1, 10, 0, 0, 11 }, { 5, 101, 2, 20 } }, { false, true } },
        { "the older holder is stale", { { 5, 100, 1, 10, 0, 0, 10, 777, Verdict::stale }, { 5, 101, 2, 20 } }, { false, true } },
        { "different uuids", { { 5, 100, 1, 10 }, { 6, 101, 2, 20 } }, { false, false } },
        { "zero uuids name nothing", { { 0, 100, 1, 10 }, { 0, 101, 2, 20 } }, { false, false } },
    };
    for (const auto& c : cases)
    {
        auto rows = c.rows;
        auto view = viewOf (rows);
        for (size_t i = 0; i < view.size(); ++i)
            if (rows[i].uuid == 0)
                view[i].state.uuid = {};
        for (size_t i = 0; i < view.size(); ++i)
            EXPECT_EQ (factsOf (view, i).cloneDetected, c.copies[i]) << c.what << ", row " << i;
    }
}

TEST (StageFacts, FreshStageIdsAreRandomVersionFourUuids)
{
    const auto a = stage::randomStageId();
    const auto b = stage::randomStageId();
    EXPECT_NE (a, b);
    for (const auto& id : { a, b })
    {
        uint8_t bytes[16];
        id.toBytes (bytes);
        // In a version 4 uuid the high half of byte 6 is 4, and the top two bits of byte 8 are
        // binary 10. The remaining bits are random.
        EXPECT_EQ (bytes[6] & 0xF0, 0x40);
        EXPECT_EQ (bytes[8] & 0xC0, 0x80);
    }
}

// Tracks on the stage minted in this run (new ones, ones whose saved state was refused, ones saved
// before they had a stage id) join the stage their host's restored tracks brought back.
TEST (StageFacts, TracksOnThisRunsStageJoinTheSavedStageOfTheirHost)
{
    // Must differ from the saved stages 2 and 3 used in the cases.
    constexpr int run = 7;   // the stage number this run mints
    struct Case
    {
        const char* what;
        std::vector<Row> rows;   // row 0 is the member
        int saved;               // stage number offered, 0 none
    };
    // Sizes decide. Four restored tracks draw over the two on this run's stage, and one restored
    // track is enough for a member that is alone, but not when two are here. Between saved stages,
    // three members beat two, and two against two gives no offer. Stale members and those of other
    // hosts add nothing to a size.
    const std::vector<Case> cases = {
        { "two on this run's stage, four restored on one saved stage",
          { { 1, 100, 1, 1, run }, { 2, 101, 1, 2, run }, { 3, 102, 1, 3, 2 }, { 4, 103, 1, 4, 2 },
            { 5, 104, 1, 5, 2 }, { 6, 105, 1, 6, 2 } }, 2 },
        { "alone on this run's stage beside one restored track",
          { { 1, 100, 1, 1, run }, { 2, 101, 1, 2, 2 } }, 2 },
        { "two here and one restored track alone: it comes over instead",
          { { 1, 100, 1, 1, run }, { 2, 101, 1, 2, run }, { 3, 102, 1, 3, 2 } }, 0 },
        { "the largest of two saved stages",
          { { 1, 100, 1, 1, run }, { 2, 101, 1, 2, 2 }, { 3, 102, 1, 3, 2 }, { 4, 103, 1, 4, 2 },
            { 5, 104, 1, 5, 3 }, { 6, 105, 1, 6, 3 } }, 2 },
        { "two saved stages of one size: no choice",
          { { 1, 100, 1, 1, run }, { 2, 101, 1, 2, 2 }, { 3, 102, 1, 3, 2 }, { 4, 103, 1, 4, 3 }, { 5, 104, 1, 5, 3 } }, 0 },
        { "a member on a saved stage stays",
          { { 1, 100, 1, 1, 3 }, { 2, 101, 1, 2, 2 }, { 3, 102, 1, 3, 2 } }, 0 },
        { "nobody brought a stage back",
          { { 1, 100, 1, 1, run }, { 2, 101, 1, 2, run }, { 3, 102, 1, 3, 0 } }, 0 },
        { "the restored tracks belong to another host",
          { { 1, 100, 1, 1, run }, { 2, 101, 1, 2, 2, 0, 11 }, { 3, 102, 1, 3, 2, 0, 11 } }, 0 },
        { "one of the restored pair is stale",
          { { 1, 100, 1, 1, run }, { 2, 101, 1, 2, run }, { 3, 102, 1, 3, 2 }, { 4, 103, 1, 4, 2, 0, 10, 777, Verdict::stale } }, 0 },
    };
    const auto runStage = idOf (1000 + run);
    for (const auto& c : cases)
    {
        const auto view = viewOf (c.rows);
        const auto facts = stage::computeStageFacts (view[0].state, view.data(), view.size(), [] { return kMinted; }, runStage);
        EXPECT_EQ (facts.hasSavedStage, c.saved != 0) << c.what;
        if (c.saved != 0 && facts.hasSavedStage)
        {
            EXPECT_EQ (facts.savedStageId, idOf (1000 + uint64_t (c.saved))) << c.what;
        }
        // The facts still report the stage the member is on now; a saved stage is only an offer
        // beside it.
        EXPECT_EQ (facts.stageId, view[0].state.stageId) << c.what;
        // Without knowing this run's stage, nothing is offered.
        EXPECT_FALSE (factsOf (view, 0).hasSavedStage) << c.what;
    }
}
