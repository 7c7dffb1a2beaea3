// The stage model on real track processors in this process: their own members, the process's
// stage service and its tables, as an editor meets them.

#include "processor/PluginProcessor.h"
#include "stage/StageMember.h"
#include "stage/StageModel.h"
#include "stage/StageService.h"
#include "tests/stage/ProcessorTrack.h"
#include "tests/stage/StageTestSupport.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <memory>

using namespace lumerand;
using lumerand::stage::StageModel;
using lumerand::stage::test::lists;
using lumerand::stage::test::settle;
using lumerand::stage::test::Track;

TEST (StageModelOnProcessors, OwnTrackCommandsAreAppliedBeforeSendReturns)
{
    Track a;
    StageModel model (a.processor.stageMember());
    model.send (a.uuid(), StageModel::gestureCommand ("x", true));
    model.send (a.uuid(), StageModel::paramCommand ("x", -0.25f));
    EXPECT_FLOAT_EQ (a.raw ("x"), -0.25f);
    EXPECT_EQ (a.openGestures, 1);
    model.send (a.uuid(), StageModel::gestureCommand ("x", false));
    EXPECT_EQ (a.openGestures, 0);
    // The model's copy follows on the next refresh, straight from the member's own state (tracks
    // of earlier tests leave the merged view with the service's next turn).
    ASSERT_TRUE (settle ([&] { return lists (model, { &a }); }));
    EXPECT_FLOAT_EQ (model.sources[0].x, -0.25f);
}

TEST (StageModelOnProcessors, FullInboxesQueueUpTo1024CommandsAndUnknownTargetsDrop)
{
    Track a, b;
    StageModel model (a.processor.stageMember());
    ASSERT_TRUE (settle ([&] { return lists (model, { &a, &b }); }));

    model.send (stage::test::testUuid (0xdead), StageModel::gestureCommand ("aim", true));
    EXPECT_TRUE (model.retryQueue.empty()) << "a command for nobody is dropped";

    // Far more than an inbox and a member's queue hold, faster than the service empties them.
    for (uint32_t i = 0; i < 2000; ++i)
        model.send (b.uuid(), StageModel::gestureCommand ("aim", i % 2 == 0));
    EXPECT_EQ (model.retryQueue.size(), StageModel::kMaxRetry);
    for (const auto& t : model.retryQueue)
        EXPECT_EQ (t.target, b.uuid());
}

TEST (StageModelOnProcessors, TheHundredAndFirstStepDropsTheOldest)
{
    Track a;
    StageModel model (a.processor.stageMember());
    for (int i = 1; i <= 101; ++i)
        model.setParamOf (a.uuid(), "width", 0.5f * float (i), "Width");
    ASSERT_EQ (model.undoStack.size(), 100u);
    for (int i = 0; i < 100; ++i)
        model.undo();
    // The first step is gone: undoing everything left leaves the value it set.
    EXPECT_FLOAT_EQ (a.raw ("width"), 0.5f);
    model.undo();
    EXPECT_FLOAT_EQ (a.raw ("width"), 0.5f);
    EXPECT_EQ (model.redoStack.size(), 100u);
}

TEST (StageModelOnProcessors, AKnobEditEndingAtItsStartEndsTheGestureAndRecordsNothing)
{
    Track a;
    StageModel model (a.processor.stageMember());
    ASSERT_TRUE (settle ([&] { return lists (model, { &a }); }));
    const auto own = a.uuid();
    model.endEdit();
    model.knobEdit = { own, "erTrim", StageModel::valueOf (model.sources[0], "erTrim"), 0.0f, true };
    model.knobEdit.after = model.knobEdit.before;
    model.send (own, StageModel::gestureCommand ("erTrim", true));
    for (float v : { -3.0f, -9.0f, 0.0f })
    {
        model.knobEdit.after = v;
        model.send (own, StageModel::paramCommand ("erTrim", v));
        StageModel::setLocal (model.sources[0], "erTrim", v);
    }
    EXPECT_EQ (a.openGestures, 1);
    model.endEdit();
    EXPECT_EQ (a.openGestures, 0);
    EXPECT_TRUE (model.undoStack.empty());
    EXPECT_FLOAT_EQ (a.raw ("erTrim"), 0.0f);
}

