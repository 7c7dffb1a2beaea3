// The stage model against real members on a real in-process stage service (driven turn by turn),
// with an injected post function where a test needs the tables to answer in a particular way.

#include "stage/StageModel.h"
#include "stage/StageService.h"
#include "tests/stage/ModelStage.h"
#include "tests/stage/FakeTrack.h"
#include "tests/stage/ScriptedStage.h"
#include "tests/stage/StageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

using namespace lumerand;
using lumerand::stage::Source;
using lumerand::stage::StageModel;
using lumerand::stage::test::FakeTrack;
using lumerand::stage::test::PrivateSegmentName;
using lumerand::stage::test::ModelStage;
using lumerand::stage::test::ScriptedPost;

namespace
{
// Builds a track that is equally loud in every band. Its overall level of -20 is high enough for
// collisions to count it, where one at -70 is passed over.
Source sourceAt (uint64_t n, float x, float z, float bandDb)
{
    Source s;
    s.uuid = stage::test::testUuid (n);
    s.x = x;
    s.z = z;
    s.level = -20.0f;
    s.bands.fill (bandDb);
    return s;
}
} // namespace

// ---- records and tables ----------------------------------------------------------------------

TEST (StageModelRecords, FromStateReadsTheStateAndBoundsItsTexts)
{
    // Starting from zeros matters: a flag or number that fromState takes from the wrong field
    // shows up as 0 or false in the checks below.
    peers::PeerState st {};
    st.version = 2;
    st.uuid = stage::test::testUuid (7);
    st.token = 99;
    st.pid = 1234;
    std::memset (st.name, 'n', sizeof st.name); // no terminator: the reader stops at the field's end
    std::strcpy (st.groupName, "Drums");
    st.role = 2;
    // Bits 0, 5, 6 and 8 together give the four flags expected true below. Bits 7 and 10 stay
    // clear here, so monitor and stereo must read false, and the second record sets just those
    // two.
    st.flags = (1u << 5) | (1u << 6) | (1u << 8) | (1u << 0);
    st.colour = 0xff102030;
    st.group = 77;
    st.x = -0.5f;
    st.z = 0.7f;
    st.width = 40.0f;
    st.aim = 10.0f;
    st.erTrim = -3.0f;
    st.tailTrim = -6.0f;
    st.air = 150.0f;
    st.levelDb = -18.0f;
    st.bandDb[39] = -12.0f;
    st.room = 3.0f;
    st.output = 4.5f;
    st.revision = 12;
    st.createdMs = 555;

    // The conversion leaves isSelf false, since a record alone does not say whether it belongs to
    // the reader's own member.
    const auto s = stage::fromState (st);
    EXPECT_EQ (s.uuid, st.uuid);
    EXPECT_EQ (s.token, 99u);
    EXPECT_EQ (s.pid, 1234);
    EXPECT_FALSE (s.isSelf);
    EXPECT_EQ (s.name, juce::String::repeatedString ("n", 32));
    EXPECT_EQ (s.groupName, "Drums");
    EXPECT_EQ (s.role, "kick");
    EXPECT_TRUE (s.roleConfirmed && s.bypass && s.standalone && s.mintedOwnUuid);
    EXPECT_FALSE (s.monitor);
    EXPECT_FALSE (s.stereo);
    EXPECT_EQ (s.colour, 0xff102030u);
    EXPECT_EQ (s.group, 77u);
    EXPECT_EQ (s.width, 40.0f);
    EXPECT_EQ (s.tailTrim, -6.0f);
    EXPECT_EQ (s.air, 150.0f);
    EXPECT_EQ (s.level, -18.0f);
    EXPECT_EQ (s.bands[39], -12.0f);
    EXPECT_EQ (s.room, 3.0f);
    EXPECT_EQ (s.output, 4.5f);
    EXPECT_EQ (s.revision, 12u);
    EXPECT_EQ (s.createdMs, 555u);

    // Records of the first version carry no air; a role byte outside the table reads as "other".
    st.version = 1;
    st.role = 200;
    // This replaces the earlier flags instead of adding to them. The shifts bind tighter than the
    // bitwise or, so bits 7 and 10 are set.
    st.flags = 1u << 10 | 1u << 7;
    const auto old = stage::fromState (st);
    // The record still holds 150 from above, so 100 can only come from the version check.
    EXPECT_EQ (old.air, 100.0f);
    EXPECT_EQ (old.role, "other");
    EXPECT_TRUE (old.stereo && old.monitor);
}

