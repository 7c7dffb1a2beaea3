// The header bar in a real window on real track processors of this process: what it shows and
// redraws, and what its items, the seat, the scenes, the SYNC badge and its menus do to the
// tracks. The pointer and the keys arrive through the window's peer, as the display server sends
// them.

#include "dsp/RoomModels.h"
#include "processor/PluginProcessor.h"
#include "stage/PlotLibrary.h"
#include "stage/StageModel.h"
#include "tests/stage/ProcessorTrack.h"
#include "tests/support/MessagePump.h"
#include "ui/art/ArchivoDefault.h"
#include "ui/editor/EditorLook.h"
#include "ui/editor/HeaderBar.h"
#include "ui/editor/HeaderBarItems.h"
#include "ui/look/GlassLookAndFeel.h"
#include "ui/look/Palettes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>

using namespace lumerand;
using lumerand::stage::StageModel;
using lumerand::ui::HeaderBar;
using lumerand::ui::HeaderItem;

namespace
{
using lumerand::stage::test::Track;

/** A track's stored scene in one slot. */
state::Document::Scene sceneOf (Track& t, int slot)
{
    std::lock_guard lock (t.processor.stageDocumentLock());
    return t.processor.stageDocument().scenes[(size_t) slot];
}

/** The stage view as far as the bar sees it. */
struct ViewStandIn final : ui::HeaderViewLink
{
    ui::StageViewKind viewKind() const override { return kind; }
    void setView (ui::StageViewKind k) override { kind = k; }
    bool showAllReflections() const override { return all; }
    void setShowAllReflections (bool on) override
    {
        all = on;
        ++redraws;
    }
    ui::StageViewKind kind = ui::StageViewKind::stage;
    bool all = false;
    int redraws = 0;
};

/** The window: the ground, and the bar across its top at the window's layout, in the stage
    window's shape, inside which its menus open. */
struct Window final : juce::Component
{
    Window (StageModel& model, ViewStandIn& view, int width) : bar (model, view)
    {
        ui::tintEditorLook (glass);
        setLookAndFeel (&glass);
        setOpaque (true);
        const float s = (float) width / 1440.0f;
        setSize (width, juce::roundToInt (900 * s));
        addAndMakeVisible (bar);
        bar.setBounds (0, 0, width, (int) std::nearbyint (78 * s));
        addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        setVisible (true);
    }
    ~Window() override
    {
        removeAllChildren();
        setLookAndFeel (nullptr);
    }
    void paint (juce::Graphics& g) override { g.fillAll (lumerand::theme::groundLow); }

