#pragma once
// The drawer at the bottom left of the stage window that lists the tracks masking each other
// where they stand: folded, a chip with the number of pairs; open, up to four rows with the two
// tracks' lamps, a meter of how strongly they mask, the frequency where they mask most and a
// suggested move with its APPLY button. Painted from the drawer art into one composite image
// that is rebuilt only when what it shows changes.
//
// Message thread only.

#include "stage/StageModel.h"
#include "ui/art/ArtSets.h"
#include "ui/editor/CollisionAnalysis.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace lumerand::ui
{
class CollisionDrawer final : public juce::Component, public juce::TooltipClient
{
public:
    using SuggestedMove = masking::SuggestedMove;
    using Row = masking::Row;

    /** A pair the stage view draws a masking line between while the drawer is open. */
    struct MaskingPair
    {
        peers::Uuid a {}, b {};
        float score = 0.0f;
    };

    /** What `hover` holds besides a row's APPLY button (0..3). */
    enum Hover : int
    {
        nothing = -1,
        chip = -2,
        closeButton = -3,
    };

    /** The drawer's rectangle in a stage window of `width` x `height` pixels: folded it is the
        chip at the bottom left, open it reaches to the source rail's column. */
    static juce::Rectangle<int> boundsIn (int width, int height, bool isOpen);

    explicit CollisionDrawer (stage::StageModel& model);
    ~CollisionDrawer() override;

    /** The analysis, paced to every sixth call after a reset (see the .cpp). */
    void refresh();

    juce::Rectangle<float> closeRect() const;
    juce::Rectangle<float> rowRect (int row) const;
    juce::Rectangle<float> applyRect (int row) const;

    /** The stage view's masking pairs: called with the rows' pairs on every working refresh while
        the drawer is open and with none when it folds. The window hands them to its view and
        sets the view's repaint flag. */
    std::function<void (const std::vector<MaskingPair>&)> onMaskingPairs;
    /** Called after the drawer opened or folded; the window lays itself out again. */
    std::function<void()> onLayoutChanged;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;
    /** The tooltip at the pointer's whole-pixel position. */
    juce::String getTooltip() override;
    /** The tooltip at a point of the drawer. */
    juce::String tooltipAt (juce::Point<float> p) const;

    // ---- fields, in this order ---------------------------------------------------------------
    stage::StageModel& model;
    std::vector<Row> rows;
    int collisionCount = 0;
    int refreshCount = 0;     ///< calls since the last reset, modulo the pacing period
    int hover = nothing;
    bool open = false;
    juce::Image background;   ///< "drawer" or "chip" at the component's pixel size
    juce::Image rowsArt, rowsArtNoMove;
    juce::Image composite;    ///< background, row bands, lamps, meters, hover marks and texts
    float cachedScale = 0.0f;
    int cachedWidth = 0, cachedHeight = 0;
    bool cachedOpen = false;
    juce::String compositeKey;

private:
    float designScale() const;
    juce::Rectangle<float> content() const;
    int hoverAt (juce::Point<float> p) const;
    void setOpen (bool shouldOpen);
    void apply (const Row& row);
    void publishPairs();

    juce::String keyOfComposite() const;
    void rebuildScaledArt (const art::DrawerSet& set, float d, int pixelWidth, int pixelHeight);
    void rebuildComposite (const art::DrawerSet& set, float sd);
    void paintTexts (juce::Graphics& g) const;
};
} // namespace lumerand::ui
