// The glass look's drawing costs: a cap render (a cache miss), a cache hit, and one paint of
// each slider kind and of a lit button at two pixels per unit.

#include "ui/look/GlassLookAndFeel.h"

#include <benchmark/benchmark.h>

namespace
{
using tessel8::glass::GlassLookAndFeel;

// Pixels per unit. The canvas sizes, the Graphics transforms and the cap calls all use it, so
// drawings keep filling their pictures if it changes.
constexpr float scale = 2.0f;

// Takes its size in units: 120 by 120 gives a picture of 240 by 240 pixels, cleared to
// transparent.
juce::Image canvas (int w, int h)
{
    return juce::Image (juce::Image::ARGB, (int) (w * scale), (int) (h * scale), true, juce::SoftwareImageType());
}

// Calls the renderer directly rather than through capSpriteFor, so no cached sprite can answer.
void capRender (benchmark::State& state)
{
    const int size = (int) state.range (0);
    for (auto _ : state)
        benchmark::DoNotOptimize (tessel8::glass::renderTactileCap (size, juce::Colour (0xffff4a2bu), scale));
}
BENCHMARK (capRender)->Arg (16)->Arg (65)->Unit (benchmark::kMicrosecond);

void capHit (benchmark::State& state)
{
    GlassLookAndFeel lf;
    // Requests sizes 10 to 33 ahead of the timing, the same 24 sizes at the same scale that the
    // loop asks for.
    for (int size = 10; size < 34; ++size)
        lf.capSpriteFor (size, scale);
    int size = 10;
    for (auto _ : state)
    {
        // Takes the address of the returned reference, so no image copy is added to the lookup
        // time.
        benchmark::DoNotOptimize (&lf.capSpriteFor (size, scale));
        size = size == 33 ? 10 : size + 1; // every entry in turn: the worst linear scan included
    }
}
BENCHMARK (capHit);

// Calls the look's method directly; the slider is only an argument, so no component painting is
// timed.
void rotaryPaint (benchmark::State& state)
{
    GlassLookAndFeel lf;
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    auto image = canvas (120, 120);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    float pos = 0.0f;
    for (auto _ : state)
    {
        lf.drawRotarySlider (g, 0, 0, 120, 120, pos, -2.4f, 2.4f, slider);
        // The position is a proportion from 0 to 1, swept in steps of 0.01 so that successive
        // paints differ.
        pos = pos >= 1.0f ? 0.0f : pos + 0.01f;
    }
}
BENCHMARK (rotaryPaint)->Unit (benchmark::kMicrosecond);

void linearPaint (benchmark::State& state)
{
    GlassLookAndFeel lf;
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    auto image = canvas (200, 24);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    float pos = 0.0f;
    for (auto _ : state)
    {
        lf.drawLinearSlider (g, 0, 0, 200, 24, pos, 0, 0, juce::Slider::LinearHorizontal, slider);
        // Here the position is a coordinate along the 200-unit width, not a proportion, so it
        // advances one unit per paint and wraps at 200.
        pos = pos >= 200.0f ? 0.0f : pos + 1.0f;
    }
}
BENCHMARK (linearPaint)->Unit (benchmark::kMicrosecond);

void litButtonPaint (benchmark::State& state)
{
    GlassLookAndFeel lf;
    juce::TextButton button ("SOLO");
    button.setBounds (0, 0, 100, 28);
    // The toggle state is what lights the button, since both draw calls below pass false for
    // highlighted and down.
    button.setToggleState (true, juce::dontSendNotification);
    auto image = canvas (100, 28);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    for (auto _ : state)
    {
        lf.drawButtonBackground (g, button, {}, false, false);
        lf.drawButtonText (g, button, false, false);
    }
}
BENCHMARK (litButtonPaint)->Unit (benchmark::kMicrosecond);
} // namespace