    tessel8::glass::GlassLookAndFeel glass;
    HeaderBar bar;
};

constexpr auto kMouse = juce::MouseInputSource::InputSourceType::mouse;

class HeaderBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ui::art::installDefaultLook();
        tracks.clear();
        for (int i = 0; i < 2; ++i)
            tracks.push_back (std::make_unique<Track>());
        model = std::make_unique<StageModel> (tracks[0]->processor.stageMember());
        ASSERT_TRUE (settle ([&] { return listsAll(); }));
        window = std::make_unique<Window> (*model, view, 1440);
        bar().refresh();
        pump();
    }
    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        window.reset();
        model.reset();
        tracks.clear();
    }

    HeaderBar& bar() { return window->bar; }

    /** Runs the message loop until the condition holds, refreshing model and bar as the window's
        display refresh does. */
    template <typename Condition>
    bool settle (Condition condition)
    {
        return lumerand::test::pumpMessages (lumerand::test::kPatience, [&] {
            model->refresh();
            if (window != nullptr)
                bar().refresh();
            return condition();
        });
    }
    void pump() { lumerand::test::pumpMessages (std::chrono::milliseconds (30)); }

    bool listsAll() { return stage::test::lists (*model, { tracks[0].get(), tracks[1].get() }); }
    template <typename Value>
    bool allTracks (const char* id, Value value)
    {
        return std::all_of (tracks.begin(), tracks.end(), [&] (auto& t) { return std::abs (t->raw (id) - (float) value) < 1.0e-3f; });
    }

    bool sameEverywhere (const char* id, float value)
    {
        return std::all_of (model->sources.begin(), model->sources.end(),
                            [&] (const stage::Source& s) { return StageModel::valueOf (s, id) == value; });
    }

    const stage::Source* sourceOf (Track& t)
    {
        for (const auto& s : model->sources)
            if (s.uuid == t.uuid())
                return &s;
        return nullptr;
    }

    /** The centre of an item in bar pixels. */
    juce::Point<float> centreOf (HeaderItem item) { return bar().rects[(size_t) item].getCentre(); }

    void send (juce::Point<float> p, juce::ModifierKeys mods)
    {
        juce::Desktop::setMousePosition (window->localPointToGlobal (p).roundToInt());
        window->getPeer()->handleMouseEvent (kMouse, p, mods, juce::MouseInputSource::defaultPressure,
                                             juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }
    void moveTo (juce::Point<float> p) { send (p, {}); }
    void press (juce::Point<float> p, juce::ModifierKeys extra = {}) { send (p, extra.withFlags (juce::ModifierKeys::leftButtonModifier)); }
    void release (juce::Point<float> p, juce::ModifierKeys extra = {}) { send (p, extra.withoutMouseButtons()); }
    void click (juce::Point<float> p, juce::ModifierKeys extra = {})
    {
        // Mouse events take the keyboard's modifiers from the display server's latest report.
        juce::ModifierKeys::currentModifiers = extra;
        press (p, extra);
        release (p, extra);
        juce::ModifierKeys::currentModifiers = {};
        // A later press at this point must not count as a double-click.
        lumerand::test::pumpMessages (std::chrono::milliseconds (juce::MouseEvent::getDoubleClickTimeout() + 50));
    }
    void click (HeaderItem item, juce::ModifierKeys extra = {}) { click (centreOf (item), extra); }

    /** The bar as the window shows it. */
    juce::Image snapshot (float scale = 1.0f) { return bar().createComponentSnapshot (bar().getLocalBounds(), true, scale); }

    /** Clicks an item that opens a menu and returns the menu. Menus stay open only
        while the application is in front; without a window manager nobody gives the focus back
        to the window when an earlier menu closes, so the test does. */
    juce::Component::SafePointer<juce::Component> openMenuFrom (HeaderItem item)
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            window->toFront (true);
            lumerand::test::pumpMessages (std::chrono::seconds (10), [&] {
                return juce::Process::isForegroundProcess() && window->getPeer()->isFocused();
            });
            press (centreOf (item));
            release (centreOf (item));
            juce::Component::SafePointer<juce::Component> menu (openMenu());
            pump();
            if (menu != nullptr && menu->isShowing())
                return menu;
            // The focus went elsewhere as the menu opened, which closed it with no choice.
            pump();
        }
        return {};
    }

    /** The open popup menu: inside the window, which keeps it within the window's bounds. */
    juce::Component* openMenu() { return menuIn (*window); }

    static juce::Component* menuIn (juce::Component& parent)
    {
        for (auto* c : parent.getChildren())
        {
            if (c->getName() == "menu" && c->isShowing())
                return c;
            if (auto* inner = menuIn (*c))
                return inner;
        }
        return nullptr;
    }

    std::vector<std::unique_ptr<Track>> tracks;
    std::unique_ptr<StageModel> model;
    ViewStandIn view;
    std::unique_ptr<Window> window;
};

/** The bounds of the pixels that differ between two images of one size (empty when none do). */
juce::Rectangle<int> differing (const juce::Image& a, const juce::Image& b)
{
    juce::Rectangle<int> box;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (da.getPixelColour (x, y) != db.getPixelColour (x, y))
                box = box.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : box.getUnion ({ x, y, 1, 1 });
    return box;
}