// Lookups are case-sensitive and signal a miss differently: publishedIndex gives -1, while
// rolePriority gives kRoleCount, one past the rank of "other", so an unknown role ranks behind
// every known one.
TEST (StageModelRecords, LookupTablesCompareExactly)
{
    // The id "x" is a real parameter but not a published one, so it misses just as a misspelt id
    // does.
    const std::vector<std::pair<const char*, int>> published { { "room", 0 }, { "array", 5 }, { "levelLock", 6 },
                                                               { "output", 7 }, { "Room", -1 }, { "x", -1 }, { "", -1 } };
    for (const auto& [id, index] : published)
        EXPECT_EQ (stage::publishedIndex (id), index) << id;

    const std::vector<std::pair<const char*, int>> roles { { "vocal", 0 }, { "808", 3 }, { "overheads", 13 },
                                                           { "other", peers::kRoleCount - 1 }, { "Vocal", peers::kRoleCount },
                                                           { "", peers::kRoleCount } };
    for (const auto& [role, rank] : roles)
        EXPECT_EQ (stage::rolePriority (role), rank) << role;
}

// Guards the pairing of the two functions: an id added to one but not the other would read back as
// 0 or the old value. Each id gets its own number, 1 for x up to 15 for output.
TEST (StageModelRecords, ValueOfAndSetLocalCoverTheSameFields)
{
    Source s;
    int n = 1;
    for (const char* id : { "x", "z", "width", "aim", "erTrim", "tailTrim", "air", "room", "size", "bright", "amount",
                            "seat", "array", "levelLock", "output" })
    {
        StageModel::setLocal (s, id, float (n));
        EXPECT_EQ (StageModel::valueOf (s, id), float (n)) << id;
        ++n;
    }
    // Reading x again after the fourteen later writes shows that none of them landed in its field.
    EXPECT_EQ (s.x, 1.0f);
    EXPECT_EQ (s.output, 15.0f);

    // Ids that neither function handles are ignored on writing and read as 0. That includes
    // "level", which is a field of Source but not one that can be set by id.
    const Source before = s;
    for (const char* id : { "bypass", "monitor", "X", "level" })
    {
        StageModel::setLocal (s, id, 42.0f);
        EXPECT_EQ (StageModel::valueOf (s, id), 0.0f) << id;
    }
    // Compares x and the three floats' worth of memory after it byte by byte, so the check follows
    // the order in which Source declares its fields.
    EXPECT_EQ (std::memcmp (&s.x, &before.x, sizeof (float) * 4), 0);
    EXPECT_EQ (s.level, before.level);
}

TEST (StageModelRecords, CommandsCarryOnlyOpcodeKeyAndNormalisedValue)
{
    // Width runs from 0 to 100, so 25 is carried as 0.25. The command names no target, because
    // send takes the target as a separate argument.
    const auto c = StageModel::paramCommand ("width", 25.0f);
    EXPECT_EQ (c.opcode, peers::CommandOp::setParam);
    EXPECT_EQ (c.key, params::stageKey ("width"));
    EXPECT_FLOAT_EQ (c.value, 0.25f);
    EXPECT_TRUE (c.targetUuid.isZero());
    // Or-ing the four fields gives 0 only if each of them is 0.
    EXPECT_EQ (c.senderToken | c.targetToken | c.senderPid | c.checksum, 0u);

    // Values are clamped before they are carried: 5 lies past the top of x and becomes 1. An id
    // that is no parameter gives 0.
    EXPECT_EQ (StageModel::paramCommand ("x", 5.0f).value, 1.0f);
    EXPECT_EQ (StageModel::paramCommand ("nothing", 5.0f).value, 0.0f);
    const auto g = StageModel::gestureCommand ("z", false);
    EXPECT_EQ (g.opcode, peers::CommandOp::endGesture);
    EXPECT_EQ (g.key, params::stageKey ("z"));
    EXPECT_EQ (g.value, 0.0f);
}

// ---- masking ---------------------------------------------------------------------------------

