// The stage window on a real track processor: what createEditor builds, the layout at the sizes a
// host may choose, the pacing of the display pass, room loading, the undo keys, the rail's binding,
// the drawer's relayout, the isolation notice on a restored track, and the update check.

#include "tests/editor/EditorTestSupport.h"
#include "tests/updates/UpdateTestSupport.h"

#include "platform/Platform.h"
#include "ui/editor/EditorLayout.h"
#include "ui/look/Palettes.h"

using namespace lumerand;
using lumerand::test::EditorTest;
namespace layout = lumerand::ui::editor;

namespace
{
void expectLaidOut (const LumerandAudioProcessorEditor& e)
{
    const auto want = layout::layOutWindow (e.getWidth(), e.getHeight(), e.drawer.open);
    EXPECT_EQ (e.view.getBounds(), want.view);
    EXPECT_EQ (e.header.getBounds(), want.header);
    EXPECT_EQ (e.rail.getBounds(), want.rail);
    EXPECT_EQ (e.drawer.getBounds(), want.drawer);
    EXPECT_EQ (e.updateChip.getBounds(), want.chip);
    EXPECT_EQ (e.isolation.getY(), want.view.getY());
    EXPECT_FLOAT_EQ (e.isolation.textWidth, ui::IsolationNotice::textWidthFor (e.getWidth()));
}

int lines (const juce::File& log)
{
    return log.existsAsFile() ? juce::StringArray::fromLines (log.loadFileAsString().trimEnd()).size() : 0;
}

peers::Uuid selfUuid (const LumerandAudioProcessorEditor& e)
{
    for (const auto& s : e.model.sources)
        if (s.isSelf)
            return s.uuid;
    return {};
}
} // namespace

TEST_F (EditorTest, CreateEditorBuildsTheStageWindowAtItsDesignSize)
{
    auto& e = openEditor (addProcessor());
    EXPECT_EQ (e.getWidth(), 1440);
    EXPECT_EQ (e.getHeight(), 900);
    EXPECT_EQ (&e.processorRef, processors[0].get());
    expectLaidOut (e);

    // Bottom to top: view, notice, header, rail, drawer; the chip above them all.
    const juce::Component* order[] { &e.view, &e.isolation, &e.header, &e.rail, &e.drawer, &e.updateChip };
    for (size_t i = 1; i < std::size (order); ++i)
        EXPECT_LT (e.getIndexOfChildComponent (order[i - 1]), e.getIndexOfChildComponent (order[i])) << i;
    EXPECT_FALSE (e.isolation.isVisible());
    EXPECT_TRUE (e.rail.isVisible());
    EXPECT_FALSE (e.drawer.isOpaque());
    EXPECT_TRUE (e.getWantsKeyboardFocus());

    EXPECT_EQ (&e.getLookAndFeel(), &e.glass);
    EXPECT_EQ (&e.rail.getLookAndFeel(), &e.glass);
    EXPECT_EQ (e.glass.accent, theme::lightDim);
    EXPECT_EQ (e.glass.accentLit, theme::light);
    EXPECT_EQ (e.glass.findColour (juce::PopupMenu::highlightedBackgroundColourId).getARGB(), 0xE6ABA3DDu);
    EXPECT_EQ (e.glass.findColour (juce::TextEditor::highlightColourId).getARGB(), 0x59ABA3DDu);

    auto* limits = e.getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 1152);
    EXPECT_EQ (limits->getMaximumHeight(), 1600);
    EXPECT_DOUBLE_EQ (limits->getFixedAspectRatio(), 1.6);
    EXPECT_TRUE (e.isResizable());
}

TEST_F (EditorTest, EveryChildScalesWithTheWindow)
{
    auto& e = openEditor (addProcessor());
    for (const auto& [w, h] : { std::pair { 1152, 720 }, std::pair { 2560, 1600 }, std::pair { 1440, 900 } })
    {
        e.setSize (w, h);
        SCOPED_TRACE (w);
        expectLaidOut (e);
        EXPECT_FLOAT_EQ (e.updateChip.getScale(), (float) w / 1440.0f);
    }
}

