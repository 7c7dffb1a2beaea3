// The stage view's tick on real track processors in this process, their members and the
// process's stage service, driven by a clock of the test's own (and once on the real clock, in a
// window).

#include "stage/StageService.h"
#include "tests/stage/ProcessorTrack.h"
#include "tests/stage/StageTestSupport.h"
#include "tests/stageview/ViewFixture.h"
#include "tests/support/MessagePump.h"
#include "ui/stage/RoomScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

using namespace lumerand;
using lumerand::stage::StageModel;
using lumerand::stage::test::lists;
using lumerand::stage::test::settle;
using lumerand::stage::test::Track;
using lumerand::test::dragBy;
using lumerand::test::makeActive;
using lumerand::test::startDrag;

namespace
{
// Shared by every test that calls frame() and never set back, so time only runs forward from one
// test to the next. That is harmless to a new view, whose first tick counts as one frame whatever
// the time is.
double frameClock = 100.0;

/** One display frame of the view, a sixtieth of a second after the last one. */
void frame (ui::StageView& view) { view.tick (frameClock += 1.0 / 60.0); }

// The reference points into the view's own list, which a tick may change, so the tests fetch the
// entry again for each check rather than keep it.
const ui::StageView::Entry& entryOf (const ui::StageView& view, const peers::Uuid& uuid)
{
    // indexOf answers with a negative number for an unknown uuid. Throwing ends the test there,
    // where the cast to size_t would turn -1 into a huge index.
    const int i = view.indexOf (uuid);
    if (i < 0)
        throw std::runtime_error ("no entry");
    return view.entries[(size_t) i];
}

/** Waits for the background build and takes it in with the next frame. */
bool swapIn (ui::StageView& view)
{
    // A build that does not finish in time gives false, so the caller's ASSERT_TRUE reports it.
    if (! lumerand::test::waitUntil ([&] { return view.built.load(); }))
        return false;
    frame (view);
    // The frame that takes a build in may start the next one at once, so a filled pending slot is
    // no failure by itself. Only a pending renderer with the built flag still set means that the
    // finished build was left lying.
    return view.pendingRenderer == nullptr || view.built.load() == false;
}
/** The own track alone on its stage, and a view of it ready to tick. */
class StageViewOfOneTrack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The track reaches the model's list by way of the stage service and not at once, so every
        // test of this fixture starts only when the model lists exactly this track.
        ASSERT_TRUE (settle ([&] { return lists (model, { &a }); }));
        makeActive (view);
    }

    // The order of these three matters: the model is built on the track's stage member and the
    // view on the model. They are destroyed in reverse, so neither the view nor the model outlives
    // what it refers to.
    Track a;
    StageModel model { a.processor.stageMember() };
    ui::StageView view { model, a.uuid() };
};
} // namespace

// The three ticks differ in one condition at a time: no pictures, then no width, then both
// present. Only the third may do more than store its time.
TEST (StageViewTick, WithoutPicturesOrWidthItOnlyKeepsTheTime)
{
    Track a;
    StageModel model (a.processor.stageMember());
    ASSERT_TRUE (settle ([&] { return lists (model, { &a }); }));
    ui::StageView view (model, a.uuid());
    view.setBounds (0, 0, 160, 100);
    // This command is a marker. Its target does not exist, so it leaves the queue only when a tick
    // gets as far as sending waiting commands again.
    model.retryQueue.push_back ({ stage::test::testUuid (0xdead), StageModel::gestureCommand ("x", true) });
    view.tick (5.0);
    makeActive (view, 0, 100);
    view.tick (5.5);
    EXPECT_EQ (view.lastTick, 5.5);
    EXPECT_EQ (model.retryQueue.size(), 1u);
    EXPECT_TRUE (view.entries.empty());
    EXPECT_EQ (view.pendingRenderer, nullptr);

    // With a width the very next tick does all the work at once: it empties the queue, lists the
    // sources, selects the own track and starts a build.
    view.setSize (160, 100);
    view.tick (6.0);
    EXPECT_TRUE (model.retryQueue.empty()) << "sent again, and dropped: nobody has that uuid";
    ASSERT_EQ (view.entries.size(), 1u);
    EXPECT_EQ (view.selection, std::vector<peers::Uuid> { a.uuid() });
    EXPECT_NE (view.pendingRenderer, nullptr);
}