TEST (StageModelMasking, IdenticalLoudTracksAtOnePlaceScoreOne)
{
    EXPECT_FLOAT_EQ (StageModel::pairScore (sourceAt (1, 0.2f, 0.5f, -30.0f), sourceAt (2, 0.2f, 0.5f, -30.0f)), 1.0f);
    // Silent bands count for nothing; a band loud in one track only counts but adds no weight.
    auto a = sourceAt (1, 0.0f, 0.5f, -80.0f), b = sourceAt (2, 0.0f, 0.5f, -80.0f);
    // With no audible band there is nothing to average, and the score must be a plain 0; a NaN
    // from dividing by zero would fail this comparison.
    EXPECT_EQ (StageModel::pairScore (a, b), 0.0f);
    a.bands[3] = b.bands[3] = -35.0f;
    a.bands[4] = -20.0f;
    // Two bands count, 3 and 4, but only band 3 is loud in both tracks, so the score is 1 / 2 at
    // full proximity.
    EXPECT_FLOAT_EQ (StageModel::pairScore (a, b), 0.5f);
    // Depth counts one and a half times; stereo width is allowed for across.
    auto far = sourceAt (2, 0.0f, 0.7f, -30.0f);
    // The tracks are 0.2 apart in depth, which counts as 0.2 * 1.5 = 0.3. Squared that is 0.09,
    // and over 0.09 it gives exp(-1), about 0.37.
    EXPECT_NEAR (StageModel::pairScore (sourceAt (1, 0.0f, 0.5f, -30.0f), far), std::exp (-0.09f / 0.09f), 1e-6);
    auto wide1 = sourceAt (1, -0.5f, 0.5f, -30.0f), wide2 = sourceAt (2, 0.5f, 0.5f, -30.0f);
    wide1.width = wide2.width = 100.0f;
    // The centres are 1.0 apart, but each stereo track at width 100 takes 0.5 off the distance, so
    // nothing remains and proximity is 1.
    EXPECT_FLOAT_EQ (StageModel::pairScore (wide1, wide2), 1.0f);
    wide1.stereo = false;
    // A mono track gets no allowance whatever its width says. Only the other track's 0.5 comes
    // off, leaving 0.5, and 0.5 squared is the 0.25 here.
    EXPECT_NEAR (StageModel::pairScore (wide1, wide2), std::exp (-0.25f / 0.09f), 1e-6);
}

TEST_F (ModelStage, CollisionsPassOverInactiveTracksAndRankThePairs)
{
    StageModel model (a);
    // Filling the list by hand lets collisions run on exact values. It works on model.sources as
    // it stands, so no refresh may come between here and the call.
    model.sources = { sourceAt (1, 0.0f, 0.5f, -30.0f), sourceAt (2, 0.0f, 0.5f, -30.0f), sourceAt (3, 0.1f, 0.5f, -30.0f),
                      sourceAt (4, 0.0f, 0.5f, -30.0f), sourceAt (5, 0.0f, 0.5f, -30.0f), sourceAt (6, 0.0f, 0.5f, -30.0f) };
    model.sources[3].bypass = true;
    model.sources[4].monitor = true;
    model.sources[5].level = -70.0f;
    model.sources[2].bands[7] = -20.0f; // louder and further apart from the others in band 7

    const auto found = model.collisions (0.25f);
    // Bypass, monitor and a level of -70 each take one track out. The three left form three pairs,
    // where all six would have formed fifteen.
    ASSERT_EQ (found.size(), 3u);
    EXPECT_EQ (found[0].a, model.sources[0].uuid);
    EXPECT_EQ (found[0].b, model.sources[1].uuid);
    EXPECT_FLOAT_EQ (found[0].score, 1.0f);
    // Every band ties in this pair, and the first one wins.
    EXPECT_EQ (found[0].peakBand, 0);
    for (size_t i = 1; i < found.size(); ++i)
    {
        EXPECT_LE (found[i].score, found[i - 1].score);
        EXPECT_EQ (found[i].b, model.sources[2].uuid);
        EXPECT_FLOAT_EQ (found[i].score, found[i].bandScore * found[i].proximity);
        // In band 7 the third track is 10 dB louder than its partner, so that band overlaps less
        // than the equal ones and cannot be the peak.
        EXPECT_NE (found[i].peakBand, 7);
    }
    // Identical tracks at one place score 1, the top of the scale, so a threshold just above it
    // lets no pair through.
    EXPECT_TRUE (model.collisions (1.01f).empty());
}