TEST_F (EditorTest, EveryMenuOpensInsideTheWindow)
{
    // The window leaves the screen room on its right, where a menu from the header's right end
    // once stuck out past the window's edge.
    auto& e = openEditor (addProcessor());
    e.addToDesktop (0);
    e.setVisible (true);
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const auto menuOf = [&e]() -> juce::Component* {
        for (auto* c : e.header.menuHost.getChildren())
            if (c->getName() == "menu")
                return c;
        for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
            if (auto* c = juce::Desktop::getInstance().getComponent (i); c->getName() == "menu")
                return c;
        return nullptr;
    };
    using Show = void (ui::HeaderBar::*)();
    const std::pair<const char*, Show> menus[] { { "room", &ui::HeaderBar::showRoomMenu },
                                                 { "array", &ui::HeaderBar::showArrayMenu },
                                                 { "plots", &ui::HeaderBar::showPlotMenu },
                                                 { "more", &ui::HeaderBar::showMoreMenu } };
    for (const int w : { 1152, 1440, 2560 })
    {
        e.setSize (w, juce::roundToInt (w / 1.6));
        e.setTopLeftPosition (screen.getTopLeft());
        lumerand::test::pumpMessages (std::chrono::milliseconds (30));
        for (const auto& [name, show] : menus)
        {
            SCOPED_TRACE (juce::String (w) + " " + name);
            (e.header.*show)();
            const auto* menu = menuOf();
            ASSERT_NE (menu, nullptr);
            const auto bounds = menu->getScreenBounds();
            EXPECT_FALSE (bounds.isEmpty());
            EXPECT_TRUE (e.getScreenBounds().contains (bounds)) << bounds.toString() << " in " << e.getScreenBounds().toString();
            juce::PopupMenu::dismissAllActiveMenus();
            EXPECT_TRUE (lumerand::test::pumpMessages (lumerand::test::kPatience, [&] { return menuOf() == nullptr; }));
        }
    }
    e.removeFromDesktop();
}

TEST_F (EditorTest, OpeningTheDrawerLaysOutOnlyTheDrawerAgain)
{
    auto& e = openEditor (addProcessor());
    const auto rail = e.rail.getBounds(), view = e.view.getBounds(), header = e.header.getBounds();
    EXPECT_EQ (e.drawer.getBounds(), juce::Rectangle<int> (-8, 828, 224, 80));
    e.drawer.setOpen (true);
    EXPECT_EQ (e.drawer.getBounds(), juce::Rectangle<int> (-8, 664, 1104, 244));
    EXPECT_EQ (e.rail.getBounds(), rail);
    EXPECT_EQ (e.view.getBounds(), view);
    EXPECT_EQ (e.header.getBounds(), header);
    e.drawer.setOpen (false);
    EXPECT_EQ (e.drawer.getBounds(), juce::Rectangle<int> (-8, 828, 224, 80));
}

TEST_F (EditorTest, DisplayPassRunsAtMostEvery12AndAHalfMilliseconds)
{
    auto& e = openEditor (addProcessor());
    const auto runs = [&] { return std::tuple { e.view.lastTick, e.drawer.refreshCount }; };

    e.refreshPass (0.0);
    const auto first = runs();
    EXPECT_EQ (first, std::tuple (0.0, 1));
    e.refreshPass (0.010);
    EXPECT_EQ (runs(), first);
    e.refreshPass (0.0125);
    EXPECT_EQ (runs(), std::tuple (0.0125, 2));
    e.refreshPass (0.025);
    EXPECT_EQ (runs(), std::tuple (0.025, 3));
}