// The smoothed drag position serves as the gauge here: the distance it covers in a tick tells
// which time step the view passed on.
TEST_F (StageViewOfOneTrack, TheStepIsAFrameFirstThenTheClockAtMostATenthAndNeverBack)
{
    startDrag (model, { a.uuid() });
    dragBy (model, 0.5f, 0.0f);
    const auto sent = [&] { return model.draggedItems()[0].sentX; };
    // The position closes in on the target 0.5 exponentially with a time constant of 0.04 s. A
    // frame from 0 covers 1 - exp(-0.4167), about 0.341 of the way, and so gives about 0.170.
    const auto after = [] (float from, double dt) { return from + (0.5f - from) * (1.0f - std::exp (-float (dt) / 0.04f)); };

    view.tick (100.0);
    EXPECT_NEAR (sent(), after (0.0f, 1.0 / 60.0), 1e-6);
    EXPECT_FLOAT_EQ (a.raw ("x"), sent()) << "the own track takes the command at once";
    float was = sent();
    // A whole second has passed, but only 0.1 s may count: 1 - exp(-2.5) is about 0.918 of the
    // remaining way, which leads from 0.170 to about 0.473. An uncapped step would land
    // practically on 0.5.
    view.tick (101.0);
    EXPECT_NEAR (sent(), after (was, 0.1), 1e-6);
    was = sent();
    // A clock that runs back gives a step of zero, but the view still takes the earlier time as
    // its last tick.
    view.tick (100.5);
    EXPECT_EQ (sent(), was);
    // The 0.02 s are measured from 100.5. Had the view held on to 101.0, this tick would still lie
    // in the past and nothing would move.
    view.tick (100.52);
    EXPECT_NEAR (sent(), after (was, 0.02), 1e-6);
    model.endDrag();
}

// The cases fit (level + 50) / 40, held between 0 and 1: -30 dB gives 20 / 40 = 0.5, and 6 dB is
// held at 1. The bypassed case would give 0.75 by its level alone, so its 0 can only come from the
// bypass.
TEST (StageViewLight, TheTargetRunsFromMinus50ToMinus10DecibelsAndBypassIsDark)
{
    struct Case
    {
        float level;
        bool bypass;
        float light;
    };
    for (const auto& c : { Case { -120.0f, false, 0.0f }, Case { -50.0f, false, 0.0f }, Case { -30.0f, false, 0.5f },
                           Case { -10.0f, false, 1.0f }, Case { 6.0f, false, 1.0f }, Case { -20.0f, true, 0.0f } })
    {
        stage::Source s;
        s.level = c.level;
        s.bypass = c.bypass;
        EXPECT_FLOAT_EQ (ui::StageView::targetLight (s), c.light) << c.level << (c.bypass ? " bypassed" : "");
    }
}