// ---- the source list -------------------------------------------------------------------------

TEST_F (ModelStage, RefreshListsTheStageInCreationOrderWithTheOwnTrackFromItsOwnCopy)
{
    // A member on another stage is left out; one without a stage id belongs to every stage.
    const peers::Uuid ownStage = stage::test::testUuid (100);
    {
        // The inner block releases the lock before refreshState is called, so that call cannot
        // meet a lock this thread still holds.
        std::lock_guard lock (trackA.lock);
        trackA.document.stageId = juce::Uuid (reinterpret_cast<const uint8_t*> (ownStage.words));
    }
    a.refreshState();
    stage::test::TestMember elsewhere (service, stage::test::testUuid (50), stage::test::testUuid (101));
    stage::test::TestMember anywhere (service, stage::test::testUuid (51));
    service.turn();

    // The own copy is fresher than the table: a value written now shows at once.
    trackA.setRaw ("width", 33.0f);
    // No service turn follows, so the shared table still has the earlier width and 33 can only
    // come from the member's own copy.
    a.refreshState();
    StageModel model (a);
    // Four members exist. The one on stage 101 is left out, which leaves a, b and the one without
    // a stage id.
    ASSERT_EQ (model.sources.size(), 3u);
    // Equal times are allowed, because members made back to back can share a millisecond.
    for (size_t i = 1; i < model.sources.size(); ++i)
        EXPECT_LE (model.sources[i - 1].createdMs, model.sources[i].createdMs);
    int selves = 0;
    for (const auto& s : model.sources)
    {
        EXPECT_NE (s.uuid, stage::test::testUuid (50));
        if (s.isSelf)
        {
            ++selves;
            EXPECT_EQ (s.uuid, uuidOf (a));
            EXPECT_EQ (s.width, 33.0f);
        }
    }
    EXPECT_EQ (selves, 1);
}

TEST (StageModelAlone, AMemberNotYetOnTheTablesStillListsItself)
{
    PrivateSegmentName name;
    // Order of declaration matters in this test: locals are destroyed in reverse, so the model and
    // the member go before the track and the service they were built on.
    stage::StageService service (stage::test::privateOptions (name.name, false));
    FakeTrack track;
    stage::StageMember member (track, false, service);
    StageModel model (member); // no turn yet: the merged view is empty
    ASSERT_EQ (model.sources.size(), 1u);
    EXPECT_TRUE (model.sources[0].isSelf);
}

// ---- delivery --------------------------------------------------------------------------------

TEST_F (ModelStage, OwnTrackCommandsAreAppliedBeforeSendReturnsWithoutTheTables)
{
    ScriptedPost route;
    // The injected function takes the place of the real post, so route.posted shows exactly what
    // the model tried to send to other tracks.
    StageModel model (a, route.function());
    model.send (uuidOf (a), StageModel::paramCommand ("x", 0.5f));
    EXPECT_FLOAT_EQ (trackA.raw ("x"), 0.5f);
    model.setParamOf (uuidOf (a), "erTrim", -6.0f, "Change erTrim");
    EXPECT_FLOAT_EQ (trackA.raw ("erTrim"), -6.0f);
    // Neither the bare command nor the recorded edit went through the post function: the own track
    // is always reached directly, even when the tables would refuse.
    EXPECT_TRUE (route.posted.empty());
}

TEST_F (ModelStage, PostResultsOtherThanAFullInboxDropTheCommand)
{
    // Only a full inbox (or a post that gave up) keeps a command; every other answer drops it.
    ScriptedPost route;
    StageModel scripted (a, route.function());
    for (auto r : { peers::PostResult::delivered, peers::PostResult::notFound, peers::PostResult::gone, peers::PostResult::raced })
    {
        // The result is captured by value because route.answer keeps the lambda after this pass of
        // the loop has ended.
        route.answer = [r] (const auto&) { return r; };
        scripted.send (stage::test::testUuid (9), StageModel::gestureCommand ("x", true));
        EXPECT_TRUE (scripted.retryQueue.empty()) << int (r);
    }
    route.answer = [] (const auto&) { return peers::PostResult::gaveUp; };
    scripted.send (stage::test::testUuid (9), StageModel::gestureCommand ("x", true));
    EXPECT_EQ (scripted.retryQueue.size(), 1u);
}

