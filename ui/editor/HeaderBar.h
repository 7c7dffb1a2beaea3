#pragma once
// The bar across the top of the stage window: the settings every track on the stage shares
// (room, seat, array), the four position scenes, the plots, undo and redo, the two views, the
// MORE menu and the track count or SYNC badge. Every change to the tracks goes through the
// window's stage model; view changes go to the stage view.
//
// The art is composited once per size and display scale (`baseImage`); each paint restores and
// redraws only the items whose state changed (`frameImage`), then draws the texts on top.
//
// Message thread only.

#include "stage/StageModel.h"
#include "ui/art/ArtSets.h"
#include "ui/art/ImageOps.h"
#include "ui/editor/MenuHost.h"
#include "ui/stage/StageViewKind.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumerand::ui
{
/** The bar's items in index order; the badge is not an item (no hit testing, no state). */
enum class HeaderItem
{
    roomPrev, roomMenu, roomNext, seat, array,
    sceneA, sceneB, sceneC, sceneD,
    plots, undo, redo, stage, plan, more,
    syncBadge
};

/** What the bar needs of the stage view: its camera and its "every track's reflections" switch. */
class HeaderViewLink
{
public:
    virtual ~HeaderViewLink() = default;
    virtual StageViewKind viewKind() const = 0;
    virtual void setView (StageViewKind kind) = 0;
    virtual bool showAllReflections() const = 0;
    /** Also marks the view for a redraw. */
    virtual void setShowAllReflections (bool on) = 0;
};

/** The link to a stage view with public `viewKind`, `showAllReflections` and `repaintWanted`
    fields and a `setView` operation. */
template <typename View>
class HeaderViewOf final : public HeaderViewLink
{
public:
    explicit HeaderViewOf (View& v) : view (v) {}
    StageViewKind viewKind() const override { return view.viewKind; }
    void setView (StageViewKind kind) override { view.setView (kind); }
    bool showAllReflections() const override { return view.showAllReflections; }
    void setShowAllReflections (bool on) override
    {
        view.showAllReflections = on;
        view.repaintWanted = true;
    }

private:
    View& view;
};

class HeaderBar final : public juce::Component, public juce::TooltipClient
{
public:
    static constexpr int kItemCount = 15;
    static constexpr float kDesignWidth = 1440.0f;
    static constexpr float kDesignHeight = 78.0f;

    /** A bar on the window's model and a link to its view (kept by the caller). */
    HeaderBar (stage::StageModel& model, HeaderViewLink& view);
    /** A bar on the window's model and its stage view itself. */
    template <typename View, typename = std::enable_if_t<! std::is_base_of_v<HeaderViewLink, View>>>
    HeaderBar (stage::StageModel& m, View& v) : HeaderBar (m, std::make_unique<HeaderViewOf<View>> (v))
    {
    }
    ~HeaderBar() override;

    /** Re-reads the model and the view; repaints when anything shown changed. */
    void refresh();
    /** The first item (index order) whose rectangle holds `p`, or -1. */
    int itemAt (juce::Point<float> p) const;

    void showRoomMenu();
    void showArrayMenu();
    void showPlotMenu();
    void showMoreMenu();

    /** The bar pixels that drawing an item may change. */
    juce::Rectangle<int> itemBounds (int item) const;

    /** The room name and the track count as the bar shows them. */
    juce::String roomText() const;
    static juce::String countText (int count);

    /** The SYNC prompt's type, and its lines with their areas (bar pixels): one line when the
        badge holds it, else two, each within the badge. */
    juce::Font syncFont() const;
    std::vector<std::pair<juce::String, juce::Rectangle<float>>> syncLines() const;
    /** Whether the prompt is shown and `p` (bar pixels) lies on it: there it speaks for itself,
        not for the ROOM item it lies within. */
    bool onSyncBadge (juce::Point<float> p) const;

    /** The seat a pointer at bar x (pixels) asks for: design x 672 is 0, 780 is 100. */
    float seatAt (float x) const noexcept;

    // juce::Component, juce::TooltipClient
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    juce::String getTooltip() override;

    // ---- fields, in this order ------------------------------------------------------------------
    stage::StageModel& model;

private:
    HeaderBar (stage::StageModel& model, std::unique_ptr<HeaderViewLink> ownedView);

    std::unique_ptr<HeaderViewLink> ownedView;

public:
    HeaderViewLink& view;
    std::array<juce::Rectangle<float>, kItemCount + 1> rects {};
    int shownRoom = -1;
    int shownArray = -1;
    int shownCount = -1;
    float shownSeat = -1.0f;
    bool canUndo = false;
    bool canRedo = false;
    bool agree = true;
    int shownView = 0;
    int hover = -1;
    int pressed = -1;
    bool seatDrag = false;
    bool plotMenuOpen = false;
    int lastScene = -1;
    juce::Image baseImage;
    juce::Image frameImage;
    lumerand::ui::art::SplitPicture frameParts; ///< frameImage's opaque middle (a copy) and its rim
    juce::RectangleList<int> framePartsStale;   ///< where frameImage changed since the copy was made
    const lumerand::ui::art::HeaderSet* art = nullptr;
    float pixelsPerUnit = 0.0f;
    float physicalScale = 0.0f;
    float seatKey = -2.0f;
    int pixelWidth = 0, pixelHeight = 0;
    std::array<int, kItemCount> itemState {};
    /** Each track's seat when the latest seat press began, and, for the latest seat click that
        made a step, that step's number and those seats (what a double-click's reset folds in). */
    std::vector<std::pair<peers::Uuid, float>> pressStarts, seatStepStarts;
    std::uint64_t seatStep = 0;
    /** Where the menus open: over the editor, at the bar's scale. */
    MenuHost menuHost;

private:
    float layoutScale() const noexcept { return (float) getWidth() / kDesignWidth; }
    int stateOf (int item) const noexcept;
    void rebuildImages (float phys);
    void drawItem (int item);
    void drawSeat();
    void drawTexts (juce::Graphics& g);
    juce::Rectangle<int> pixelArea (juce::Rectangle<float> design, float grow) const noexcept;
    void restore (juce::Rectangle<int> area);
    void repaintItem (int item);
    void runAction (int item, const juce::ModifierKeys& mods);
    void sceneAction (int slot, bool store);
    void applyPlot (int index);
    juce::Rectangle<int> menuArea (HeaderItem item) const;
    juce::Rectangle<float> designRect (int item) const noexcept;
};
} // namespace lumerand::ui
