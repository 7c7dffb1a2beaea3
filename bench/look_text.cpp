// Text in the interface faces with and without fallback faces: the width a layout measures, a
// name cut to a rail's width, and a line drawn into an image, for a Latin name (which the
// interface face draws alone), a name in three scripts with emoji and one in Hebrew and Arabic,
// beside the same costs of the bare interface face; the cost of turning a line into the order it
// is drawn in. And what a code point the process has not met yet costs to resolve.

#include "ui/art/ArchivoDefault.h"
#include "ui/art/Lettering.h"
#include "ui/art/VisualText.h"
#include "ui/look/FallbackFaces.h"
#include "ui/look/FallbackTypeface.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
namespace art = lumerand::ui::art;
using lumerand::ui::FallbackTypeface;

constexpr float kNameHeight = 15.0f;
constexpr float kRailWidth = 170.0f;

enum Face
{
    bare,
    withFallback
};

/** The default look, installed once, as the application installs it before its first window. */
void installLook()
{
    static const bool installed = (art::installDefaultLook(), true);
    juce::ignoreUnused (installed);
}

juce::Font fontOf (Face face)
{
    installLook();
    const auto font = art::cut ("Archivo-LRTrack.ttf", kNameHeight);
    if (face == withFallback)
        return font;
    auto* fallback = dynamic_cast<FallbackTypeface*> (font.getTypefacePtr().get());
    return fallback != nullptr ? juce::Font (fallback->primaryFace()).withHeight (kNameHeight) : font;
}

juce::String nameOf (int which)
{
    if (which == 2)
        return juce::String::fromUTF8 ("שירה ראשית מקהלה غناء رئيسي 2 Take");
    return which == 0 ? juce::String ("Backing Vocals Harmony Stack Take Left")
                      : juce::String::fromUTF8 ("Хор Ведущий 1 合唱団🎤🎸 Запись вокала v3");
}

const char* scriptsOf (int64_t which)
{
    return which == 0 ? "Latin" : which == 1 ? "mixed scripts" : "Hebrew and Arabic";
}

void label (benchmark::State& state)
{
    const auto text = juce::String (state.range (0) == bare ? "bare face" : "with fallback") + ", "
                      + scriptsOf (state.range (1));
    state.SetLabel (text.toStdString());
}

void stringWidth (benchmark::State& state)
{
    const auto font = fontOf ((Face) state.range (0));
    const auto name = nameOf ((int) state.range (1));
    for (auto _ : state)
        benchmark::DoNotOptimize (font.getStringWidthFloat (name));
    label (state);
}
BENCHMARK (stringWidth)->ArgsProduct ({ { bare, withFallback }, { 0, 1 } })->Unit (benchmark::kMicrosecond);

void fittedToRail (benchmark::State& state)
{
    const auto font = fontOf ((Face) state.range (0));
    const auto name = nameOf ((int) state.range (1));
    for (auto _ : state)
        benchmark::DoNotOptimize (art::fitted (name, " #2", font, kRailWidth));
    label (state);
}
BENCHMARK (fittedToRail)->ArgsProduct ({ { bare, withFallback }, { 0, 1, 2 } })->Unit (benchmark::kMicrosecond);

void visualOrder (benchmark::State& state)
{
    // What turning a line into the order it is drawn in costs: nothing for a line without
    // right-to-left letters, ICU's bidi and shaping for one with them.
    const auto name = nameOf ((int) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (art::visual (name));
    state.SetLabel (scriptsOf (state.range (0)));
}
BENCHMARK (visualOrder)->DenseRange (0, 2)->Unit (benchmark::kMicrosecond);

void drawLine (benchmark::State& state)
{
    const auto font = fontOf ((Face) state.range (0));
    const auto name = nameOf ((int) state.range (1));
    juce::Image image (juce::Image::ARGB, 480, 24, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.setFont (font);
    for (auto _ : state)
        g.drawText (name, image.getBounds(), juce::Justification::centredLeft, false);
    label (state);
}
BENCHMARK (drawLine)->ArgsProduct ({ { bare, withFallback }, { 0, 1 } })->Unit (benchmark::kMicrosecond);

void resolveNewCodePoint (benchmark::State& state)
{
    // Kanji the process has not drawn yet, a few per block of 256: the first of a block pays
    // for fontconfig's sort, the rest for a walk of the kept list.
    installLook();
    juce::juce_wchar c = 0x4E00;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (lumerand::ui::FallbackFaces::shared().faceFor (c, lumerand::ui::FaceFacts::kRegularWeightClass));
        c += 61;
    }
}
BENCHMARK (resolveNewCodePoint)->Iterations (300)->Unit (benchmark::kMicrosecond);

} // namespace
