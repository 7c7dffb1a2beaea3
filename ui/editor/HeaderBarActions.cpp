// The header bar under the mouse: hover, the seat drag, the release actions, scenes, the plots
// and the four menus.

#include "ui/editor/HeaderBar.h"

#include "dsp/RoomModels.h"
#include "stage/PlotLibrary.h"
#include "ui/editor/HeaderBarItems.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>

namespace lumerand::ui
{
namespace
{
    using namespace header;
    using stage::StageModel;

    constexpr std::array<const char*, 4> kSceneNames { "A", "B", "C", "D" };

    /** The factory plots, read the first time any bar opens its plot menu and kept until exit;
        the parser keeps nothing itself. */
    const std::vector<stage::Plot>& plotList()
    {
        static const std::vector<stage::Plot> plots = stage::factoryPlots();
        return plots;
    }

    peers::Command sceneCommand (peers::CommandOp op, int slot, float value)
    {
        peers::Command c {};
        c.opcode = op;
        c.key = (uint32_t) slot;
        c.value = value;
        return c;
    }
} // namespace

float HeaderBar::seatAt (float x) const noexcept
{
    return std::clamp ((x / layoutScale() - kSeatStart) / kSeatSpan * 100.0f, 0.0f, 100.0f);
}

void HeaderBar::mouseMove (const juce::MouseEvent& e)
{
    // Over the badge nothing else is hovered: the ROOM item around it does not light, and the
    // tooltip is the badge's.
    const bool onBadge = onSyncBadge (e.position);
    const int item = onBadge ? -1 : itemAt (e.position);
    setMouseCursor (item >= 0 || onBadge ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    if (item == hover)
        return;
    repaintItem (hover);
    hover = item;
    repaintItem (hover);
}

void HeaderBar::mouseExit (const juce::MouseEvent&)
{
    if (hover == -1)
        return;
    repaintItem (hover);
    hover = -1;
}

void HeaderBar::repaintItem (int item)
{
    // A hover changes nothing outside the item's drawing area (the seat's slider included), so
    // only that area is composited again.
    if (item >= 0)
        repaint (itemBounds (item));
}

juce::Rectangle<int> HeaderBar::itemBounds (int item) const
{
    return rects[(size_t) item].expanded (kItemGrow * layoutScale() + 1.0f).getSmallestIntegerContainer();
}

void HeaderBar::mouseDown (const juce::MouseEvent& e)
{
    pressed = onSyncBadge (e.position) ? -1 : itemAt (e.position);
    if (pressed == (int) HeaderItem::seat)
    {
        seatDrag = true;
        model.endGlobalEdit();
        model.beginGlobalEdit ("seat");
        pressStarts = model.globalEdit.starts;
        model.globalEditTo (seatAt (e.position.x));
    }
    repaint();
}

void HeaderBar::mouseDrag (const juce::MouseEvent& e)
{
    if (! seatDrag)
        return;
    model.globalEditTo (seatAt (e.position.x));
    refresh();
}

void HeaderBar::mouseUp (const juce::MouseEvent& e)
{
    if (seatDrag)
    {
        seatDrag = false;
        pressed = -1;
        const auto before = model.stepsRecorded;
        model.endGlobalEdit();
        // The second release of a double-click (its reset comes right after) keeps the first
        // click's step in view; any other release that made no step forgets it.
        if (model.stepsRecorded != before)
        {
            seatStep = model.stepsRecorded;
            seatStepStarts = pressStarts;
        }
        else if (e.getNumberOfClicks() < 2)
            seatStep = 0;
        repaint();
        return;
    }
    if (onSyncBadge (e.position))
    {
        pressed = -1;
        model.resync();
        repaint();
        return;
    }
    if (pressed == -1 || itemAt (e.position) != pressed)
    {
        pressed = -1;
        repaint();
        return;
    }
    runAction (pressed, e.mods);
    if (! plotMenuOpen)
        pressed = -1;
    refresh();
    repaint();
}

void HeaderBar::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (itemAt (e.position) != (int) HeaderItem::seat)
        return;
    model.endGlobalEdit();
    // The first click of the double-click moved the seat to the pointer as a step of its own. The
    // reset takes that step's place, so one double-click is one step from where the seat stood,
    // and none when it stood at the reset value already.
    if (seatStep != 0 && seatStep == model.stepsRecorded && ! model.undoStack.empty())
    {
        model.undo();
        model.redoStack.pop_back();
        for (const auto& [uuid, value] : seatStepStarts)
            for (auto& s : model.sources)
                if (s.uuid == uuid)
                    stage::StageModel::setLocal (s, "seat", value);
    }
    seatStep = 0;
    model.setGlobal ("seat", kResetSeat);
    refresh();
}

void HeaderBar::runAction (int item, const juce::ModifierKeys& mods)
{
    const int room = std::max (shownRoom, 0);
    switch ((HeaderItem) item)
    {
        case HeaderItem::roomPrev: model.setGlobal ("room", (float) ((room + dsp::rooms::kCount - 1) % dsp::rooms::kCount)); break;
        case HeaderItem::roomMenu: showRoomMenu(); break;
        case HeaderItem::roomNext: model.setGlobal ("room", (float) ((room + 1) % dsp::rooms::kCount)); break;
        case HeaderItem::array: showArrayMenu(); break;
        case HeaderItem::sceneA:
        case HeaderItem::sceneB:
        case HeaderItem::sceneC:
        case HeaderItem::sceneD: sceneAction (item - (int) HeaderItem::sceneA, mods.isShiftDown()); break;
        case HeaderItem::plots: showPlotMenu(); break;
        case HeaderItem::undo: model.undo(); break;
        case HeaderItem::redo: model.redo(); break;
        case HeaderItem::stage: view.setView (StageViewKind::stage); break;
        case HeaderItem::plan: view.setView (StageViewKind::plan); break;
        case HeaderItem::more: showMoreMenu(); break;
        case HeaderItem::seat:
        case HeaderItem::syncBadge: break;
    }
}

void HeaderBar::sceneAction (int slot, bool store)
{
    if (store)
    {
        for (const auto& s : model.sources)
            model.send (s.uuid, sceneCommand (peers::CommandOp::storeScene, slot, 0.0f));
        return;
    }
    StageModel::Edit edit;
    edit.label = juce::String ("Scene ") + kSceneNames[(size_t) slot];
    for (const auto& s : model.sources)
    {
        edit.forward.push_back ({ s.uuid, sceneCommand (peers::CommandOp::recallScene, slot, kSceneGlideSeconds) });
        // A recall also writes the level lock, so its undo puts that back with the position.
        for (const char* id : { "x", "z", "width", "aim", "levelLock" })
            edit.backward.push_back ({ s.uuid, StageModel::paramCommand (id, StageModel::valueOf (s, id)) });
    }
    model.commit (std::move (edit));
    lastScene = slot;
}

// ---- menus -------------------------------------------------------------------------------------

juce::Rectangle<int> HeaderBar::menuArea (HeaderItem item) const
{
    const auto r = rects[(size_t) item];
    const auto local = juce::Rectangle<int>::leftTopRightBottom ((int) std::nearbyint (r.getX()), (int) std::nearbyint (r.getY()),
                                                               (int) std::nearbyint (r.getRight()),
                                                               (int) std::nearbyint (r.getBottom()));
    return localAreaToGlobal (local);
}

namespace
{
    /** Shows a menu from an item of the bar; the choice reaches `chosen` only while the bar exists. */
    template <typename Handler>
    void showFrom (HeaderBar& bar, juce::Rectangle<int> screenArea, juce::PopupMenu& menu, Handler chosen)
    {
        juce::Component::SafePointer<HeaderBar> safe (&bar);
        // A menu is a window of its own: without a look of its own it is drawn in the process's
        // default look, not in the editor's that the bar inherits from its window.
        menu.setLookAndFeel (&bar.getLookAndFeel());
        // Opened inside the editor, the menu is laid out within the editor's bounds: as a window
        // of its own it keeps only to the screen, and an item near the window's right edge pushed
        // it past that edge, off the host's screen when the plug-in window sits at one. The host
        // draws it at the bar's scale.
        auto* editor = bar.findParentComponentOfClass<juce::AudioProcessorEditor>();
        auto* inside = editor != nullptr ? static_cast<juce::Component*> (editor) : bar.getTopLevelComponent();
        bar.menuHost.cover (*inside, (float) bar.getWidth() / HeaderBar::kDesignWidth);
        menu.showMenuAsync (juce::PopupMenu::Options()
                                .withTargetComponent (&bar)
                                .withTargetScreenArea (screenArea)
                                .withParentComponent (&bar.menuHost),
                            [safe, chosen] (int result) {
                                if (auto* b = safe.getComponent())
                                    chosen (*b, result);
                            });
    }
} // namespace

void HeaderBar::showRoomMenu()
{
    juce::PopupMenu menu;
    for (int i = 0; i < dsp::rooms::kCount; ++i)
        menu.addItem (i + 1, dsp::rooms::kNames[i], true, shownRoom == i);
    showFrom (*this, menuArea (HeaderItem::roomMenu), menu, [] (HeaderBar& bar, int r) {
        if (r >= 1)
            bar.model.setGlobal ("room", (float) (r - 1));
    });
}

void HeaderBar::showArrayMenu()
{
    juce::PopupMenu menu;
    for (size_t i = 0; i < kArrayMenuNames.size(); ++i)
        menu.addItem ((int) i + 1, kArrayMenuNames[i], true, shownArray == (int) i);
    showFrom (*this, menuArea (HeaderItem::array), menu, [] (HeaderBar& bar, int r) {
        if (r >= 1)
            bar.model.setGlobal ("array", (float) (r - 1));
    });
}

void HeaderBar::showMoreMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "Show every track's reflections", true, view.showAllReflections());
    showFrom (*this, menuArea (HeaderItem::more), menu, [] (HeaderBar& bar, int r) {
        if (r == 1)
            bar.view.setShowAllReflections (! bar.view.showAllReflections());
    });
}

