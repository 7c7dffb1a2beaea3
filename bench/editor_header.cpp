// The header bar's paint costs at the widest window (2560 pixels): a hover change that redraws
// one key and repaints only its area, a paint with nothing changed (the cached picture and the texts), and recomposing the
// art after a resize and after a change of display scale.

#include "processor/PluginProcessor.h"
#include "stage/StageModel.h"
#include "ui/art/ArchivoDefault.h"
#include "ui/editor/HeaderBar.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
using lumerand::ui::HeaderBar;
using lumerand::ui::HeaderItem;

constexpr int kWidth = 2560;

struct ViewStandIn final : lumerand::ui::HeaderViewLink
{
    lumerand::ui::StageViewKind viewKind() const override { return lumerand::ui::StageViewKind::stage; }
    void setView (lumerand::ui::StageViewKind) override {}
    bool showAllReflections() const override { return false; }
    void setShowAllReflections (bool) override {}
};

/** One track, its model and a bar at the widest window, painted once. */
struct Bench
{
    Bench() : model (track.stageMember()), bar (model, view)
    {
        lumerand::ui::art::installDefaultLook();
        bar.setSize (kWidth, juce::roundToInt (78.0f * kWidth / 1440.0f));
        bar.refresh();
        paint (1.0f);
    }
    /** Paints as the window would for a repaint of `area` (the whole bar when empty). */
    void paint (float displayScale, juce::Rectangle<int> area = {})
    {
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (displayScale));
        if (! area.isEmpty())
            g.reduceClipRegion (area);
        bar.paint (g);
    }

    LumerandAudioProcessor track;
    lumerand::stage::StageModel model;
    ViewStandIn view;
    HeaderBar bar;
    juce::Image target { juce::Image::ARGB, 2 * kWidth, 2 * 139, true, juce::SoftwareImageType() };
};

void hoverChange (benchmark::State& state)
{
    Bench b;
    const auto area = b.bar.itemBounds ((int) HeaderItem::sceneB);
    for (auto _ : state)
    {
        b.bar.hover = b.bar.hover < 0 ? (int) HeaderItem::sceneB : -1;
        b.paint (1.0f, area);
    }
}
BENCHMARK (hoverChange)->Unit (benchmark::kMillisecond);

/** Into a translucent picture, and into an opaque one as an opaque window's backing picture
    on Linux is. */
void paintUnchanged (benchmark::State& state)
{
    Bench b;
    const bool opaqueTarget = state.range (0) != 0;
    if (opaqueTarget)
        b.target = juce::Image (juce::Image::RGB, 2 * kWidth, 2 * 139, true, juce::SoftwareImageType());
    b.paint (1.0f);
    for (auto _ : state)
        b.paint (1.0f);
    state.SetLabel (opaqueTarget ? "RGB target" : "ARGB target");
}
BENCHMARK (paintUnchanged)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

void recomposeAfterResize (benchmark::State& state)
{
    Bench b;
    for (auto _ : state)
    {
        b.bar.resized();
        b.paint (1.0f);
    }
}
BENCHMARK (recomposeAfterResize)->Unit (benchmark::kMillisecond);

void recomposeAfterScaleChange (benchmark::State& state)
{
    Bench b;
    float scale = 1.0f;
    for (auto _ : state)
    {
        scale = scale == 1.0f ? 2.0f : 1.0f;
        b.paint (scale);
    }
}
BENCHMARK (recomposeAfterScaleChange)->Unit (benchmark::kMillisecond);
} // namespace