/** Keeps a screenshot when LUMERAND_KEEP_SCREENSHOTS names a folder. */
void keep (const juce::Image& image, const char* name)
{
    const char* dir = std::getenv ("LUMERAND_KEEP_SCREENSHOTS");
    if (dir == nullptr || *dir == 0)
        return;
    const auto file = juce::File (dir).getChildFile (juce::String (name) + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

TEST_F (HeaderBarTest, HoveringAKeyRedrawsOnlyItsAreaAndLeavingRestoresThePicture)
{
    for (const float scale : { 1.0f, 2.0f })
    {
        const auto before = snapshot (scale);
        keep (before, scale == 1.0f ? "header-1x" : "header-2x");

        moveTo (centreOf (HeaderItem::sceneB));
        EXPECT_EQ (bar().hover, (int) HeaderItem::sceneB);
        const auto hovered = snapshot (scale);
        keep (hovered, scale == 1.0f ? "header-hover-B-1x" : "header-hover-B-2x");
        const auto changed = differing (before, hovered);
        EXPECT_FALSE (changed.isEmpty()) << "the key's picture shows at 0.22";
        const auto allowed = (bar().rects[(size_t) HeaderItem::sceneB].expanded (3.0f) * scale).getSmallestIntegerContainer();
        EXPECT_TRUE (allowed.contains (changed)) << changed.toString() << " outside " << allowed.toString();

        moveTo ({ 200.0f, 30.0f }); // the lock-up: no item
        EXPECT_EQ (bar().hover, -1);
        EXPECT_TRUE (differing (before, snapshot (scale)).isEmpty());
    }
}

TEST_F (HeaderBarTest, ItemsHitTestingAndSeatPositionFollowTheDesignFrame)
{
    window->setSize (1152, 96);
    bar().setBounds (0, 0, 1152, 62);
    const float s = 1152.0f / 1440.0f;
    EXPECT_EQ (bar().itemAt (juce::Point<float> (356, 16) * s), (int) HeaderItem::roomPrev);
    EXPECT_EQ (bar().itemAt (juce::Point<float> (379.9f, 39.9f) * s), (int) HeaderItem::roomPrev);
    EXPECT_EQ (bar().itemAt (juce::Point<float> (380.5f, 20) * s), -1) << "right edge is outside";
    EXPECT_EQ (bar().itemAt (juce::Point<float> (550, 20) * s), (int) HeaderItem::roomMenu) << "the badge is never an item";
    EXPECT_EQ (bar().itemAt (juce::Point<float> (1316, 28) * s), (int) HeaderItem::more);
    EXPECT_TRUE (bar().hitTest (0, (int) (55.0f * s)));
    EXPECT_FALSE (bar().hitTest (10, (int) std::ceil (56.0f * s)));
    EXPECT_FALSE (bar().hitTest (-1, 5));
    for (const auto& [x, seat] : { std::pair { 600.0f, 0.0f }, { 672.0f, 0.0f }, { 726.0f, 50.0f }, { 780.0f, 100.0f }, { 900.0f, 100.0f } })
        EXPECT_NEAR (bar().seatAt (x * s), seat, 1.0e-3f) << x;

    keep (snapshot(), "header-1152");
}

TEST_F (HeaderBarTest, RoomStepsMoveEveryTrackInOneUndoStepAndWrap)
{
    for (auto& t : tracks)
        t->set ("room", 2.0f);
    // Every track's copy, as the undo step records each one's old room.
    ASSERT_TRUE (settle ([&] { return sameEverywhere ("room", 2.0f); }));

    const auto steps = model->undoStack.size();
    click (HeaderItem::roomNext);
    ASSERT_TRUE (settle ([&] { return allTracks ("room", 3); }));
    ASSERT_EQ (model->undoStack.size(), steps + 1);
    EXPECT_EQ (model->undoStack.back().label, "Room");
    EXPECT_EQ (bar().shownRoom, 3);

    model->undo(); // what Ctrl-Z does in the window
    ASSERT_TRUE (settle ([&] { return allTracks ("room", 2) && bar().shownRoom == 2; }));

    constexpr int last = lumerand::dsp::rooms::kCount - 1;
    for (auto& t : tracks)
        t->set ("room", (float) last);
    ASSERT_TRUE (settle ([&] { return sameEverywhere ("room", (float) last); }));
    click (HeaderItem::roomNext);
    ASSERT_TRUE (settle ([&] { return allTracks ("room", 0); }));
    click (HeaderItem::roomPrev);
    ASSERT_TRUE (settle ([&] { return allTracks ("room", last); }));
}

TEST_F (HeaderBarTest, ARoomOutsideTheTableShowsAndStepsFromTheRoomTheEngineRenders)
{
    for (auto& t : tracks)
        t->set ("room", 0.0f);
    ASSERT_TRUE (settle ([&] { return bar().shownRoom == 0 && allTracks ("room", 0) && sameEverywhere ("room", 0.0f) && bar().agree; }));
    pump();
    const auto roomZero = snapshot();

    // The first slot past the room table.
    constexpr float outside = (float) lumerand::dsp::rooms::kCount;
    for (auto& t : tracks)
        t->set ("room", outside);
    // Both tracks, so that the bar shows the count again rather than a passing SYNC prompt.
    ASSERT_TRUE (settle ([&] { return sameEverywhere ("room", outside) && bar().agree; }));
    EXPECT_EQ (bar().shownRoom, 0);
    pump();
    const auto roomSeven = snapshot();
    keep (roomSeven, "header-room-7");
    const auto name = juce::Rectangle<int> (398, 12, 114, 32);
    EXPECT_TRUE (differing (roomZero.getClippedImage (name), roomSeven.getClippedImage (name)).isEmpty())
        << "a room past the table reads \"Tracking Room\" like room 0";

    click (HeaderItem::roomNext);
    ASSERT_TRUE (settle ([&] { return allTracks ("room", 1); }));
}

TEST_F (HeaderBarTest, SeatDragIsOneStageWideEditAndADoubleClickResetsEveryTrack)
{
    const auto steps = model->undoStack.size();
    press (juce::Point<float> (726.0f, 28.0f));
    EXPECT_TRUE (bar().seatDrag);
    send (juce::Point<float> (780.0f, 28.0f), juce::ModifierKeys::leftButtonModifier);
    EXPECT_FLOAT_EQ (bar().shownSeat, 100.0f);
    // Released over PLAN: the drag ends and PLAN does nothing.
    release (centreOf (HeaderItem::plan));
    EXPECT_FALSE (bar().seatDrag);
    EXPECT_EQ (view.kind, ui::StageViewKind::stage);
    // The drag's gestures close on every track.
    ASSERT_TRUE (settle ([&] { return allTracks ("seat", 100) && tracks[0]->openGestures == 0 && tracks[1]->openGestures == 0; }));
    ASSERT_EQ (model->undoStack.size(), steps + 1);
    EXPECT_EQ (model->undoStack.back().label, "Listener Seat");
    keep (snapshot(), "header-seat-100");

    lumerand::test::pumpMessages (std::chrono::milliseconds (juce::MouseEvent::getDoubleClickTimeout() + 50));
    const juce::Point<float> seat (700.0f, 28.0f);
    press (seat);
    release (seat);
    press (seat);
    release (seat);
    ASSERT_TRUE (settle ([&] { return allTracks ("seat", 30); }));
    EXPECT_EQ (model->undoStack.back().label, "Listener Seat");
}

TEST_F (HeaderBarTest, TracksThatDisagreeShowTheSyncBadgeWhichResyncsThem)
{
    EXPECT_TRUE (bar().agree);
    tracks[1]->set ("array", 2.0f);
    ASSERT_TRUE (settle ([&] { return ! bar().agree; }));
    keep (snapshot(), "header-sync");

    // The badge lies within ROOM, but over it the badge speaks: no ROOM hover, its own tooltip.
    const auto badge = bar().rects[(size_t) HeaderItem::syncBadge].getCentre();
    moveTo (badge);
    EXPECT_EQ (bar().hover, -1);
    EXPECT_EQ (bar().getTooltip(), juce::String::fromUTF8 (ui::header::kSyncTooltip));
    EXPECT_TRUE (bar().getMouseCursor() == juce::MouseCursor::PointingHandCursor);
    moveTo (centreOf (HeaderItem::roomMenu).withX (bar().rects[(size_t) HeaderItem::roomMenu].getX() + 8.0f));
    EXPECT_EQ (bar().hover, (int) HeaderItem::roomMenu);
    EXPECT_TRUE (bar().getTooltip().startsWith ("ROOM"));

    // Pressed on the room menu and released on the badge: the badge wins.
    const auto steps = model->undoStack.size();
    click (badge);
    EXPECT_EQ (openMenu(), nullptr);
    ASSERT_EQ (model->undoStack.size(), steps + 1);
    EXPECT_EQ (model->undoStack.back().label, "Resync the room");
    ASSERT_TRUE (settle ([&] { return bar().agree; }));
    EXPECT_TRUE (allTracks ("array", tracks[1]->raw ("array")));
}

TEST_F (HeaderBarTest, ScenesStoreWithShiftAndRecallAsOneStepWhoseUndoRestoresTheLevelLock)
{
    auto& a = *tracks[0];
    a.set ("x", -0.5f);
    a.set ("levelLock", 1.0f);
    const auto steps = model->undoStack.size();
    click (HeaderItem::sceneC, juce::ModifierKeys::shiftModifier);
    ASSERT_TRUE (settle ([&] { return sceneOf (a, 2).valid && sceneOf (*tracks[1], 2).valid; }));
    EXPECT_EQ (model->undoStack.size(), steps);
    EXPECT_EQ (bar().lastScene, -1);

    a.set ("x", 0.5f);
    a.set ("levelLock", 0.0f);
    ASSERT_TRUE (settle ([&] {
        const auto* s = sourceOf (a);
        return s != nullptr && s->levelLock == 0.0f && std::abs (s->x - 0.5f) < 1e-3f;
    }));
    click (HeaderItem::sceneC);
    EXPECT_EQ (bar().lastScene, 2);
    ASSERT_EQ (model->undoStack.size(), steps + 1);
    EXPECT_EQ (model->undoStack.back().label, "Scene C");
    ASSERT_TRUE (settle ([&] { return std::abs (a.raw ("x") + 0.5f) < 1e-3f && a.raw ("levelLock") == 1.0f; }));

    model->undo();
    ASSERT_TRUE (settle ([&] { return std::abs (a.raw ("x") - 0.5f) < 1e-3f; }));
    EXPECT_EQ (a.raw ("levelLock"), 0.0f) << "undo puts the level lock back too";
    EXPECT_EQ (bar().lastScene, 2) << "undo does not unlight the key";
}

TEST_F (HeaderBarTest, APlotFromTheMenuPlacesTheTracksAndEscapeLeavesThem)
{
    const auto plots = stage::factoryPlots();
    ASSERT_FALSE (plots.empty());
    for (auto& t : tracks)
        t->set ("x", 0.9f);
    ASSERT_TRUE (settle ([&] { return allTracks ("x", 0.9f); }));

    std::vector<stage::PlotSource> placing;
    for (const auto& s : model->sources)
        placing.push_back ({ s.uuid, s.role, s.name, s.width, s.level });
    const auto placements = stage::assign (plots[0], placing);
    ASSERT_EQ (placements.size(), tracks.size());

    // Escape dismisses the menu: nothing moves and PLOTS is unlit again.
    const auto steps = model->undoStack.size();
    auto menu = openMenuFrom (HeaderItem::plots);
    ASSERT_TRUE (menu != nullptr);
    EXPECT_TRUE (bar().plotMenuOpen);
    EXPECT_EQ (bar().pressed, (int) HeaderItem::plots);
    keep (window->createComponentSnapshot (window->getLocalBounds()), "header-plots-open");
    ASSERT_TRUE (menu != nullptr);
    menu->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_TRUE (settle ([&] { return ! bar().plotMenuOpen; }));
    EXPECT_EQ (bar().pressed, -1);
    EXPECT_EQ (model->undoStack.size(), steps);
    EXPECT_TRUE (allTracks ("x", 0.9f));

    // The first plot, chosen by the keyboard.
    menu = openMenuFrom (HeaderItem::plots);
    ASSERT_TRUE (menu != nullptr);
    menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (settle ([&] { return ! bar().plotMenuOpen; }));
    ASSERT_EQ (model->undoStack.size(), steps + 1);
    EXPECT_EQ (model->undoStack.back().label, "Plot: " + plots[0].name);

    for (const auto& place : placements)
    {
        auto& t = *std::find_if (tracks.begin(), tracks.end(), [&] (auto& tr) { return tr->uuid() == place.id; });
        EXPECT_TRUE (settle ([&] { return std::abs (t->raw ("x") - place.x) < 1e-3f && std::abs (t->raw ("z") - place.z) < 1e-3f; }));
    }
}

TEST_F (HeaderBarTest, ViewKeysMenusAndUndoFollowTheViewAndTheModel)
{
    click (HeaderItem::plan);
    EXPECT_EQ (view.kind, ui::StageViewKind::plan);
    bar().refresh();
    EXPECT_EQ (bar().shownView, 1);

    // The array menu's second item: every track takes the spaced pair.
    auto menu = openMenuFrom (HeaderItem::array);
    ASSERT_TRUE (menu != nullptr);
    for (int i = 0; i < 2; ++i)
        menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (settle ([&] { return allTracks ("array", 1); }));
    EXPECT_EQ (model->undoStack.back().label, "Listener Array");

    moveTo (centreOf (HeaderItem::undo));
    EXPECT_EQ (bar().getTooltip(), juce::String::fromUTF8 ("UNDO — Listener Array."));
    click (HeaderItem::undo);
    ASSERT_TRUE (settle ([&] { return allTracks ("array", 0); }));
    click (HeaderItem::redo);
    ASSERT_TRUE (settle ([&] { return allTracks ("array", 1); }));

    // MORE toggles the view's reflections switch, without an undo step.
    const auto steps = model->undoStack.size();
    menu = openMenuFrom (HeaderItem::more);
    ASSERT_TRUE (menu != nullptr);
    menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (lumerand::test::pumpMessages (std::chrono::seconds (5), [&] { return view.all; }));
    EXPECT_EQ (view.redraws, 1);
    EXPECT_EQ (model->undoStack.size(), steps);
}

TEST_F (HeaderBarTest, APlotMenuThatAnswersAfterItsBarIsGoneDoesNothing)
{
    ASSERT_TRUE (openMenuFrom (HeaderItem::plots) != nullptr);
    const auto steps = model->undoStack.size();
    window.reset();
    juce::PopupMenu::dismissAllActiveMenus();
    lumerand::test::pumpMessages (std::chrono::milliseconds (200));
    EXPECT_EQ (model->undoStack.size(), steps);
}

TEST_F (HeaderBarTest, TextsForNoOneAndManyTracks)
{
    const auto dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");
    struct Case { size_t sources; const char* room; const char* count; };
    const Case cases[] = { { 0, "-", "0 TRACKS" }, { 1, "Tracking Room", "1 TRACK" }, { 2, "Tracking Room", "2 TRACKS" } };
    for (const auto& c : cases)
    {
        model->refresh();
        model->sources.resize (c.sources);
        bar().refresh();
        EXPECT_EQ (bar().roomText(), c.room) << c.sources;
        EXPECT_EQ (HeaderBar::countText (bar().shownCount), c.count) << c.sources;
    }
    EXPECT_EQ (HeaderBar::countText (-1), "0 TRACKS") << "before the first refresh";
    ASSERT_TRUE (model->undoStack.empty());
    moveTo (centreOf (HeaderItem::undo));
    EXPECT_EQ (bar().getTooltip(), "UNDO" + dash + "nothing to undo.");
}

TEST_F (HeaderBarTest, TheWholeSyncPromptShowsWithinTheBadgeAtEverySize)
{
    tracks[1]->set ("array", 2.0f);
    ASSERT_TRUE (settle ([&] { return ! bar().agree; }));
    const auto whole = juce::String::fromUTF8 (ui::header::kSyncText);
    // The host's narrowest, first and widest window, each at one and two pixels per point.
    for (const int width : { 1152, 1440, 2560 })
    {
        window->setSize (width, juce::roundToInt (120.0f * (float) width / 1440.0f));
        bar().setBounds (0, 0, width, (int) std::nearbyint (78.0f * (float) width / 1440.0f));
        const auto badge = bar().rects[(size_t) HeaderItem::syncBadge];

        juce::StringArray shown;
        for (const auto& [line, area] : bar().syncLines())
        {
            shown.add (line);
            EXPECT_LE (bar().syncFont().getStringWidthFloat (line), area.getWidth()) << line << " at " << width;
            EXPECT_TRUE (badge.contains (area)) << width;
        }
        EXPECT_EQ (shown.joinIntoString (" "), whole) << width;

        for (const float scale : { 1.0f, 2.0f })
        {
            // The lit letters: pixels far brighter than the same pixels with the count shown.
            const auto prompt = snapshot (scale);
            bar().agree = true;
            bar().repaint();
            const auto count = snapshot (scale);
            bar().agree = false;
            bar().repaint();
            keep (prompt, ("header-sync-" + juce::String (width) + "-" + juce::String (scale, 0)).toRawUTF8());

            juce::Rectangle<int> ink;
            for (int y = 0; y < prompt.getHeight(); ++y)
                for (int x = 0; x < prompt.getWidth(); ++x)
                    if (prompt.getPixelAt (x, y).getBrightness() - count.getPixelAt (x, y).getBrightness() > 0.35f)
                        ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });
            const auto inBadge = (badge * scale).expanded (1.0f).getSmallestIntegerContainer();
            EXPECT_TRUE (inBadge.contains (ink)) << ink.toString() << " outside " << inBadge.toString() << " at " << width << " x" << scale;
            // Both lines show, the longer one across most of the badge.
            EXPECT_GT (ink.getWidth(), juce::roundToInt (0.8f * badge.getWidth() * scale)) << width << " x" << scale;
            EXPECT_GT (ink.getHeight(), juce::roundToInt (1.5f * bar().syncFont().getHeight() * scale)) << width << " x" << scale;
        }
    }
}