TEST (StageViewLight, ASoundingTrackFadesInWithTheFrameStep)
{
    Track a;
    a.processor.prepareToPlay (48000.0, 480);
    juce::AudioBuffer<float> block (2, 480);
    juce::MidiBuffer midi;
    StageModel model (a.processor.stageMember());
    // An empty list counts as -120 dB, far below the threshold, so the wait simply goes on until
    // the track appears.
    const auto level = [&] {
        model.refresh();
        return model.sources.empty() ? -120.0f : model.sources[0].level;
    };
    // A steady tone, until the stage service reports its level.
    ASSERT_TRUE (settle ([&] {
        // Each poll plays ten blocks of 480 samples, which is 0.1 s of sound at 48 kHz. The block
        // is filled anew every time because processBlock writes its output into the same buffer.
        for (int i = 0; i < 10; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < block.getNumSamples(); ++n)
                    block.setSample (ch, n, 0.1f * std::sin (0.0654f * float (n)));
            a.processor.processBlock (block, midi);
        }
        return lists (model, { &a }) && level() > -40.0f;
    }));

    ui::StageView view (model, a.uuid());
    makeActive (view);
    view.tick (10.0);
    ASSERT_EQ (view.entries.size(), 1u);
    const float target = ui::StageView::targetLight (view.entries[0].source);
    ASSERT_GT (target, 0.1f);
    // A new entry starts dark and its first tick counts as one frame, so the light reaches 1 -
    // exp(-0.370), about 0.31 of the target. The time constant is 0.045 s.
    EXPECT_NEAR (view.entries[0].light, target * (1.0f - std::exp (-1.0f / 60.0f / 0.045f)), 1e-5);
    float was = view.entries[0].light;
    view.tick (12.0); // a pause: a tenth of a second
    // The target is read again because the tick may have brought in a newer level. The expected
    // value starts from the old light but heads for the new target.
    const float target2 = ui::StageView::targetLight (view.entries[0].source);
    EXPECT_NEAR (view.entries[0].light, was + (target2 - was) * (1.0f - std::exp (-0.1f / 0.045f)), 1e-5);
    was = view.entries[0].light;
    view.tick (11.0); // the clock went back: no step
    EXPECT_EQ (view.entries[0].light, was);

    a.set ("bypass", 1.0f);
    // frame() uses the shared clock, which is past 100, so after the tick at 11.0 the first frame
    // is a jump forward and counts as a tenth of a second. The entry learns of the bypass through
    // these ticks.
    ASSERT_TRUE (settle ([&] { return view.entries.size() == 1 && view.entries[0].light == 0.0f; }, [&] { frame (view); }));
}

TEST (StageViewTick, AStillSourceIsProbedOnceAndAgainWhenItOrTheRoomMoves)
{
    Track a, b;
    StageModel model (a.processor.stageMember());
    ASSERT_TRUE (settle ([&] { return lists (model, { &a, &b }); }));
    ui::StageView view (model, a.uuid());
    makeActive (view);
    frame (view);
    ASSERT_EQ (view.entries.size(), 2u);
    // No real distance is negative, so -1 shows later whether an entry was probed again: a probe
    // replaces it, and a source left alone keeps it.
    for (auto& e : view.entries)
    {
        EXPECT_TRUE (e.cuesValid);
        EXPECT_GT (e.cues.distance, 0.0);
        e.cues.distance = -1.0; // a probe would overwrite the mark
    }
    for (int i = 0; i < 5; ++i)
    {
        // Pumping messages between the frames gives the service a chance to publish, so the marks
        // must survive more than bare repeated ticks.
        lumerand::test::pumpMessages (std::chrono::milliseconds (5));
        frame (view);
    }
    for (const auto& e : view.entries)
        EXPECT_EQ (e.cues.distance, -1.0);

    b.set ("x", 0.5f);
    // The exact comparison works because 0.5 has an exact float value. The entry must show the new
    // position before its cues are looked at.
    ASSERT_TRUE (settle ([&] { return entryOf (view, b.uuid()).source.x == 0.5f; }, [&] { frame (view); }));
    EXPECT_GT (entryOf (view, b.uuid()).cues.distance, 0.0);
    // Moving B must not cost a probe of A, so A still carries its mark.
    EXPECT_EQ (entryOf (view, a.uuid()).cues.distance, -1.0);

    // The own track's room is the stage's room: every source is probed in the new one.
    a.set ("room", 3.0f);
    // A still has its mark here, but B was already probed after its move. For B a positive
    // distance therefore proves nothing, and it is the room number in the cues that shows the
    // second probe.
    ASSERT_TRUE (settle ([&] { return view.roomIndex == 3; }, [&] { frame (view); }));
    for (const auto& e : view.entries)
    {
        EXPECT_GT (e.cues.distance, 0.0);
        EXPECT_EQ (e.cues.room, 3);
    }
}