TEST_F (ModelStage, TheRetryQueueHoldsAtMost1024Commands)
{
    ScriptedPost route;
    route.answer = [] (const auto&) { return peers::PostResult::full; };
    StageModel model (a, route.function());
    // One command more than the queue holds, spread over three targets, shows that the limit
    // applies to the queue as a whole and not to each target.
    for (uint32_t i = 0; i < 1025; ++i)
    {
        auto c = StageModel::gestureCommand ("x", true);
        c.key = i; // tell them apart
        model.send (stage::test::testUuid (1 + i % 3), c);
    }
    ASSERT_EQ (model.retryQueue.size(), 1024u);
    // Keys run from 0 to 1024, and the last one kept is 1023: a full queue refuses the newcomer
    // and keeps the older commands in order. The undo history does the opposite and drops its
    // oldest step.
    EXPECT_EQ (model.retryQueue.back().command.key, 1023u);
}

// ---- history ---------------------------------------------------------------------------------

TEST_F (ModelStage, HistoryKeepsTheNewestHundredStepsAndCommitClearsRedo)
{
    StageModel model (a);
    const auto own = uuidOf (a);
    // Every step within the range: a value past the maximum would hold what the last one did.
    for (int i = 1; i <= 101; ++i)
        model.setParamOf (own, "width", 0.5f * float (i), "step " + juce::String (i));
    // The widths run from 0.5 to 50.5 in 101 steps, and the first step is pushed out by the last.
    ASSERT_EQ (model.undoStack.size(), 100u);
    EXPECT_EQ (model.undoStack.front().label, "step 2");
    EXPECT_EQ (model.undoStack.back().label, "step 101");

    model.undo();
    model.undo();
    // Undoing step 101 restores 50.0 and undoing step 100 restores 49.5. The redo then applies
    // step 100 again.
    EXPECT_FLOAT_EQ (trackA.raw ("width"), 49.5f);
    EXPECT_EQ (model.redoStack.size(), 2u);
    model.redo();
    EXPECT_FLOAT_EQ (trackA.raw ("width"), 50.0f);
    // Undo and redo only move steps between the stacks, here 99 and 1, so the sum stays the same.
    EXPECT_EQ (model.undoStack.size() + model.redoStack.size(), 100u);
    model.commit ({ "empty", {}, {} }); // a step without commands is recorded as well
    EXPECT_TRUE (model.redoStack.empty());
    // The 99 steps left after the redo and the empty one just committed make 100 again.
    EXPECT_EQ (model.undoStack.size(), 100u);
    EXPECT_EQ (model.undoStack.back().label, "empty");

    model.redoStack.clear();
    model.undoStack.clear();
    // With both stacks empty, undo and redo must return without touching either.
    model.undo();
    model.redo();
    EXPECT_TRUE (model.undoStack.empty() && model.redoStack.empty());
}

TEST_F (ModelStage, SetParamOfTheValueATrackHoldsDoesNothing)
{
    ScriptedPost route;
    StageModel model (a, route.function());
    const auto other = uuidOf (b);
    // Setting the value already held, or naming an unlisted track, must neither post a command nor
    // leave an undo step that would change nothing.
    model.setParamOf (other, "width", 100.0f, "Width");   // the default
    model.setParamOf (stage::test::testUuid (77), "width", 3.0f, "Width"); // no such track
    EXPECT_TRUE (route.posted.empty());
    EXPECT_TRUE (model.undoStack.empty());

    model.setParamOf (other, "width", 30.0f, "Width");
    ASSERT_EQ (route.posted.size(), 1u);
    EXPECT_FLOAT_EQ (route.posted[0].command.value, 0.3f);
    ASSERT_EQ (model.undoStack.size(), 1u);
    // The backward command carries the old value, 100, which normalises to 1.0.
    EXPECT_FLOAT_EQ (model.undoStack[0].backward[0].command.value, 1.0f);
    const auto copy = std::find_if (model.sources.begin(), model.sources.end(), [&] (const Source& s) { return s.uuid == other; });
    ASSERT_NE (copy, model.sources.end());
    // The model updates its own copy along with the edit, without waiting for a refresh.
    EXPECT_EQ (copy->width, 30.0f);
}

