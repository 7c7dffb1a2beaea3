// The art layer's costs inside paint code: a knob frame made (decode and resample) and found
// again, the area resample alone, hover brightness on a key, light added over an arc, and lit
// text rendered and drawn from the cache.

#include "ui/art/ArtSets.h"
#include "ui/art/Cache.h"
#include "ui/art/ImageOps.h"
#include "ui/art/Lettering.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
namespace art = lumerand::ui::art;

/** One knob frame at the 3.6x density, for a 96-unit knob at 2 pixels per unit. */
constexpr int kKnobPixels = 192;

// Empties the frame cache before each request, so every call has to make its frame; the clearing
// itself is part of the measured time.
void knobFrameMiss (benchmark::State& state)
{
    const auto& set = art::knobsFor (3.6f);
    int frame = 0;
    for (auto _ : state)
    {
        art::Cache::get().knobFrames.clear();
        benchmark::DoNotOptimize (art::knobFrame (set, "knob_secondary", frame, kKnobPixels));
        // Steps through frames 0 to 60, so the result averages over the pictures rather than
        // resting on one.
        frame = (frame + 1) % 61;
    }
}
BENCHMARK (knobFrameMiss)->Unit (benchmark::kMillisecond);

// Fills the cache with 48 frames before timing, then asks for them in the same order.
void knobFrameHit (benchmark::State& state)
{
    const auto& set = art::knobsFor (3.6f);
    // The loop below must cycle through exactly these frames. With more frames than the cache
    // keeps, each would be dropped before its turn came and the benchmark would measure misses.
    for (int f = 0; f < 48; ++f)
        art::knobFrame (set, "knob_secondary", f, kKnobPixels);
    int frame = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (art::knobFrame (set, "knob_secondary", frame, kKnobPixels));
        frame = (frame + 1) % 48; // the oldest entry each time: the longest search and move
    }
}
BENCHMARK (knobFrameHit);

// The source is decoded once outside the loop, so only the resample is timed. The sizes are a
// 96-unit knob at 1, 2 and 3.6 pixels per unit; the last is 345.6, rounded to 346.
void scaledByAreaKnob (benchmark::State& state)
{
    const auto source = art::png ("knob_secondary_030_x36.png");
    const int size = (int) state.range (0);
    for (auto _ : state)
        benchmark::DoNotOptimize (art::scaledByArea (source, size, size));
}
BENCHMARK (scaledByAreaKnob)->Arg (96)->Arg (192)->Arg (346)->Unit (benchmark::kMicrosecond);

void scaleBrightnessKey (benchmark::State& state)
{
    // A JUCE image shares its pixels when copied by value, so without createCopy the loop would
    // brighten the shared header art itself.
    auto key = art::headerFor (3.6f).hkey_stage.createCopy();
    juce::Path shape;
    shape.addRoundedRectangle (key.getBounds().toFloat().reduced (7.0f), 21.0f);
    for (auto _ : state)
    {
        // Each iteration is two calls, up and back down, so the key does not drift towards white:
        // a channel of 200 goes to about 204 and returns. The reported time covers both.
        art::scaleBrightness (key, shape, 1.02f);
        art::scaleBrightness (key, shape, 1.0f / 1.02f);
    }
}
BENCHMARK (scaleBrightnessKey)->Unit (benchmark::kMicrosecond);

void addLightArc (benchmark::State& state)
{
    const auto& deck = art::deckFor (3.6f);
    // getClippedImage still refers to the pixels of the deck picture; createCopy gives the loop a
    // plate of its own to add light to.
    auto plate = deck.deck.getClippedImage ({ 0, 0, 600, 600 }).createCopy();
    const auto& arc = deck.arc_11;
    // The target rectangle and the translation both place the arc at 100, 100 and have to move
    // together.
    for (auto _ : state)
        art::addLight (plate, { 100, 100, arc.getWidth(), arc.getHeight() }, arc,
                       juce::AffineTransform::translation (100.0f, 100.0f), juce::Colour (0xffff288c), 0.01f);
}
BENCHMARK (addLightArc)->Unit (benchmark::kMicrosecond);

void litTextRender (benchmark::State& state)
{
    const auto font = art::cut ("Archivo-LRName.ttf", 15.0f);
    juce::Image canvas (juce::Image::ARGB, 540, 100, true, juce::SoftwareImageType());
    juce::Graphics g (canvas);
    g.addTransform (juce::AffineTransform::scale (3.6f));
    int n = 0;
    for (auto _ : state)
    {
        // Ten different names alone would soon repeat and be found in the cache, so it is emptied
        // before each draw. Building the string is timed too.
        art::Cache::get().litText.clear();
        art::drawLitText (g, "Lead Vocal " + juce::String (n++ % 10), font, juce::Colours::white, { 5, 5, 130, 18 },
                          juce::Justification::centredLeft, 0.5f);
    }
}
BENCHMARK (litTextRender)->Unit (benchmark::kMicrosecond);

// Same font, area and scale as litTextRender but with a constant string, so after the first draw
// the text comes from the cache.
void litTextHit (benchmark::State& state)
{
    const auto font = art::cut ("Archivo-LRName.ttf", 15.0f);
    juce::Image canvas (juce::Image::ARGB, 540, 100, true, juce::SoftwareImageType());
    juce::Graphics g (canvas);
    g.addTransform (juce::AffineTransform::scale (3.6f));
    for (auto _ : state)
        art::drawLitText (g, "Lead Vocal", font, juce::Colours::white, { 5, 5, 130, 18 },
                          juce::Justification::centredLeft, 0.5f);
}
BENCHMARK (litTextHit)->Unit (benchmark::kMicrosecond);
} // namespace