TEST (StageViewTick, RemovingSelectedSourcesFallsBackToTheOwnTrack)
{
    Track a;
    // B and C are held by pointer so that the test can destroy them while the view lives. Their
    // uuids are copied first, because they are needed after the tracks are gone.
    auto b = std::make_unique<Track>(), c = std::make_unique<Track>();
    const auto bu = b->uuid(), cu = c->uuid();
    StageModel model (a.processor.stageMember());
    ASSERT_TRUE (settle ([&] { return lists (model, { &a, b.get(), c.get() }); }));
    ui::StageView view (model, a.uuid());
    makeActive (view);
    int calls = 0;
    view.onSelectionChanged = [&] { ++calls; };
    frame (view);
    EXPECT_EQ (view.selection, std::vector<peers::Uuid> { a.uuid() }) << "nothing selected: the own track";
    EXPECT_EQ (calls, 1);

    // Writing the member directly does not run the callback, so the counter stays at 1 and the
    // next call can only come from the removal.
    view.selection = { bu, cu };
    c.reset();
    ASSERT_TRUE (settle ([&] { return view.indexOf (cu) < 0; }, [&] { frame (view); }));
    EXPECT_EQ (view.selection, std::vector<peers::Uuid> { bu });
    EXPECT_EQ (calls, 2);
    b.reset();
    ASSERT_TRUE (settle ([&] { return view.indexOf (bu) < 0; }, [&] { frame (view); }));
    EXPECT_EQ (view.selection, std::vector<peers::Uuid> { a.uuid() });
    // The callback ran when the selection went from none to one and from two to one. Here it stays
    // quiet although the selected uuid changes from B to the own track.
    EXPECT_EQ (calls, 2) << "one selected before, one after";
}

TEST_F (StageViewOfOneTrack, AShiftDragMakesUpTheLevelTheEngineLosesUpToPlus12Decibels)
{
    frame (view);
    // Without smoothing the drag reaches its full distance in the frames of dragBack, so the
    // results can be compared with the probe at the final depth.
    model.setDragSmoothing (0.0f);
    const auto own = model.sources.at (0);
    // The expected gain comes from the same probe the view uses: the make-up at depth 0.7 less
    // that at 0.1, the two ends of the drag.
    const auto makeup = [&] (float z) { return (float) view.probeCues (own, 0.0f, z, true).levelLockDb; };
    const float gain = makeup (0.7f) - makeup (0.1f);
    // The second case depends on this bound: starting at 10 dB, a gain above 2.5 must run past 12
    // dB, or the limit would not be tested at all.
    ASSERT_GT (gain, 2.5f) << "the make-up grows with depth";

    // Sets the three parameters and waits until the model shows exactly these values, since the
    // next drag starts from the model's sources. A drag begun earlier would start from the
    // previous case's end position.
    const auto placeAt = [&] (float z, float output, float lock) {
        a.set ("z", z);
        a.set ("output", output);
        a.set ("levelLock", lock);
        return settle ([&] {
            model.refresh();
            const auto& s = model.sources.at (0);
            return s.z == z && s.output == output && s.levelLock == lock;
        });
    };
    // Pulls the track from 0.1 back to 0.7 with the level held, the last argument of dragBy
    // standing for the shift key.
    const auto dragBack = [&] {
        startDrag (model, { a.uuid() });
        dragBy (model, 0.0f, 0.6f, true);
        frame (view);
        frame (view);
        model.endDrag();
    };

    ASSERT_TRUE (placeAt (0.1f, 0.0f, 0.0f));
    dragBack();
    EXPECT_NEAR (a.raw ("z"), 0.7f, 1e-5);
    EXPECT_NEAR (a.raw ("output"), gain, 0.051f) << "the parameter keeps tenths of a decibel";
    EXPECT_EQ (a.openGestures, 0);
    ASSERT_EQ (model.undoStack.size(), 1u);
    EXPECT_EQ (model.undoStack[0].forward.size(), 3u) << "x, z and the output";

    ASSERT_TRUE (placeAt (0.1f, 10.0f, 0.0f));
    dragBack();
    EXPECT_FLOAT_EQ (a.raw ("output"), 12.0f);

    ASSERT_TRUE (placeAt (0.1f, 0.0f, 1.0f));
    dragBack();
    EXPECT_FLOAT_EQ (a.raw ("output"), 0.0f) << "the level lock keeps the level itself";
    // Only x and z are recorded when the track's own level lock is on, so an undo of this drag
    // leaves the output alone. back() picks the latest drag, as the earlier ones were recorded
    // too.
    EXPECT_EQ (model.undoStack.back().forward.size(), 2u);
}