TEST_F (ModelStage, AKnobEditRecordsAStepOnlyWhenItsValueMoved)
{
    ScriptedPost route;
    StageModel model (a, route.function());
    const auto other = uuidOf (b);
    // Does by hand what opening a knob edit takes: close the previous edit, note the value before
    // and after, then begin the gesture. The order matters, as endEdit after the assignment would
    // close the new edit.
    const auto open = [&] {
        model.endEdit();
        model.knobEdit = { other, "erTrim", 0.0f, 0.0f, true };
        model.send (other, StageModel::gestureCommand ("erTrim", true));
    };

    open();
    model.knobEdit.after = -4.0f;
    // Only the values before and after are compared when the edit ends, so the trip to -4 leaves
    // no trace.
    model.knobEdit.after = 0.0f; // back where it began
    model.endEdit();
    // The gesture's begin and end are both sent even though no step is recorded; without the end,
    // the other track would be left with an open gesture.
    ASSERT_EQ (route.posted.size(), 2u);
    EXPECT_EQ (route.posted.back().command.opcode, peers::CommandOp::endGesture);
    EXPECT_TRUE (model.undoStack.empty());
    EXPECT_FALSE (model.knobEdit.open);
    EXPECT_TRUE (model.knobEdit.id.isEmpty());

    open();
    model.knobEdit.after = -4.0f;
    // Forgets the gesture's begin, so the next count covers endEdit alone.
    route.posted.clear();
    model.endEdit();
    EXPECT_EQ (route.posted.size(), 1u); // the gesture end only: the value is there already
    ASSERT_EQ (model.undoStack.size(), 1u);
    EXPECT_EQ (model.undoStack[0].label, "Change erTrim");
    // The range of erTrim is 36 wide and starts at -30, so -4 becomes (-4 + 30) / 36.
    EXPECT_FLOAT_EQ (model.undoStack[0].forward[0].command.value, 26.0f / 36.0f);

    model.endEdit(); // closed: nothing
    EXPECT_EQ (route.posted.size(), 1u);
}

TEST_F (ModelStage, StageWideEdits)
{
    ScriptedPost route;
    StageModel model (a, route.function());
    deliver();
    model.refresh();
    ASSERT_EQ (model.sources.size(), 2u);

    // Only the six stage-wide ids; levelLock and output are per track.
    model.setGlobal ("levelLock", 1.0f);
    model.setGlobal ("output", 3.0f);
    EXPECT_TRUE (model.undoStack.empty());
    EXPECT_TRUE (route.posted.empty());

    model.setGlobal ("size", 120.0f);
    ASSERT_EQ (model.undoStack.size(), 1u);
    EXPECT_EQ (model.undoStack[0].label, "Room Size");
    // A stage-wide edit is one undo step with one command for each listed track, so a single undo
    // takes back the whole change.
    EXPECT_EQ (model.undoStack[0].forward.size(), 2u);
    EXPECT_FLOAT_EQ (trackA.raw ("size"), 120.0f);
    EXPECT_EQ (route.posted.size(), 1u); // B through the tables, A directly
    for (const auto& s : model.sources)
        EXPECT_EQ (s.size, 120.0f);

    // A seat drag that comes back to where it began records nothing.
    route.posted.clear();
    model.beginGlobalEdit ("seat");
    ASSERT_TRUE (model.globalEdit.active);
    // The index is the id's place among the published ones, where room is 0 and array is 5.
    EXPECT_EQ (model.globalEdit.index, 4);
    model.globalEditTo (60.0f);
    model.globalEditTo (60.0f); // unchanged: nothing sent
    model.globalEditTo (30.0f);
    model.endGlobalEdit();
    EXPECT_EQ (model.undoStack.size(), 1u);
    EXPECT_EQ (route.posted.size(), 4u); // begin, 60, 30, end to B
    // An index of -1 means that no stage-wide edit is open.
    EXPECT_EQ (model.globalEdit.index, -1);

    model.beginGlobalEdit ("seat");
    model.globalEditTo (55.0f);
    model.beginGlobalEdit ("amount"); // closes the seat drag first
    // The seat went from 30 to 55, so closing it records a step. The amount edit that follows ends
    // where it began and adds none.
    EXPECT_EQ (model.undoStack.size(), 2u);
    EXPECT_EQ (model.undoStack.back().label, "Listener Seat");
    model.endGlobalEdit();
    EXPECT_EQ (model.undoStack.size(), 2u);
    model.beginGlobalEdit ("output");
    EXPECT_FALSE (model.globalEdit.active);
}

