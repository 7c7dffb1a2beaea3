// The stage view in a real window over the build's pictures of room 0, with three real track
// processors on the in-process stage: the pointer arrives through the window's peer as the
// display server reports it, keys through the peer's key handling, and the accessibility press
// action straight on an element's handler (this platform has no accessibility back end).
//
// With LUMERAND_STAGEVIEW_HOLD=<seconds> the window stays up that long after the drag, for a
// screenshot of the display.

#include "stage/StageModel.h"
#include "stage/StageService.h"
#include "tests/stage/ProcessorTrack.h"
#include "tests/support/BareDisplay.h"
#include "tests/support/MessagePump.h"
#include "ui/stage/RoomScale.h"
#include "ui/stage/StageLibrary.h"
#include "ui/stage/StageView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

using namespace lumerand;
using stage::StageModel;
using ui::StageView;

namespace
{
/** A real track placed on the stage. */
struct Track : stage::test::Track
{
    void place (float x, float z)
    {
        set ("x", x);
        set ("z", z);
    }
};

/** The three tracks live for the whole run, and each test places them again: tracks joining and
    leaving the process's stage between tests are not what these tests are about. */
struct Tracks : ::testing::Environment
{
    void SetUp() override
    {
        for (auto& t : all)
            t = std::make_unique<Track>();
    }
    void TearDown() override
    {
        for (auto& t : all)
            t.reset();
    }

    std::array<std::unique_ptr<Track>, 3> all;
};

Tracks* const tracks = static_cast<Tracks*> (::testing::AddGlobalTestEnvironment (new Tracks));

class StageWindow : public ::testing::Test
{
protected:
    StageWindow()
    {
        test::prepareBareDisplay();
        a.place (-0.5f, 0.3f);
        b.place (0.3f, 0.5f);
        c.place (0.6f, 0.8f);
        std::shared_ptr<const ui::StageAssets> room = ui::StageLibrary::load (0);
        if (room == nullptr)
            return;
        view.rowWorkers = 1;
        view.setAssets (room, ui::StageStyle::forRoom (room.get()));
        view.onSelectionChanged = [this] { ++selectionCalls; };
        view.onViewKind = [this] (ui::StageViewKind) { ++viewKindCalls; };
        view.setBounds (0, 0, 960, 600);
        window.setBounds (40, 40, 960, 600);
        window.addAndMakeVisible (view);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    ~StageWindow() override
    {
        if (model.isDragging())
            model.endDrag();
        // Commands to the other tracks travel through the stage service: let them land before
        // the next test places the tracks again.
        auto& service = stage::StageService::instance();
        const auto until = service.cycles() + 3;
        frames ([&] { return service.cycles() >= until && model.retryQueue.empty(); });
    }

    /** One display refresh: the members' turns, then the view's tick. */
    void frame()
    {
        test::pumpMessages (std::chrono::milliseconds (4));
        view.tick (now += 1.0 / 60.0);
    }

    template <typename Condition>
    bool frames (Condition done)
    {
        const auto end = std::chrono::steady_clock::now() + test::kPatience;
        while (! done())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            frame();
        }
        return true;
    }

    /** Waits for the first picture with every track on it where it was placed, probed and
        handed over. */
    bool ready()
    {
        const auto placed = [&] (const StageView::Entry& e) {
            auto& t = trackOf (e.source.uuid);
            return e.source.x == t.raw ("x") && e.source.z == t.raw ("z");
        };
        return frames ([&] {
            return view.currentRenderer->image.isValid() && view.entries.size() == 3
                && std::all_of (view.entries.begin(), view.entries.end(), placed)
                && view.currentRenderer->sources.size() == 3 && view.elements.size() == 3
                && std::all_of (view.entries.begin(), view.entries.end(), [] (const auto& e) { return e.cuesValid; });
        });
    }

    /** Where track t's source stands on the floor, in view units. */
    juce::Point<float> pointOf (Track& t)
    {
        const auto& e = view.entries[(size_t) view.indexOf (t.uuid())];
        auto at = ui::roomscale::toPicture (e.cues.source, ui::roomscale::factorFor (view.roomSettings[0]));
        at.z = view.assets->surfaceZ;
        const auto& r = *view.currentRenderer;
        return (*r.frame.project (at) / (double) r.displayScale).toFloat();
    }

    void pointer (juce::Point<float> p, juce::ModifierKeys keys, bool button)
    {
        juce::ModifierKeys::currentModifiers = keys;
        auto mods = button ? keys.withFlags (juce::ModifierKeys::leftButtonModifier) : keys;
        window.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, mods,
                                            juce::MouseInputSource::defaultPressure,
                                            juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }

    /** A press at `from`, moves through `path` (offsets from `from`) and a release at its end. */
    void drag (juce::Point<float> from, std::initializer_list<juce::Point<float>> path, juce::ModifierKeys keys = {})
    {
        pointer (from, keys, false);
        pointer (from, keys, true);
        auto last = from;
        for (auto step : path)
        {
            last = from + step;
            pointer (last, keys, true);
            frame();
        }
        pointer (last, keys, false);
        juce::ModifierKeys::currentModifiers = {};
    }

    /** What ready() waits for, for a failure's message. */
    std::string state()
    {
        std::ostringstream out;
        out << "picture " << view.currentRenderer->image.isValid() << " entries " << view.entries.size() << " drawn "
            << view.currentRenderer->sources.size() << " elements " << view.elements.size();
        for (const auto& e : view.entries)
            out << " [" << e.source.x << "," << e.source.z << " " << e.cuesValid << "]";
        for (auto* t : { &a, &b, &c })
            out << " (" << t->raw ("x") << "," << t->raw ("z") << ")";
        return out.str();
    }

    Track& trackOf (const peers::Uuid& id) { return id == a.uuid() ? a : id == b.uuid() ? b : c; }

    bool key (const juce::KeyPress& k) { return window.getPeer()->handleKeyPress (k); }

    bool selected (std::initializer_list<Track*> tracks)
    {
        std::vector<peers::Uuid> ids;
        for (auto* t : tracks)
            ids.push_back (t->uuid());
        return view.selection == ids;
    }

    void hold()
    {
        const auto seconds = juce::SystemStats::getEnvironmentVariable ("LUMERAND_STAGEVIEW_HOLD", "0").getDoubleValue();
        const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * seconds;
        // The tracks play nothing, so their sources are dark and draw no links: light them in
        // the overlay, every track's reflections on, for the picture.
        view.showAllReflections = true;
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            frame();
            for (auto& e : view.entries)
                e.light = 1.0f;
            view.repaint();
        }
    }

    Track &a = *tracks->all[0], &b = *tracks->all[1], &c = *tracks->all[2];
    StageModel model { a.processor.stageMember() };
    StageView view { model, a.uuid() };
    juce::Component window;
    double now = 0.0;
    int selectionCalls = 0;
    int viewKindCalls = 0;
};

TEST_F (StageWindow, PressAndDragMoveASourceAndRecordADrag)
{
    ASSERT_NE (view.assets, nullptr) << "the build's pictures of room 0 (LUMERAND_STAGE_ASSETS)";
    ASSERT_TRUE (ready()) << state();
    ASSERT_TRUE (selected ({ &a })) << "the own track, chosen by the tick";
    selectionCalls = 0;
    const float startX = b.raw ("x");

    // 2.5 units rounds to 2: a click that selects.
    const auto at = pointOf (b);
    drag (at, { { 1.5f, 2.0f } });
    EXPECT_TRUE (selected ({ &b }));
    EXPECT_EQ (selectionCalls, 1);
    EXPECT_TRUE (model.undoStack.empty());
    EXPECT_FALSE (view.dragging);

    // 2.6 units starts the drag; the source follows the pointer to the right.
    pointer (at, {}, true);
    pointer (at + juce::Point<float> (2.6f, 0.0f), {}, true);
    EXPECT_TRUE (view.dragging);
    EXPECT_TRUE (model.isDragging());
    for (float dx = 10.0f; dx <= 60.0f; dx += 10.0f)
    {
        pointer (at + juce::Point<float> (dx, 0.0f), {}, true);
        frame();
    }
    EXPECT_GT (model.dragOffset()[0], 0.02f);

    // Shift holds the level from the next event on; Ctrl moves at a quarter of the pointer's
    // speed: the same pointer position gives a quarter of the offset.
    pointer (at + juce::Point<float> (61.0f, 0.0f), {}, true);
    const float plain = view.dragDelta.x;
    EXPECT_FALSE (model.holdLevel);
    pointer (at + juce::Point<float> (60.0f, 0.0f), juce::ModifierKeys::shiftModifier, true);
    EXPECT_TRUE (model.holdLevel);
    pointer (at + juce::Point<float> (61.0f, 0.0f), juce::ModifierKeys::commandModifier, true);
    EXPECT_FALSE (model.holdLevel);
    EXPECT_NEAR (view.dragDelta.x, 0.25f * plain, 0.002f);
    pointer (at + juce::Point<float> (60.0f, 0.0f), {}, true);
    pointer (at + juce::Point<float> (60.0f, 0.0f), {}, false);
    EXPECT_FALSE (view.dragging);
    ASSERT_EQ (model.undoStack.size(), 1u);
    EXPECT_EQ (model.undoStack.back().label, "Drag");
    EXPECT_TRUE (frames ([&] { return b.raw ("x") > startX + 0.02f; }));
    EXPECT_FLOAT_EQ (a.raw ("x"), -0.5f);
    EXPECT_FLOAT_EQ (c.raw ("x"), 0.6f);
    hold();
}