// A build for a state the view has left (here the old size) is abandoned and never shown; the
// build of the new state follows it at once.
TEST_F (StageViewOfOneTrack, AResizeDuringABuildDropsItAndBuildsTheNewSize)
{
    frame (view);
    // This copy keeps the dropped renderer alive. Its flag can still be read later, and no new
    // renderer can get the same address and spoil the pointer comparisons.
    const auto first = view.pendingRenderer;
    ASSERT_NE (first, nullptr);
    view.setSize (200, 120);
    frame (view);
    EXPECT_TRUE (first->abandoned.load());
    ASSERT_TRUE (lumerand::test::waitUntil ([&] { return view.built.load(); }));
    // Either build may be pending here. If it is still the dropped one, a frame is needed to clear
    // it away and start the build for the new size.
    if (view.pendingRenderer == first)
        frame (view);
    EXPECT_NE (view.currentRenderer, first) << "a picture of the old size is never swapped in";
    ASSERT_NE (view.pendingRenderer, nullptr);
    EXPECT_EQ (view.pendingRenderer->viewWidth, 200);
    EXPECT_EQ (view.pendingRenderer->viewHeight, 120);
    ASSERT_TRUE (swapIn (view));
    EXPECT_EQ (view.currentRenderer->image.getWidth(), 200);
    EXPECT_TRUE (view.pictureReady());
    EXPECT_FALSE (view.outgoing.isValid()) << "no picture of another size fades over it";

    // The same camera asks for nothing; the other one for a new picture.
    view.setView (ui::StageViewKind::stage);
    EXPECT_FALSE (view.rebuildWanted);
    view.setView (ui::StageViewKind::plan);
    // The picture stops counting as ready as soon as the camera changes, before any tick has
    // started the new build.
    EXPECT_FALSE (view.pictureReady());
    frame (view);
    ASSERT_NE (view.pendingRenderer, nullptr);
    EXPECT_EQ (view.pendingRenderer->kind, ui::StageViewKind::plan);
}

// A finished build is taken in as soon as the message loop runs, without waiting for a tick: a
// host may hold the display passes back for a long time.
TEST_F (StageViewOfOneTrack, AFinishedBuildIsSwappedInWithoutATick)
{
    // This single frame starts the build. From here on only the message loop runs, so the swap
    // cannot be the work of a tick.
    frame (view);
    const auto first = view.pendingRenderer;
    ASSERT_NE (first, nullptr);
    ASSERT_TRUE (lumerand::test::pumpMessages (std::chrono::seconds (60), [&] { return view.currentRenderer == first; }));
    EXPECT_TRUE (view.pictureReady());
    EXPECT_EQ (view.pendingRenderer, nullptr);
}

TEST_F (StageViewOfOneTrack, ANewNumberOfSourcesGetsAPictureBuiltInTheBackground)
{
    ASSERT_TRUE (settle ([&] { return view.currentRenderer->image.isValid() && view.currentRenderer->sources.size() == 1; }, [&] { frame (view); }));
    // The second track joins only after a picture for one source is in place, so a picture with
    // two sources must come from a rebuild that the ticks asked for.
    Track b;
    ASSERT_TRUE (settle ([&] { return view.currentRenderer->sources.size() == 2; }, [&] { frame (view); }));
    EXPECT_EQ (view.entries.size(), 2u);
}

TEST (StageViewBuild, DestroyingTheViewDuringABuildWaitsForIt)
{
    Track a;
    StageModel model (a.processor.stageMember());
    ASSERT_TRUE (settle ([&] { return lists (model, { &a }); }));
    auto view = std::make_unique<ui::StageView> (model, a.uuid());
    // The view installs its probe in the model when it is built and must take it out when it goes,
    // because the model lives on and would otherwise call into a destroyed view.
    ASSERT_TRUE (model.levelProbe);
    makeActive (*view, 1400, 900);
    view->scale = 2.0f; // a build long enough to be running when the view goes
    frame (*view);
    // The test holds its own share of the renderer, so its use count can still be read after the
    // view is gone.
    const auto building = view->pendingRenderer;
    ASSERT_NE (building, nullptr);
    std::this_thread::sleep_for (std::chrono::milliseconds (20)); // most likely under way by now
    view.reset();
    EXPECT_FALSE (model.levelProbe);
    // A killed job would never let go of its renderer; a job that had not started is dropped.
    EXPECT_EQ (building.use_count(), 1);
}