TEST_F (HeaderBarTest, EveryMenuIsDrawnInTheWindowsLook)
{
    auto& look = window->glass;
    const auto background = look.findColour (juce::PopupMenu::backgroundColourId);
    const auto highlight = look.findColour (juce::PopupMenu::highlightedBackgroundColourId);
    ASSERT_EQ (highlight.getARGB(), 0xE6ABA3DDu);
    const auto lit = background.overlaidWith (highlight);
    const auto near = [] (juce::Colour a, juce::Colour b) {
        return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2
               && std::abs (a.getBlue() - b.getBlue()) <= 2;
    };
    // The framework's own menu colours, which a menu without the window's look is drawn in.
    const juce::Colour foreignBackground (0xFF323E44), foreignHighlight (0xFF181F22);

    for (const auto item : { HeaderItem::roomMenu, HeaderItem::array, HeaderItem::plots, HeaderItem::more })
    {
        auto menu = openMenuFrom (item);
        ASSERT_TRUE (menu != nullptr) << (int) item;
        // Lights the first item. The snapshots paint at once, with no message pumped in between:
        // on a display without a window manager a pass of the loop can move the focus and close
        // the menu with no choice.
        menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        ASSERT_TRUE (menu != nullptr) << (int) item;
        for (const float scale : { 1.0f, 2.0f })
        {
            const auto shot = menu->createComponentSnapshot (menu->getLocalBounds(), true, scale);
            keep (shot, ("header-menu-" + juce::String ((int) item) + "-" + juce::String (scale, 0)).toRawUTF8());
            int ground = 0, lighted = 0, foreign = 0;
            for (int y = 0; y < shot.getHeight(); ++y)
                for (int x = 0; x < shot.getWidth(); ++x)
                {
                    const auto c = shot.getPixelAt (x, y);
                    ground += near (c, background) ? 1 : 0;
                    lighted += near (c, lit) ? 1 : 0;
                    foreign += c == foreignBackground || c == foreignHighlight ? 1 : 0;
                }
            const int all = shot.getWidth() * shot.getHeight();
            // Most of a menu is its ground or its lit item (a one-item menu lit is nearly all lit).
            EXPECT_GT (ground, 0) << "menu " << (int) item << " x" << scale;
            EXPECT_GT (ground + lighted, all / 2) << "menu " << (int) item << " x" << scale;
            EXPECT_GT (lighted, all / 40) << "menu " << (int) item << " x" << scale;
            EXPECT_EQ (foreign, 0) << "menu " << (int) item << " x" << scale;
        }
        menu->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        ASSERT_TRUE (settle ([&] { return openMenu() == nullptr && ! bar().plotMenuOpen; }));
    }
}