void HeaderBar::showPlotMenu()
{
    juce::PopupMenu menu;
    const auto& plots = plotList();
    for (size_t i = 0; i < plots.size(); ++i)
        menu.addItem ((int) i + 1, plots[i].name);
    plotMenuOpen = true;
    showFrom (*this, menuArea (HeaderItem::plots), menu, [] (HeaderBar& bar, int r) {
        bar.plotMenuOpen = false;
        bar.pressed = -1;
        if (r >= 1)
            bar.applyPlot (r - 1);
        bar.repaint();
    });
}

void HeaderBar::applyPlot (int index)
{
    const auto& plots = plotList();
    if (index < 0 || index >= (int) plots.size())
        return;
    const auto& plot = plots[(size_t) index];
    std::vector<stage::PlotSource> placing;
    for (const auto& s : model.sources)
        placing.push_back ({ s.uuid, s.role, s.name, s.width, s.level });

    StageModel::Edit edit;
    edit.label = "Plot: " + plot.name;
    for (const auto& place : stage::assign (plot, std::move (placing)))
    {
        const auto it = std::find_if (model.sources.begin(), model.sources.end(),
                                      [&] (const stage::Source& s) { return s.uuid == place.id; });
        if (it == model.sources.end())
            continue;
        std::vector<std::pair<const char*, float>> values { { "x", place.x }, { "z", place.z }, { "width", place.width } };
        if (place.hasTrims)
            values.insert (values.end(), { { "erTrim", place.erTrim }, { "tailTrim", place.tailTrim } });
        for (const auto& [id, value] : values)
        {
            edit.forward.push_back ({ it->uuid, StageModel::paramCommand (id, value) });
            edit.backward.push_back ({ it->uuid, StageModel::paramCommand (id, StageModel::valueOf (*it, id)) });
        }
        for (const auto& [id, value] : values)
            StageModel::setLocal (*it, id, value);
    }
    model.commit (std::move (edit));
}
} // namespace lumerand::ui