TEST (StageViewTick, UndoOfAGroupDragRestoresEveryTrack)
{
    Track a, b;
    a.set ("x", -0.6f);
    b.set ("x", 0.4f);
    b.set ("z", 0.3f);
    StageModel model (a.processor.stageMember());
    ui::StageView view (model, a.uuid());
    makeActive (view);
    // Checks both ends of the route, the states the model got from the service and the raw
    // parameters of the tracks. Each source can match only its own track's place, so two matches
    // mean that both are right.
    const auto placed = [&] (float ax, float az, float bx, float bz) {
        model.refresh();
        int matching = 0;
        for (const auto& s : model.sources)
            matching += (s.uuid == a.uuid() && std::abs (s.x - ax) < 1e-4f && std::abs (s.z - az) < 1e-4f)
                        || (s.uuid == b.uuid() && std::abs (s.x - bx) < 1e-4f && std::abs (s.z - bz) < 1e-4f);
        return matching == 2 && std::abs (a.raw ("x") - ax) < 1e-4f && std::abs (b.raw ("x") - bx) < 1e-4f
            && std::abs (a.raw ("z") - az) < 1e-4f && std::abs (b.raw ("z") - bz) < 1e-4f;
    };
    // A's depth was never set, so the 0.1 expected here is the parameter's default.
    ASSERT_TRUE (settle ([&] { return placed (-0.6f, 0.1f, 0.4f, 0.3f); }));

    startDrag (model, { a.uuid(), b.uuid() });
    // B could go from 0.4 to 1.1, past the edge at 1.0, so the whole group is held to 0.6 and
    // keeps its spacing: A goes from -0.6 to 0.0 and B to 1.0. The depths move by the full 0.2.
    dragBy (model, 0.7f, 0.2f); // held at 0.6, where B reaches the stage's edge
    // Ten frames are about four time constants, which leaves x roughly 0.009 short of its goal.
    // That is far outside the tolerance of 1e-4, so the remainder must still be sent when the drag
    // ends.
    for (int i = 0; i < 10; ++i)
        frame (view);
    model.endDrag();
    ASSERT_EQ (model.undoStack.size(), 1u);
    EXPECT_EQ (model.undoStack[0].label, "Drag group");
    ASSERT_TRUE (settle ([&] { return placed (0.0f, 0.3f, 1.0f, 0.5f); }, [&] { frame (view); }));
    EXPECT_TRUE (settle ([&] { return a.openGestures == 0 && b.openGestures == 0; }, [&] { frame (view); }));

    model.undo();
    EXPECT_TRUE (settle ([&] { return placed (-0.6f, 0.1f, 0.4f, 0.3f); }, [&] { frame (view); }));
    model.redo();
    EXPECT_TRUE (settle ([&] { return placed (0.0f, 0.3f, 1.0f, 0.5f); }, [&] { frame (view); }));
}

// ---- in a window, over the room pictures the build draws -----------------------------------
// Writes the window's picture to <build>/Testing/stageview_window.png for a look.

namespace
{
/** Plays a block of a steady tone through the track. */
void sound (Track& t)
{
    // The block length matches the 480 samples given to prepareToPlay. The buffer is made afresh
    // on each call because processBlock overwrites it.
    juce::AudioBuffer<float> block (2, 480);
    juce::MidiBuffer midi;
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < block.getNumSamples(); ++n)
            block.setSample (ch, n, 0.2f * std::sin (0.0654f * float (n)));
    t.processor.processBlock (block, midi);
}
} // namespace