TEST (StageModelOnProcessors, ResyncTakesTheValuesOfTheNewestRevision)
{
    // No message loop here: the members neither follow nor adopt, so only the model syncs.
    Track a, b, c;
    b.set ("room", 4.0f);
    b.set ("size", 125.0f);
    for (auto* t : { &a, &b, &c })
        t->processor.stageMember().refreshState();
    StageModel model (a.processor.stageMember());
    auto& service = stage::StageService::instance();
    const auto seen = service.cycles() + 2;
    ASSERT_TRUE (stage::test::waitUntil ([&] { return service.cycles() > seen; }));
    ASSERT_TRUE (lists (model, { &a, &b, &c }));
    uint32_t newest = 0;
    for (const auto& s : model.sources)
        newest = std::max (newest, s.revision);
    for (const auto& s : model.sources)
        EXPECT_EQ (s.revision == newest, s.uuid == b.uuid());

    model.resync();
    ASSERT_EQ (model.undoStack.size(), 1u);
    EXPECT_EQ (model.undoStack[0].forward.size(), 12u);
    EXPECT_FLOAT_EQ (a.raw ("room"), 4.0f); // the own track at once
    EXPECT_FLOAT_EQ (a.raw ("size"), 125.0f);
    EXPECT_TRUE (settle ([&] { return c.raw ("room") == 4.0f && c.raw ("size") == 125.0f; }));
    EXPECT_FLOAT_EQ (b.raw ("room"), 4.0f);
    for (const auto& s : model.sources)
        EXPECT_EQ (s.room, 4.0f);

    model.undo();
    EXPECT_FLOAT_EQ (a.raw ("room"), 0.0f);
    EXPECT_FLOAT_EQ (a.raw ("size"), 100.0f);
}

TEST (StageModelOnProcessors, AProcessorInAnotherProcessIsListedEditedAndUndone)
{
    Track a;
    auto& service = stage::StageService::instance();
    StageModel model (a.processor.stageMember());
    // Let this track settle on a stage of its own before the other process joins it.
    ASSERT_TRUE (settle ([&] {
        std::lock_guard lock (a.processor.documentLock);
        return ! a.processor.document.stageId.isNull();
    }));

    const std::string path (LUMERAND_PROCESSOR_PEER);
    stage::test::ChildProcess child (path, { path.substr (0, path.rfind ('/') + 1) + "lumerand-pluginhost-bridge" });
    ASSERT_GT (child.pid, 0);
    ASSERT_EQ (child.readLine().value_or ("(nothing)"), "ready " + std::to_string (child.pid));
    ASSERT_EQ (child.readLine().value_or ("(nothing)"), "x 0");

    // The other track is on the shared table once its process is ready, so the view of the
    // second turn that ends after that (the first to start after it) lists it.
    const uint64_t readyTurn = service.cycles();
    ASSERT_TRUE (stage::test::waitUntil ([&] { return service.cycles() >= readyTurn + 2; }));
    model.refresh();
    peers::Uuid other {};
    for (const auto& s : model.sources)
        if (s.pid == child.pid)
            other = s.uuid;
    ASSERT_FALSE (other.isZero()) << "the other process's track is not listed two turns after it was ready";

    // The edit and its undo travel through the shared table to the other process's processor.
    model.setParamOf (other, "x", 0.5f, "Move");
    const auto reached = [&] (const std::string& line) {
        for (;;)
        {
            lumerand::test::pumpMessages (std::chrono::milliseconds (1));
            const auto got = child.readLine();
            if (! got)
                return false;
            if (*got == line)
                return true;
        }
    };
    EXPECT_TRUE (reached ("x 0.5"));
    model.undo();
    EXPECT_TRUE (reached ("x 0"));

    child.writeLine ("quit");
    EXPECT_EQ (child.wait(), 0);
}

TEST (StageModelOnProcessors, TracksThatReplaceOthersMeetOnOneStageEveryRound)
{
    // Each round's tracks are made back to back, so the service may offer the first one a new
    // stage id before the others exist, and they may share its millisecond: every round must
    // still end with all three on one stage, seen by each.
    for (int round = 0; round < 24; ++round)
    {
        auto a = std::make_unique<Track>();
        auto b = std::make_unique<Track>();
        auto c = std::make_unique<Track>();
        // A host busy loading lets the service turn a few times before the members' first ticks.
        auto& service = stage::StageService::instance();
        const auto turned = service.cycles() + 2;
        ASSERT_TRUE (stage::test::waitUntil ([&] { return service.cycles() >= turned; }));
        StageModel ma (a->processor.stageMember()), mb (b->processor.stageMember()), mc (c->processor.stageMember());
        const auto onStage = [] (Track& t) {
            auto& m = t.processor.stageMember();
            std::lock_guard lock (m.mutex);
            return ! m.published.stageId.isZero();
        };
        // A track without a stage id lists everyone, so the lists only count once all have one.
        const auto all = [&] {
            return onStage (*a) && onStage (*b) && onStage (*c) && lists (ma, { a.get(), b.get(), c.get() })
                   && lists (mb, { a.get(), b.get(), c.get() }) && lists (mc, { a.get(), b.get(), c.get() });
        };
        ASSERT_TRUE (settle (all)) << "round " << round << ": " << ma.sources.size() << " " << mb.sources.size() << " "
                                   << mc.sources.size();
    }
}