TEST_F (EditorTest, RoomPicturesLoadOnTheFirstPassAndOnlyWhenTheRoomChanges)
{
    const juce::File log (juce::String (home()) + "/stage.log");
    variables.set ("LUMERAND_STAGE_LOG", log.getFullPathName().toStdString());
    auto& p = addProcessor();
    setParameter (p, "room", 3.0f);
    auto& e = openEditor (p);
    EXPECT_EQ (e.loadedRoom, -1);
    EXPECT_EQ (e.assets, nullptr);

    // The member publishes the room on its own refresh; the first pass asks for room 0 and a
    // later pass for the stage's room. Rooms load off the message thread, the newest request
    // first: room 0's search may be given up before it began.
    const auto settled = [&] (int room) { return e.loadedRoom == room && ! e.roomLoads.busy(); };
    ASSERT_TRUE (passUntil ([&] { return settled (3); }));
    ASSERT_NE (e.assets, nullptr);
    EXPECT_EQ (e.assets->room, 3);
    EXPECT_EQ (e.view.assets, e.assets);
    const int searched = lines (log);
    EXPECT_TRUE (searched == 1 || searched == 2) << searched;
    const auto loaded = e.assets;

    passUntil ([] { return false; }, std::chrono::milliseconds (200));
    EXPECT_EQ (lines (log), searched);
    EXPECT_EQ (e.assets, loaded);

    // A room without pictures is looked up once and kept as the loaded room; the next pass
    // goes back to the stage's room.
    e.loadRoom (99);
    EXPECT_EQ (e.loadedRoom, 99);
    EXPECT_EQ (e.assets, nullptr);
    EXPECT_EQ (e.view.assets, nullptr);
    e.loadRoom (99);
    ASSERT_TRUE (test::pumpMessages (test::kPatience, [&] { return ! e.roomLoads.busy(); }));
    EXPECT_EQ (e.assets, nullptr);
    EXPECT_FALSE (e.view.picturesLoading);
    EXPECT_EQ (lines (log), searched + 1);
    ASSERT_TRUE (passUntil ([&] { return settled (3); }));
    EXPECT_EQ (lines (log), searched + 2);

    setParameter (p, "room", 2.0f);
    ASSERT_TRUE (passUntil ([&] { return settled (2); }));
    ASSERT_NE (e.assets, nullptr);
    EXPECT_EQ (e.assets->room, 2);
    EXPECT_EQ (lines (log), searched + 3);
}

// Room 0's pictures broken: the view idles without pictures, and the window still refreshes the
// model and loads the stage's own room.
TEST_F (EditorTest, MissingRoomZeroStillLoadsTheStagesRoom)
{
    const juce::File rooms (juce::String (home()) + "/rooms");
    ASSERT_TRUE (rooms.getChildFile ("room0").createDirectory());
    ASSERT_TRUE (rooms.getChildFile ("room0/cameras.json").replaceWithText ("{}"));
    ASSERT_TRUE (juce::File (LUMERAND_TEST_BINARY_DIR "/stage/room3").createSymbolicLink (rooms.getChildFile ("room3"), false));
    variables.set ("LUMERAND_STAGE_ASSETS", rooms.getFullPathName().toStdString());

    auto& p = addProcessor();
    setParameter (p, "room", 3.0f);
    auto& e = openEditor (p);
    ASSERT_TRUE (passUntil ([&] { return e.loadedRoom == 3 && ! e.roomLoads.busy(); }));
    ASSERT_NE (e.assets, nullptr);
    EXPECT_EQ (e.assets->room, 3);
    EXPECT_EQ (e.view.assets, e.assets);
}

TEST_F (EditorTest, UndoAndRedoKeys)
{
    auto& e = openEditor (addProcessor());
    ASSERT_TRUE (passUntil ([&] { return selfUuid (e) != peers::Uuid {}; }));
    e.model.setParamOf (selfUuid (e), "width", 40.0f, "WIDTH");
    ASSERT_EQ (e.model.undoStack.size(), 1u);

    using juce::ModifierKeys;
    const int cmd = ModifierKeys::commandModifier, shift = ModifierKeys::shiftModifier, alt = ModifierKeys::altModifier;
    struct Case
    {
        int key, modifiers;
        bool consumed;
        size_t undoAfter;
    };
    const Case cases[] {
        { 'z', 0, false, 1 },            { 'Z', shift, false, 1 },        { 'x', cmd, false, 1 },
        { 'z', cmd, true, 0 },           { 'z', cmd | shift, true, 1 },   { 'Z', cmd | alt, true, 0 },
        { 'y', cmd, true, 1 },           { 'z', cmd, true, 0 },           { 'Y', cmd | shift, true, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::KeyPress (c.key, c.modifiers, 0).getTextDescription());
        EXPECT_EQ (e.keyPressed (juce::KeyPress (c.key, c.modifiers, 0)), c.consumed);
        EXPECT_EQ (e.model.undoStack.size(), c.undoAfter);
        // A consumed key refreshes the header, which shows the new undo state at once.
        if (c.consumed)
        {
            EXPECT_EQ (e.header.canUndo, c.undoAfter > 0);
            EXPECT_EQ (e.header.canRedo, e.model.redoStack.size() > 0);
        }
    }
}