/** The rows between the first and the last pixel of an area of the window that stand out from the
    area's ground (a pixel right of the middle), in window pixels; the menu's frame at the area's
    sides is left out. */
int inkHeight (juce::Component& window, juce::Rectangle<int> area)
{
    constexpr int frame = 4;
    const auto shot = window.createComponentSnapshot (area, true, 1.0f);
    const auto ground = shot.getPixelAt (shot.getWidth() - 2 * frame, shot.getHeight() / 2).getPerceivedBrightness();
    int top = -1, bottom = -1;
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = frame; x < shot.getWidth() - frame; ++x)
            if (std::abs (shot.getPixelAt (x, y).getPerceivedBrightness() - ground) > 0.2f)
            {
                top = top < 0 ? y : top;
                bottom = y;
                break;
            }
    return top < 0 ? 0 : bottom - top + 1;
}

TEST_F (HeaderBarTest, EveryMenuIsDrawnAtTheBarsScale)
{
    const HeaderItem items[] { HeaderItem::roomMenu, HeaderItem::array, HeaderItem::plots, HeaderItem::more };
    std::map<int, std::map<int, std::pair<int, int>>> sizes; // width -> item -> (item height, ink height)
    for (const int width : { 1440, 1152, 2560 })
    {
        window = std::make_unique<Window> (*model, view, width);
        bar().refresh();
        pump();
        for (const auto item : items)
        {
            SCOPED_TRACE (juce::String (width) + " wide, menu " + juce::String ((int) item));
            auto menu = openMenuFrom (item);
            ASSERT_TRUE (menu != nullptr);
            ASSERT_GT (menu->getNumChildComponents(), 0);
            auto* first = menu->getChildComponent (0);
            const auto area = window->getLocalArea (first, first->getLocalBounds());
            sizes[width][(int) item] = { area.getHeight(), inkHeight (*window, area) };
            keep (window->createComponentSnapshot (window->getLocalArea (menu, menu->getLocalBounds())),
                  ("header-menu-" + juce::String ((int) item) + "-at-" + juce::String (width)).toRawUTF8());
            menu->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
            ASSERT_TRUE (settle ([&] { return openMenu() == nullptr && ! bar().plotMenuOpen; }));
        }
    }
    for (const auto item : items)
    {
        const auto [rowAt1, inkAt1] = sizes[1440][(int) item];
        ASSERT_GT (inkAt1, 6) << "menu " << (int) item << ": its first item shows text";
        for (const int width : { 1152, 2560 })
        {
            const float s = (float) width / 1440.0f;
            const auto [row, ink] = sizes[width][(int) item];
            EXPECT_NEAR ((float) row, (float) rowAt1 * s, 1.5f) << "menu " << (int) item << " at " << width;
            EXPECT_NEAR ((float) ink, (float) inkAt1 * s, 2.0f) << "menu " << (int) item << " at " << width;
        }
    }
}
