// The stage view's tick on a stage model over real members of a private stage service: the
// smoothed drag commands, the level hold through the model's level probe and the re-sending of
// commands that met a full inbox.

#include "tests/stage/ModelStage.h"
#include "tests/stageview/ViewFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace lumerand;
using lumerand::stage::Source;
using lumerand::stage::StageModel;
using lumerand::stage::test::denormalised;
using lumerand::stage::test::FakeTrack;
using lumerand::stage::test::ModelStage;

namespace
{
/** The model and view of track A, with a stand-in for the view's probe engine: 10 dB more
    make-up per unit of depth. */
class HeldLevel : public ModelStage
{
protected:
    HeldLevel()
    {
        deliver();
        model.refresh();
        lumerand::test::makeActive (view);
        model.levelProbe = [] (const Source&, float, float z) { return 10.0f * z; };
    }

    StageModel model { a };
    ui::StageView view { model, uuidOf (a) };
};
} // namespace

TEST_F (ModelStage, ACommandThatMetAFullInboxGetsThroughOnTheNextTick)
{
    // The real route: the 33rd command meets B's full inbox and waits; after a turn it gets through.
    StageModel model (a);
    const auto target = uuidOf (b);
    for (int i = 0; i < int (peers::kInboxCells); ++i)
        model.send (target, StageModel::gestureCommand ("width", i % 2 == 0));
    EXPECT_TRUE (model.retryQueue.empty());
    model.send (target, StageModel::paramCommand ("width", 12.0f));
    ASSERT_EQ (model.retryQueue.size(), 1u);
    deliver();
    ui::StageView view (model, uuidOf (a));
    lumerand::test::makeActive (view);
    view.tick (0.0);
    EXPECT_TRUE (model.retryQueue.empty());
    deliver();
    EXPECT_FLOAT_EQ (trackB.raw ("width"), 12.0f);

}

TEST_F (ModelStage, WaitingCommandsAreNeverOvertakenByNewerOnes)
{
    // The tables answer "full" for a while during a drag of B; everything that gets through is
    // applied to B at once, in arrival order.
    int fullFor = 10; // runs out in the middle of the drag
    std::vector<float> arrivedX;
    StageModel model (a, [&] (const peers::Uuid&, const peers::Command& c) {
        if (fullFor > 0)
        {
            --fullFor;
            return peers::PostResult::full;
        }
        if (c.opcode == peers::CommandOp::setParam && c.key == params::stageKey ("x"))
            arrivedX.push_back (denormalised ("x", c.value));
        b.apply (c);
        return peers::PostResult::delivered;
    });
    service.turn();
    model.refresh();
    ui::StageView view (model, uuidOf (a));
    lumerand::test::makeActive (view);
    lumerand::test::startDrag (model, { uuidOf (b) });
    ASSERT_TRUE (model.isDragging());
    double t = 0.0;
    for (int frame = 1; frame <= 20; ++frame)
    {
        lumerand::test::dragBy (model, 0.04f * float (frame), 0.0f);
        view.tick (t += 1.0 / 60.0);
    }
    model.endDrag();
    for (int frame = 0; frame < 40 && ! model.retryQueue.empty(); ++frame)
        view.tick (t += 1.0 / 60.0);
    ASSERT_TRUE (model.retryQueue.empty());

    ASSERT_FALSE (arrivedX.empty());
    EXPECT_TRUE (std::is_sorted (arrivedX.begin(), arrivedX.end())) << "a stale position arrived after a newer one";
    EXPECT_NEAR (arrivedX.back(), 0.8f, 1e-5);
    EXPECT_NEAR (trackB.raw ("x"), 0.8f, 1e-5);
    ASSERT_EQ (model.undoStack.size(), 1u);
    EXPECT_EQ (model.undoStack.back().label, "Drag");
    EXPECT_EQ (trackB.openGestures ("x"), 0);
}