namespace
{
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> at, juce::Point<float> down, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, down, now, 1, dragged);
}
} // namespace

// A real drag of the own source on the stage view, undone and redone with the window's keys 0, 1
// and 5 display passes after the mouse-up, while the drag's smoothing may still be on its way: the
// position the track holds a second later is the undone (then the redone) one.
TEST_F (EditorTest, UndoAndRedoADragWithTheKeys)
{
    auto& p = addProcessor();
    auto& e = openEditor (p);
    // A new track places itself once the host settles; a drag before that would race the placing.
    ASSERT_TRUE (passUntil ([&] { return ! p.stageMember().autoPlacePending.load(); }));
    const auto self = [&] { return std::find_if (e.model.sources.begin(), e.model.sources.end(), [] (auto& s) { return s.isSelf; }); };
    const auto heldX = [&] { return p.parameters.getParameter ("x")->convertFrom0to1 (p.parameters.getParameter ("x")->getValue()); };
    ASSERT_TRUE (passUntil ([&] { return self() != e.model.sources.end() && e.view.pictureReady() && e.view.indexOf (self()->uuid) >= 0; }));
    // Display passes a frame apart, each one run whatever the window's pacing says.
    const auto passes = [&] (int n) {
        for (int i = 0; i < n; ++i)
        {
            test::pumpMessages (std::chrono::milliseconds (16));
            e.lastRefresh = -1.0;
            e.refreshPass (juce::Time::getMillisecondCounterHiRes() / 1000.0);
        }
    };
    const auto secondLater = [&] { passUntil ([] { return false; }, std::chrono::seconds (1)); };

    for (const int wait : { 0, 1, 5 })
    {
        SCOPED_TRACE ("passes after the mouse-up: " + std::to_string (wait));
        const int index = e.view.indexOf (self()->uuid);
        const float startX = self()->x;
        std::optional<juce::Point<float>> grip;
        for (int y = 0; y < e.view.getHeight() && ! grip; y += 3)
            for (int x = 0; x < e.view.getWidth() && ! grip; x += 3)
                if (e.view.pick ({ (float) x, (float) y }) == index)
                    grip = juce::Point<float> ((float) x, (float) y);
        ASSERT_TRUE (grip.has_value());

        // Leftwards unless the source stands far left already.
        const auto to = *grip + juce::Point<float> (startX > -0.3f ? -160.0f : 160.0f, 0.0f);
        e.view.mouseDown (mouseAt (e.view, *grip, *grip, false));
        for (int step = 1; step <= 8; ++step)
        {
            e.view.mouseDrag (mouseAt (e.view, *grip + (to - *grip) * (float) step / 8.0f, *grip, true));
            passes (1);
        }
        e.view.mouseUp (mouseAt (e.view, to, *grip, true));
        passes (wait);
        ASSERT_FALSE (e.model.undoStack.empty());
        EXPECT_TRUE (e.model.undoStack.back().label.startsWith ("Drag"));
        const auto& forward = e.model.undoStack.back().forward;
        ASSERT_FALSE (forward.empty());
        const float draggedX = juce::jmap (forward.front().command.value, -1.0f, 1.0f);
        EXPECT_GT (std::abs (draggedX - startX), 0.05f);

        EXPECT_TRUE (e.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
        secondLater();
        EXPECT_NEAR (heldX(), startX, 0.001f);
        EXPECT_NEAR (self()->x, startX, 0.001f);

        EXPECT_TRUE (e.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0)));
        passes (wait);
        secondLater();
        EXPECT_NEAR (heldX(), draggedX, 0.001f);
        EXPECT_NEAR (self()->x, draggedX, 0.001f);

        // Back to the start for the next round.
        EXPECT_TRUE (e.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
        ASSERT_TRUE (passUntil ([&] { return std::abs (self()->x - startX) < 0.001f; }));
    }
}