TEST_F (StageWindow, AGroupDragStopsAtTheEdgeAndKeepsItsShape)
{
    ASSERT_NE (view.assets, nullptr);
    ASSERT_TRUE (ready()) << state();
    drag (pointOf (b), {});
    drag (pointOf (a), {}, juce::ModifierKeys::shiftModifier);
    ASSERT_TRUE (selected ({ &b, &a }));
    EXPECT_TRUE (model.undoStack.empty()) << "clicks move nothing";

    // Pressing a member keeps the group; far to the left, A meets the edge and B keeps its distance.
    drag (pointOf (a), { { -20.0f, 0.0f }, { -400.0f, 0.0f }, { -1500.0f, 0.0f } });
    EXPECT_TRUE (selected ({ &b, &a }));
    ASSERT_EQ (model.undoStack.size(), 1u);
    EXPECT_EQ (model.undoStack.back().label, "Drag group");
    EXPECT_TRUE (frames ([&] { return std::abs (a.raw ("x") + 1.0f) < 1e-4f && std::abs (b.raw ("x") + 0.2f) < 1e-4f; }))
        << a.raw ("x") << " " << b.raw ("x");
    EXPECT_NEAR (b.raw ("z") - a.raw ("z"), 0.2f, 1e-4f);
    EXPECT_FLOAT_EQ (c.raw ("x"), 0.6f);

    // Shift on a selected source takes it out of the selection and drags nothing.
    drag (pointOf (b), { { 30.0f, 0.0f } }, juce::ModifierKeys::shiftModifier);
    EXPECT_TRUE (selected ({ &a }));
    EXPECT_EQ (model.undoStack.size(), 1u);
}

TEST_F (StageWindow, KeysCycleNudgeAndSwitchTheCamera)
{
    ASSERT_NE (view.assets, nullptr);
    ASSERT_TRUE (ready()) << state();
    view.grabKeyboardFocus();
    ASSERT_TRUE (test::pumpMessages (std::chrono::seconds (10), [&] { return view.hasKeyboardFocus (false); }));

    view.selection.clear();
    EXPECT_TRUE (key (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_TRUE (model.undoStack.empty()) << "an arrow without a selection is taken and does nothing";

    const auto first = view.entries.front().source.uuid, last = view.entries.back().source.uuid;
    EXPECT_TRUE (key (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (view.selection, std::vector<peers::Uuid> { last }) << "Shift-Tab from nothing: the last";
    EXPECT_TRUE (key (juce::KeyPress (juce::KeyPress::tabKey)));
    EXPECT_EQ (view.selection, std::vector<peers::Uuid> { first }) << "Tab wraps";

    // The Right arrow moves the selected source 0.1 m across as one step.
    Track* t = &trackOf (first);
    const float x = t->raw ("x");
    EXPECT_TRUE (key (juce::KeyPress (juce::KeyPress::rightKey)));
    ASSERT_EQ (model.undoStack.size(), 1u);
    EXPECT_EQ (model.undoStack.back().label, "Move");
    const float step = 0.1f / (float) view.roomModel.stageHalfWidth;
    EXPECT_TRUE (frames ([&] { return std::abs (t->raw ("x") - (x + step)) < 1e-4f; })) << t->raw ("x");

    EXPECT_TRUE (key (juce::KeyPress ('p', {}, 'p')));
    EXPECT_EQ (view.viewKind, ui::StageViewKind::plan);
    EXPECT_TRUE (key (juce::KeyPress ('P', juce::ModifierKeys::shiftModifier, 'P')));
    EXPECT_EQ (view.viewKind, ui::StageViewKind::stage);
    EXPECT_EQ (viewKindCalls, 2);
    EXPECT_FALSE (key (juce::KeyPress ('q', {}, 'q')));
}

TEST_F (StageWindow, AccessibilityElementsDescribeAndSelect)
{
    ASSERT_NE (view.assets, nullptr);
    ASSERT_TRUE (ready()) << state();
    for (size_t i = 0; i < view.entries.size(); ++i)
    {
        auto& element = *view.elements[i];
        const auto& e = view.entries[i];
        EXPECT_EQ (element.uuid, e.source.uuid);
        EXPECT_EQ (element.getDescription(), StageView::describe (StageView::roleLabel (e.source.role), e.cues.distance,
                                                                  e.cues.azimuthDeg));
        EXPECT_TRUE (view.getLocalBounds().intersects (element.getBounds()));
        EXPECT_TRUE (element.getBounds().contains (pointOf (trackOf (e.source.uuid)).toInt())) << i;
        auto* handler = element.getAccessibilityHandler();
        ASSERT_NE (handler, nullptr);
        EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::button);
        EXPECT_TRUE (handler->getActions().invoke (juce::AccessibilityActionType::press));
        EXPECT_EQ (view.selection, std::vector<peers::Uuid> { e.source.uuid });
    }
}
} // namespace