TEST_F (ModelStage, UndoOfAGroupDragMovesEveryTrackBackAndRedoForwardAgain)
{
    StageModel model (a);
    deliver();
    model.refresh();
    ASSERT_EQ (model.sources.size(), 2u);
    trackA.setRaw ("x", -0.5f);
    trackB.setRaw ("x", 0.2f);
    deliver(); // the members rebuild their states ...
    deliver(); // ... and the service publishes them
    model.refresh();

    ui::StageView view (model, uuidOf (a));
    lumerand::test::makeActive (view);
    lumerand::test::startDrag (model, { uuidOf (a), uuidOf (b) });
    lumerand::test::dragBy (model, 0.3f, 0.4f);
    for (int frame = 1; frame <= 5; ++frame)
    {
        view.tick (frame / 60.0);
        deliver();
    }
    model.endDrag();
    deliver();
    ASSERT_EQ (model.undoStack.size(), 1u);
    EXPECT_EQ (model.undoStack[0].label, "Drag group");
    const auto at = [&] (FakeTrack& t, float x, float z) {
        EXPECT_NEAR (t.raw ("x"), x, 1e-5);
        EXPECT_NEAR (t.raw ("z"), z, 1e-5);
    };
    at (trackA, -0.2f, 0.5f);
    at (trackB, 0.5f, 0.5f);
    EXPECT_EQ (trackA.openGestures ("x") + trackB.openGestures ("z"), 0);

    model.undo();
    deliver();
    at (trackA, -0.5f, 0.1f);
    at (trackB, 0.2f, 0.1f);
    model.redo();
    deliver();
    at (trackA, -0.2f, 0.5f);
    at (trackB, 0.5f, 0.5f);
}

TEST_F (HeldLevel, ADragHoldingTheLevelRecordsAndUndoesTheOutputToo)
{
    lumerand::test::startDrag (model, { uuidOf (b) });
    lumerand::test::dragBy (model, 0.0f, 0.5f, true);
    for (int frame = 1; frame <= 30; ++frame)
    {
        view.tick (frame / 60.0);
        deliver();
    }
    model.endDrag();
    deliver();
    EXPECT_NEAR (trackB.raw ("z"), 0.6f, 1e-5);
    EXPECT_NEAR (trackB.raw ("output"), 5.0f, 0.1f);
    EXPECT_EQ (trackB.openGestures ("output"), 0);
    ASSERT_EQ (model.undoStack.size(), 1u);
    EXPECT_EQ (model.undoStack[0].forward.size(), 3u);

    model.undo();
    deliver();
    EXPECT_NEAR (trackB.raw ("z"), 0.1f, 1e-5);
    EXPECT_NEAR (trackB.raw ("output"), 0.0f, 1e-5);
}

TEST_F (HeldLevel, ASlowShiftDragIsSentAsItsStepsAddUp)
{
    // Each frame moves the pointer less than a position step and the held level less than a
    // level step: both still reach the track while the drag goes on.
    model.setDragSmoothing (0.0f);
    lumerand::test::startDrag (model, { uuidOf (a) });
    trackA.heard.clear();
    const int frames = 400;
    const float step = 0.00004f;
    for (int frame = 1; frame <= frames; ++frame)
    {
        lumerand::test::dragBy (model, 0.0f, step * float (frame), true);
        view.tick (frame / 60.0);
    }
    const auto& item = model.draggedItems().at (0);
    const float moved = step * float (frames);
    EXPECT_NEAR (item.sentZ, 0.1f + moved, 1.01e-4f);
    EXPECT_NEAR (trackA.raw ("z"), item.sentZ, 1e-6f);
    EXPECT_GT (std::count (trackA.heard.begin(), trackA.heard.end(), "set z"), 100);
    EXPECT_NEAR (item.output, 10.0f * (item.sentZ - 0.1f), 1e-3f);
    EXPECT_GT (item.output, 0.15f);
    model.endDrag();
}