TEST_F (ModelStage, ResyncTakesTheOlderOfTheNewestRevisions)
{
    ScriptedPost route;
    StageModel model (a, route.function());
    // None of these is the member's own track, so every command goes through the scripted post and
    // can be counted.
    model.sources = { sourceAt (1, 0, 0, -30), sourceAt (2, 0, 0, -30), sourceAt (3, 0, 0, -30) };
    model.sources[0].revision = 4;
    model.sources[1].revision = 9;
    model.sources[1].createdMs = 300;
    model.sources[2].revision = 9;
    // Two tracks share the newest revision, 9. The one created at 200 wins over the one at 300, so
    // the third track is the source.
    model.sources[2].createdMs = 200;
    model.sources[2].room = 4.0f;
    model.sources[2].size = 130.0f;
    model.sources[2].levelLock = 1.0f;

    model.resync();
    ASSERT_EQ (model.undoStack.size(), 1u);
    EXPECT_EQ (model.undoStack[0].label, "Resync the room");
    // Two targets times six stage-wide ids. Only room and size differ, yet all six are sent to
    // each target.
    ASSERT_EQ (route.posted.size(), 12u);
    std::map<uint64_t, int> perTarget;
    for (const auto& t : route.posted)
    {
        ++perTarget[t.target.words[1]];
        EXPECT_NE (t.target, model.sources[2].uuid);
    }
    EXPECT_EQ (perTarget[1], 6);
    EXPECT_EQ (perTarget[2], 6);
    EXPECT_EQ (model.sources[0].room, 4.0f);
    EXPECT_EQ (model.sources[1].size, 130.0f);
    // The source has levelLock at 1, but that is a per-track setting and is not copied.
    EXPECT_EQ (model.sources[0].levelLock, 0.0f);

    model.sources.resize (1);
    route.posted.clear();
    model.resync(); // alone: committed, nothing to send
    EXPECT_EQ (model.undoStack.size(), 2u);
    EXPECT_TRUE (route.posted.empty());
    // With one track left a step is still committed, though it holds no commands. With no track at
    // all there is no source to take values from, and nothing is recorded.
    model.sources.clear();
    model.resync();
    EXPECT_EQ (model.undoStack.size(), 2u);
}

TEST (StageModelLink, SeesAndReachesTheStageItsMemberIsOn)
{
    // Members on a stage of the test's own: their model must list and command that stage's
    // tracks, not whatever the process's stage service holds.
    stage::test::ScriptedStage scripted;
    FakeTrack trackA, trackB;
    stage::StageMember a { trackA, false, scripted };
    stage::StageMember b { trackB, false, scripted };
    for (auto* m : { &a, &b })
    {
        // With the timer stopped and both pending flags cleared, the members do nothing by
        // themselves, so the values checked below change only through this test's edit.
        m->stopTimer();
        m->autoPlacePending = false;
        m->globalsPending = false;
    }
    scripted.tick();

    StageModel model (a);
    ASSERT_EQ (model.sources.size(), 2u);
    const auto other = std::find_if (model.sources.begin(), model.sources.end(), [] (const Source& s) { return ! s.isSelf; });
    ASSERT_NE (other, model.sources.end());
    // The token shows that the entry is b itself and not a track from some other stage.
    EXPECT_EQ (other->token, b.token);

    model.setParamOf (other->uuid, "x", 0.5f, "Move");
    EXPECT_TRUE (model.retryQueue.empty());
    // The command has been accepted but not yet applied: it waits for the stage's next turn, which
    // hands it to b and leaves a alone.
    scripted.tick();
    EXPECT_FLOAT_EQ (trackB.raw ("x"), 0.5f);
    EXPECT_FLOAT_EQ (trackA.raw ("x"), 0.0f);
}