TEST (StageViewOnScreen, EveryTrackStandsInThePictureWhereItsEngineHearsIt)
{
    auto room = std::make_shared<ui::StageAssets> (ui::StageAssets::loadFolder (juce::File (LUMERAND_TEST_BINARY_DIR "/stage/room0")));
    ASSERT_TRUE (room->isInstalled());
    Track a, b, c;
    const std::tuple<Track*, float, float, juce::uint32> places[] = { { &a, 0.0f, 0.15f, 0xFFFF9040u },
                                                                      { &b, -0.6f, 0.6f, 0xFF40A0FFu },
                                                                      { &c, 0.7f, 0.9f, 0xFF60F080u } };
    for (const auto& [t, x, z, colour] : places)
    {
        t->processor.prepareToPlay (48000.0, 480);
        t->set ("x", x);
        t->set ("z", z);
        t->processor.updateTrackProperties ({ "track", juce::Colour (colour) });
    }
    stage::StageModel model (a.processor.stageMember());
    // Every poll plays more tone through all three tracks, so their levels are up when the model
    // reads them. The depths asked for all lie above the default of 0.1, so z > 0.1 tells that the
    // new places have arrived too.
    ASSERT_TRUE (settle ([&] {
        for (auto* t : { &a, &b, &c })
            for (int i = 0; i < 10; ++i)
                sound (*t);
        if (! lists (model, { &a, &b, &c }))
            return false;
        return std::all_of (model.sources.begin(), model.sources.end(), [] (const auto& s) { return s.level > -40.0f && s.z > 0.1f; });
    }));

    ui::StageView view (model, a.uuid());
    view.setAssets (room, ui::StageStyle::forRoom (room.get()));
    view.setSize (720, 450);
    view.addToDesktop (0);
    view.setVisible (true);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto now = [&] { return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0; };
    // The picture may first be built for fewer sources, so the wait ends only with three in it and
    // no build pending. The half second is about eleven time constants of the light, enough for it
    // to fade in.
    ASSERT_TRUE (lumerand::test::pumpMessages (lumerand::test::kPatience, [&] {
        view.tick (now());
        const auto& r = *view.currentRenderer;
        return r.image.isValid() && view.pendingRenderer == nullptr && r.sources.size() == 3 && now() > 0.5;
    }));

    const auto& r = *view.currentRenderer;
    const double factor = ui::roomscale::factorFor (view.roomSettings[0]);
    for (size_t i = 0; i < 3; ++i)
    {
        // The same index is used for the view's entries and for the renderer's footprints, so this
        // check relies on both lists having the same order.
        const auto& e = view.entries[i];
        EXPECT_GT (e.light, 0.2f) << i;
        // Takes the place the engine's probe reports, converts it to the picture's scale and
        // projects it through the picture's camera. The result is empty when the point has no
        // place in the picture, hence the check before it is used.
        const auto at = r.frame.project (ui::roomscale::toPicture (e.cues.source, factor));
        ASSERT_TRUE (at.has_value()) << i;
        const auto footprint = r.sourceFootprint ((int) i);
        EXPECT_TRUE (footprint.contains (at->toInt())) << i << ": its light is drawn where it stands";
        EXPECT_TRUE (r.image.getBounds().contains (at->toInt())) << i;
    }
    const auto shot = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    juce::File file (LUMERAND_TEST_BINARY_DIR "/Testing/stageview_window.png");
    // A JUCE file stream appends to an existing file, so an old picture has to go first or the new
    // one would be written behind it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (shot, out));
    view.removeFromDesktop();
}

// A track whose host gives it no name (every LV2 host) is captioned by the name the source rail
// shows for it, not left blank.
TEST_F (StageViewOfOneTrack, ATrackWithoutANameIsCaptionedAsTheRailNamesIt)
{
    // The entries are filled by a tick, so without this frame the overlay would have no source to
    // caption.
    frame (view);
    const auto overlay = view.overlayNow();
    ASSERT_EQ (overlay.sources.size(), 1u);
    EXPECT_EQ (overlay.sources[0].name, ui::overlay::sourceName ({}));
    EXPECT_EQ (overlay.sources[0].name, "Track");
    view.hovered = a.uuid();
    EXPECT_TRUE (view.getTooltip().startsWith ("TRACK ")) << view.getTooltip();
}