TEST_F (EditorTest, TheRailsNameLineShowsTheWholeNameOfTheOwnTrackAsItsTooltip)
{
    // The stage's record cuts this name; the window's own track still knows all of it.
    const juce::String whole ("Backing Vocals Harmony Stack Take Left");
    auto& p = addProcessor();
    juce::AudioProcessor::TrackProperties properties;
    properties.name = whole;
    p.updateTrackProperties (properties);
    auto& e = openEditor (p);
    ASSERT_TRUE (passUntil ([&] { return ! (e.view.selfId == peers::Uuid {}) && selfUuid (e) == e.view.selfId; }));
    e.view.select (e.view.selfId);
    ASSERT_TRUE (passUntil ([&] { return e.rail.nameLine().endsWith (juce::String::charToString (0x2026)); }));

    const float s = (float) e.rail.getWidth() / ui::SourceRail::kDesignWidth;
    EXPECT_EQ (e.rail.tooltipAt ((ui::SourceRail::kNameArea * s).getCentre().roundToInt()), whole);
    EXPECT_EQ (e.rail.tooltipAt ({ 200, 400 }), juce::String());
}

TEST_F (EditorTest, SelectionBindsAndShowsTheRail)
{
    auto& e = openEditor (addProcessor());
    const peers::Uuid a { 1, 2 }, b { 3, 4 };

    e.view.select (a);
    EXPECT_EQ (e.rail.uuid, a);
    EXPECT_TRUE (e.rail.isVisible());

    // Re-selecting the bound source only shows the rail; its keys stay as they are.
    e.rail.soloKey.setToggleState (true, juce::dontSendNotification);
    e.rail.readouts[0] = 4.0f;
    e.rail.onClose();
    EXPECT_FALSE (e.rail.isVisible());
    e.view.select (a);
    EXPECT_TRUE (e.rail.isVisible());
    EXPECT_TRUE (e.rail.soloKey.getToggleState());
    EXPECT_EQ (e.rail.readouts[0], 4.0f);

    // A new source resets the keys and read-outs.
    e.rail.roomOnlyKey.setToggleState (true, juce::dontSendNotification);
    e.view.select (b);
    EXPECT_EQ (e.rail.uuid, b);
    EXPECT_FALSE (e.rail.soloKey.getToggleState());
    EXPECT_FALSE (e.rail.roomOnlyKey.getToggleState());
    EXPECT_EQ (e.rail.readouts[0], -1.0f);

    // An emptied selection leaves the rail bound, and hidden when it was hidden.
    e.rail.onClose();
    e.view.selection.clear();
    e.view.onSelectionChanged();
    EXPECT_EQ (e.rail.uuid, b);
    EXPECT_FALSE (e.rail.isVisible());
}

// A track restored from a project whose stage had three sources, alone in its process, shows the
// notice once three seconds have passed since its member's first refresh; one restored without
// that record never does.
TEST_F (EditorTest, IsolationNoticeOnARestoredTrackAloneInItsProcess)
{
    for (const bool savedOnAStage : { true, false })
    {
        SCOPED_TRACE (savedOnAStage ? "saved on a stage of 3" : "saved alone");
        juce::MemoryBlock state;
        {
            LumerandAudioProcessor saved;
            if (savedOnAStage)
            {
                const std::lock_guard lock (saved.documentLock);
                saved.document.lastStageSize = 3;
            }
            saved.getStateInformation (state);
        }
        auto& p = addProcessor();
        p.setStateInformation (state.getData(), (int) state.getSize());
        ASSERT_TRUE (p.lastStateError.isEmpty()) << p.lastStateError;
        auto& e = openEditor (p);
        auto& member = p.stageMember();

        const auto graceOver = [&] {
            const auto first = member.firstRefreshMs.load();
            return first != 0 && (std::uint64_t) platform::uptimeMs() - first >= 3000 + 600;
        };
        passUntil ([&] { return e.isolation.isVisible() || graceOver(); });
        EXPECT_EQ (e.isolation.isVisible(), savedOnAStage);
        if (savedOnAStage)
        {
            EXPECT_GE ((std::uint64_t) platform::uptimeMs() - member.firstRefreshMs.load(), 3000u);
            EXPECT_TRUE (e.isolation.text.startsWith ("This instance was on a stage of 3 sources and now sees none."));
            EXPECT_EQ (e.isolation.getY(), 56);
        }
        editor.reset();
        processors.clear();
    }
}

