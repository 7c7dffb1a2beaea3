// The source rail's costs on the message thread: one knob movement during a drag (the command,
// the local copy and the redraw of that knob), a paint with nothing changed and one that redraws
// every knob and key, the refresh of every display pass with nothing changed, and rebuilding the
// art after a change of display scale.

#include "tests/editor/RailTestSupport.h"

#include <benchmark/benchmark.h>

namespace
{
using lumerand::test::RailBench;

/** Paints the rail into a picture of its size at a display scale, clipped to an area. */
void paintRail (lumerand::ui::SourceRail& rail, juce::Image& target, float scale, juce::Rectangle<int> clip)
{
    juce::Graphics g (target);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.reduceClipRegion (clip);
    rail.paint (g);
}

juce::Image pictureFor (const lumerand::ui::SourceRail& rail, float scale)
{
    return juce::Image (juce::Image::ARGB, juce::roundToInt ((float) rail.getWidth() * scale),
                        juce::roundToInt ((float) rail.getHeight() * scale), true, juce::SoftwareImageType());
}

/** A rail painted once at scale 1, so its canvas is built. */
struct PaintedRail : RailBench
{
    PaintedRail() { paint (rail->getLocalBounds()); }
    void paint (juce::Rectangle<int> clip) { paintRail (*rail, image, 1.0f, clip); }

    juce::Image image = pictureFor (*rail, 1.0f);
};

void BM_RailKnobMovement (benchmark::State& state)
{
    // A sweep passes through more film-strip frames than the art cache keeps, so most moves
    // decode a frame; a fine move stays within frames already decoded.
    const bool sweep = state.range (0) != 0;
    PaintedRail b;
    auto& knob = b.control (5).knob;
    const auto area = knob.getBounds().expanded (12).getUnion (b.control (5).box.getBounds());
    knob.onDragStart();
    double v = -10.0;
    for (auto _ : state)
    {
        v = sweep ? (v > 10.0 ? -10.0 : v + 0.37) : (v > -9.5 ? -10.0 : v + 0.1);
        knob.setValue (v, juce::sendNotificationSync);
        b.paint (area);
        b.sent.clear();
    }
    knob.onDragEnd();
    state.SetLabel (sweep ? "sweep" : "fine");
}
BENCHMARK (BM_RailKnobMovement)->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond);

void BM_RailPaint (benchmark::State& state)
{
    // 0: nothing changed; 1: a new colour (the jewel, every knob and key again); 2: another
    // track (a new colour and every knob at another value, so no knob's light can be kept).
    const int change = (int) state.range (0);
    PaintedRail b;
    int turn = 0;
    for (auto _ : state)
    {
        if (change != 0)
            b.rail->tintDrawn = 1;
        if (change == 2)
        {
            turn = 1 - turn;
            for (int i = 0; i < 6; ++i)
            {
                auto& knob = b.control (i).knob;
                const double span = knob.getMaximum() - knob.getMinimum();
                knob.setValue (knob.getMinimum() + span * (turn != 0 ? 0.3 + 0.1 * i : 0.8 - 0.1 * i), juce::dontSendNotification);
            }
        }
        b.paint (b.rail->getLocalBounds());
    }
    state.SetLabel (change == 0 ? "nothing changed" : change == 1 ? "a new colour: all knobs and keys redrawn"
                                                                  : "another track: new values and colour");
}
BENCHMARK (BM_RailPaint)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

void BM_RailRefreshIdle (benchmark::State& state)
{
    RailBench b;
    lumerand::dsp::DepthEngine::Cues cues;
    cues.distance = 3.0;
    b.cues = &cues;
    b.rail->refresh();
    for (auto _ : state)
        b.rail->refresh();
}
BENCHMARK (BM_RailRefreshIdle)->Unit (benchmark::kMicrosecond);

void BM_RailReadoutPass (benchmark::State& state)
{
    // A display pass during a drag on the stage: new cues, the refresh, and the paint of what it
    // marked (the read-outs).
    PaintedRail b;
    lumerand::dsp::DepthEngine::Cues cues;
    b.cues = &cues;
    const juce::Rectangle<int> readouts (28, 100, 336, 80);
    for (auto _ : state)
    {
        cues.distance = cues.distance > 9.0 ? 2.0 : cues.distance + 0.1;
        b.rail->refresh();
        b.paint (readouts);
    }
}
BENCHMARK (BM_RailReadoutPass)->Unit (benchmark::kMicrosecond);

void BM_RailRebuildArt (benchmark::State& state)
{
    const float scale = (float) state.range (0);
    RailBench b;
    auto& rail = *b.rail;
    auto image = pictureFor (rail, scale);
    for (auto _ : state)
    {
        rail.canvas = {}; // what a move to another screen does
        paintRail (rail, image, scale, rail.getLocalBounds());
    }
    state.SetLabel ("rebuild and first paint at scale " + std::to_string ((int) scale));
}
BENCHMARK (BM_RailRebuildArt)->Arg (1)->Arg (2)->Arg (3)->Unit (benchmark::kMillisecond);
} // namespace
