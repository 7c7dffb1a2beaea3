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
#include "ui/art/ImageOps.h"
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

    /** A drawer on the window's model that hands its masking pairs to nobody (see
        onMaskingPairs). */
    explicit CollisionDrawer (stage::StageModel& model);
    /** A drawer on the window's model and stage view: while open it writes the view's
        `maskingPairs` and sets its `repaintWanted` (a view without them gets none). */
    template <typename View>
    CollisionDrawer (stage::StageModel& m, View& view) : CollisionDrawer (m)
    {
        if constexpr (requires { view.maskingPairs.clear(); view.repaintWanted = true; })
            onMaskingPairs = [&view] (const std::vector<MaskingPair>& pairs) {
                view.maskingPairs.clear();
                for (const auto& p : pairs)
                    view.maskingPairs.push_back ({ p.a, p.b, p.score });
                view.repaintWanted = true;
            };
    }
    ~CollisionDrawer() override;

    /** The analysis, paced to every sixth call after a reset (see the .cpp). */
    void refresh();

    /** Opens (the list with its moves) or folds (the chip), then tells the window to lay out
        again and refreshes at once. */
    void setOpen (bool shouldOpen);

    juce::Rectangle<float> closeRect() const;
    juce::Rectangle<float> rowRect (int row) const;
    /** A row's two names as "A  ×  B" within `width` in `font`: when they do not fit, the longer
        name gives way first, each that must ending in an ellipsis, so both keep their beginnings; a
        name's number stays whole, and two names cut to the same head both show their numbers (two
        names no other track shows, both first of their name, are numbered 1 and 2 in the row). */
    static juce::String pairText (const stage::ShownName& a, const stage::ShownName& b, const juce::Font& font, float width);
    /** Design units kept clear between a row's names and its frequency. */
    static constexpr float kNameGap = 8.0f;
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
    int refreshCount = 0;     ///< calls since the drawer last opened, folded or applied a move
    int hover = nothing;
    bool open = false;
    juce::Image background;   ///< "drawer" or "chip" at the component's pixel size
    juce::Image rowsArt, rowsArtNoMove;
    juce::Image composite;    ///< background, row bands, lamps, meters, hover marks and texts
    art::SplitPicture compositeParts; ///< the composite's opaque middle and translucent rim
    float cachedScale = 0.0f;
    int cachedWidth = 0, cachedHeight = 0;
    bool cachedOpen = false;
    juce::String compositeKey;

private:
    float designScale() const;
    juce::Rectangle<float> content() const;
    int hoverAt (juce::Point<float> p) const;
    void apply (const Row& row);
    void publishPairs();

    juce::String keyOfComposite() const;
    void drawComposite (juce::Graphics& g, float displayScale) const;
    void rebuildScaledArt (const art::DrawerSet& set, float d, int pixelWidth, int pixelHeight);
    void rebuildComposite (const art::DrawerSet& set, float sd);
    void paintTexts (juce::Graphics& g) const;
};
} // namespace lumerand::ui