// The update check is asked for from the window's timer whenever the window shows, so that a
// fresh install checks without the notice ever opening; a window that does not show asks nothing.
TEST_F (EditorTest, ShowingWindowAsksForAnUpdateCheck)
{
    variables.set ("OSTREL_NO_UPDATE_CHECK", std::nullopt);
    test::UpdateServer server;
    ASSERT_TRUE (server.isRunning());
    server.setBody ("ok.json", R"({"latest": "0.0.1"})");

    auto& e = openEditor (addProcessor());
    auto& checker = e.updateChip.getChecker();
    checker.allowLoopbackHttp (true);
    checker.configure (LumerandAudioProcessorEditor::productCode, "0.1.0", server.url ("/body/ok.json/api/updates"));

    test::pumpMessages (std::chrono::milliseconds (800));
    EXPECT_EQ (server.requests().size(), 0);

    e.addToDesktop (0);
    e.setVisible (true);
    EXPECT_TRUE (server.waitForRequests (1, std::chrono::seconds (20)));
    e.removeFromDesktop();
    checker.allowLoopbackHttp (false);
}

// A track whose saved state was refused says so in its window, naming the track and the reason,
// until the user dismisses it; the next refusal tells again, and a state that loads says nothing.
TEST_F (EditorTest, ARefusedSavedStateIsToldUntilDismissed)
{
    auto& p = addProcessor();
    juce::AudioProcessor::TrackProperties track;
    track.name = "Bass DI";
    p.updateTrackProperties (track);
    juce::MemoryBlock sound;
    p.getStateInformation (sound);
    const char damaged[] = "not a chunk at all";

    p.setStateInformation (damaged, sizeof (damaged));
    auto& e = openEditor (p);
    ASSERT_TRUE (passUntil ([&] { return e.refusal.isVisible(); }));
    EXPECT_EQ (e.refusal.text, "The saved state of \"Bass DI\" could not be loaded (unreadable state chunk), "
                               "so the track kept the settings it had.");
    EXPECT_EQ (e.refusal.getTitle(), e.refusal.text);
    EXPECT_EQ (e.refusal.getBounds().getY(), 56);
    // One sentence, all in the headline's face.
    for (int i = 0; i < e.refusal.layout.getNumLines(); ++i)
        for (auto* run : e.refusal.layout.getLine (i).runs)
            EXPECT_FLOAT_EQ (run->font.getHeight(), 14.0f);
    const juce::Component* order[] { &e.view, &e.isolation, &e.refusal, &e.header };
    for (size_t i = 1; i < std::size (order); ++i)
        EXPECT_LT (e.getIndexOfChildComponent (order[i - 1]), e.getIndexOfChildComponent (order[i])) << i;

    // Its text and its cross take clicks; the rest of the banner leaves them to the stage.
    const auto cross = e.refusal.crossArea().getCentre().roundToInt();
    EXPECT_TRUE (e.refusal.hitTest (cross.x, cross.y));
    EXPECT_TRUE (e.refusal.hitTest ((int) e.refusal.padX + 4, (int) e.refusal.padY + 4));
    EXPECT_FALSE (e.refusal.hitTest (e.refusal.getWidth() - 4, 4));
    EXPECT_FALSE (e.refusal.hitTest ((int) e.refusal.padX + 4, e.refusal.getHeight() - 2));

    // Dismissed (as a screen reader presses it), it stays away, in this window and the next.
    const auto handler = e.refusal.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    ASSERT_TRUE (handler->getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_FALSE (e.refusal.isVisible());
    test::pumpMessages (std::chrono::milliseconds (1200), [&] { e.refreshPass (juce::Time::getMillisecondCounterHiRes() / 1000.0); return e.refusal.isVisible(); });
    EXPECT_FALSE (e.refusal.isVisible());
    auto& reopened = openEditor (p);
    passUntil ([&] { return reopened.refusal.isVisible(); }, std::chrono::milliseconds (1200));
    EXPECT_FALSE (reopened.refusal.isVisible());

    // The next refusal is told again, above the isolation notice; a state that loads hides it.
    p.setStateInformation (damaged, sizeof (damaged));
    ASSERT_TRUE (passUntil ([&] { return reopened.refusal.isVisible(); }));
    p.setStateInformation (sound.getData(), (int) sound.getSize());
    ASSERT_TRUE (passUntil ([&] { return ! reopened.refusal.isVisible(); }));
    EXPECT_TRUE (p.stateRefusalNotice().isEmpty());
}
