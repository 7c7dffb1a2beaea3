// The source rail drawn in a real window: the jewel and the lights take the track's colour, the
// value arcs light up to the knobs' values, the texts appear only for a bound track, and the art
// density follows the display scale. Screenshots are kept when LUMERAND_KEEP_SCREENSHOTS is set.

#include "tests/editor/RailTestSupport.h"
#include "tests/support/BareDisplay.h"
#include "tests/support/MessagePump.h"
#include "stage/PlotLibrary.h"
#include "ui/art/Lettering.h"
#include "ui/look/Palettes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace lumerand;
using lumerand::test::RailBench;

namespace
{
struct Window final : juce::DocumentWindow
{
    explicit Window (juce::Component& content) : DocumentWindow ("Source rail", juce::Colour (0xFF06070Au), 0)
    {
        setUsingNativeTitleBar (false);
        setTitleBarHeight (0);
        setContentNonOwned (&content, true);
        setTopLeftPosition (30, 30);
        setVisible (true);
    }
    void closeButtonPressed() override {}
};

/** The rail on screen and painted once by the window itself, then as a picture. */
juce::Image shoot (RailBench& b, const char* name, float scale = 1.0f)
{
    lumerand::test::prepareBareDisplay();
    b.rail->refresh();
    Window window (*b.rail);
    b.rail->repaint();
    lumerand::test::pumpMessages (std::chrono::milliseconds (100));
    auto picture = b.rail->createComponentSnapshot (b.rail->getLocalBounds(), true, scale);
    if (const char* keep = std::getenv ("LUMERAND_KEEP_SCREENSHOTS"); keep != nullptr && *keep != 0)
    {
        const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("lumerand-source-rail");
        dir.createDirectory();
        const auto file = dir.getChildFile (juce::String (name) + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (picture, out);
    }
    return picture;
}

/** Mean colour of a rectangle of a picture. */
juce::Colour meanOf (const juce::Image& image, juce::Rectangle<int> area)
{
    double r = 0, g = 0, bl = 0;
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            r += c.getRed();
            g += c.getGreen();
            bl += c.getBlue();
            ++n;
        }
    return juce::Colour ((juce::uint8) (r / n), (juce::uint8) (g / n), (juce::uint8) (bl / n));
}

/** How much brighter `lit` is than `dark` summed over the ring round a knob centre between two
    angles (degrees, 0 up, clockwise). */
double ringGain (const juce::Image& lit, const juce::Image& dark, juce::Point<float> centre, float from, float to)
{
    double sum = 0;
    for (float r = 30.0f; r <= 50.0f; r += 1.0f)
        for (float a = from; a <= to; a += 1.0f)
        {
            const float rad = a * 3.14159265f / 180.0f;
            const int x = juce::roundToInt (centre.x + r * std::sin (rad)), y = juce::roundToInt (centre.y - r * std::cos (rad));
            sum += std::max (0.0f, lit.getPixelAt (x, y).getBrightness() - dark.getPixelAt (x, y).getBrightness());
        }
    return sum;
}

const juce::Rectangle<int> kJewel (47, 52, 26, 26);
const juce::Point<float> kOutputKnob (268.0f + 28.0f, 432.0f + 28.0f);
} // namespace

TEST (SourceRailDrawing, TheJewelTakesTheTracksColourAndTheArcLightsToTheValue)
{
    RailBench red;
    red.source (1).output = -6.0f; // half way round
    const auto lit = shoot (red, "red-half");

    RailBench dark;
    dark.source (1).output = -24.0f; // at the minimum: no arc
    dark.source (1).colour = 0xFFFF0000u;
    const auto unlit = shoot (dark, "red-minimum");

    RailBench plain;
    plain.source (1).colour = 0; // no colour of its own: the deck pink
    const auto pink = shoot (plain, "no-colour");

    const auto jewelRed = meanOf (lit, kJewel), jewelPink = meanOf (pink, kJewel);
    EXPECT_GT (jewelRed.getRed(), jewelRed.getBlue() + 30) << jewelRed.toDisplayString (false);
    EXPECT_GT (jewelRed.getRed(), jewelRed.getGreen() + 30);
    EXPECT_GT (jewelPink.getBlue(), jewelRed.getBlue() + 15) << jewelPink.toDisplayString (false);

    const double before = ringGain (lit, unlit, kOutputKnob, -130.0f, -10.0f);
    const double after = ringGain (lit, unlit, kOutputKnob, 10.0f, 130.0f);
    EXPECT_GT (before, 20.0) << "the arc is lit up to the value";
    EXPECT_LT (after, before * 0.1) << "and dark beyond it";

    RailBench full;
    full.source (1).output = 12.0f;
    full.source (1).levelLock = 1.0f;
    full.source (2).monitor = full.source (3).monitor = true; // soloed
    const auto all = shoot (full, "red-maximum-keys-lit");
    EXPECT_GT (ringGain (all, unlit, kOutputKnob, 10.0f, 130.0f), before * 0.5) << "the maximum lights the whole arc";

    // LEVEL LOCK and SOLO lit in the track's colour, ROOM ONLY dark.
    for (int j = 0; j < 3; ++j)
    {
        const juce::Rectangle<int> key (juce::roundToInt (lumerand::ui::art::deck::knobCols[j] + 28 - 20), 590, 40, 24);
        const auto on = meanOf (all, key), off = meanOf (unlit, key);
        if (j < 2)
            EXPECT_GT (on.getRed(), off.getRed() + 20) << j;
        else
            EXPECT_NEAR (on.getRed(), off.getRed(), 3) << j;
    }
}

TEST (SourceRailDrawing, TextsOnlyForABoundTrackAndMonoInTheOffInk)
{
    RailBench bound;
    bound.source (1).stereo = false;
    const auto withText = shoot (bound, "bound-mono");

    RailBench unbound;
    unbound.rail->bind ({});
    unbound.source (1).stereo = false;
    const auto without = shoot (unbound, "unbound");

    const juce::Rectangle<int> nameArea (90, 48, 206, 21);
    EXPECT_GT (meanOf (withText, nameArea).getBrightness(), meanOf (without, nameArea).getBrightness() + 0.02f);
    // The width knob is off for a mono track: no arc, and "MONO" in the dim ink under it.
    EXPECT_FALSE (bound.control (0).knob.isEnabled());
    const juce::Rectangle<int> widthBox (56, 323, 80, 22);
    const auto monoInk = meanOf (withText, widthBox), noInk = meanOf (without, widthBox);
    EXPECT_GT (monoInk.getBrightness(), noInk.getBrightness());
}

TEST (SourceRailDrawing, ArtDensityFollowsTheDisplayScale)
{
    RailBench b;
    shoot (b, "scale-1", 1.0f);
    ASSERT_NE (b.rail->deckSet, nullptr);
    EXPECT_FLOAT_EQ (b.rail->deckSet->scale, 2.0f);
    shoot (b, "scale-2", 2.0f);
    EXPECT_FLOAT_EQ (b.rail->deckSet->scale, 2.0f);
    EXPECT_EQ (b.rail->canvas.getWidth(), 784);
    const auto dense = shoot (b, "scale-3", 3.0f);
    EXPECT_FLOAT_EQ (b.rail->deckSet->scale, 3.6f);
    EXPECT_EQ (dense.getWidth(), 392 * 3);
}

namespace
{
/** The rail's deck at one of a few states: colour, knob values, key states, a disabled knob.
    Unbound, so no texts cover the deck. */
void setState (RailBench& b, int step)
{
    constexpr juce::uint32 colours[] { 0xFF30A0FFu, 0xFF808080u, 0xFFFFD040u };
    b.rail->colour = colours[step % 3];
    for (int i = 0; i < 6; ++i)
    {
        auto& knob = b.control (i).knob;
        const double share = std::fmod (0.137 * (i + 1) * (step + 1), 1.0);
        knob.setValue (knob.getMinimum() + (knob.getMaximum() - knob.getMinimum()) * share, juce::dontSendNotification);
    }
    b.control (2).knob.setEnabled (step != 3);
    b.rail->soloKey.setToggleState (step % 2 == 0, juce::dontSendNotification);
    b.rail->levelLockKey.setToggleState (step % 3 == 0, juce::dontSendNotification);
    b.rail->roomOnlyKey.setState (step == 4 ? juce::Button::buttonDown : juce::Button::buttonNormal);
}

juce::Image target (juce::Image::PixelFormat format, float scale)
{
    juce::Image image (format, juce::roundToInt (392 * scale), juce::roundToInt (696 * scale), true, juce::SoftwareImageType());
    if (format == juce::Image::RGB)
        image.clear (image.getBounds(), juce::Colour (0xFF102030u));
    return image;
}

std::vector<uint8_t> bytesOf (const juce::Image& image)
{
    const juce::Image::BitmapData d (image, juce::Image::BitmapData::readOnly);
    std::vector<uint8_t> out;
    for (int y = 0; y < d.height; ++y)
        out.insert (out.end(), d.getLinePointer (y), d.getLinePointer (y) + d.width * d.pixelStride);
    return out;
}
} // namespace

TEST (SourceRailDrawing, KeptLayersAndTheSplitCanvasGiveTheBytesOfAFreshDrawing)
{
    // A rail taken through a run of states redraws from what it kept (knob bodies, lit arcs,
    // key lights, the jewel) and shows its canvas through the split's opaque copy, refreshed
    // where the canvas changed: the canvas must equal that of a rail drawing the state afresh,
    // and the painted picture that of the whole canvas drawn as one picture.
    for (const float scale : { 1.0f, 2.0f })
        for (const auto format : { juce::Image::RGB, juce::Image::ARGB })
        {
            RailBench kept;
            kept.rail->bind ({});
            for (int step = 0; step < 6; ++step)
            {
                setState (kept, step);
                auto painted = target (format, scale), whole = target (format, scale);
                for (int pass = 0; pass < 2; ++pass) // the split is made on the second paint at a size
                {
                    painted = target (format, scale);
                    juce::Graphics g (painted);
                    g.addTransform (juce::AffineTransform::scale (scale));
                    kept.rail->paint (g);
                }
                {
                    juce::Graphics g (whole);
                    g.addTransform (juce::AffineTransform::scale (scale));
                    g.drawImageTransformed (kept.rail->canvas, juce::AffineTransform::scale (1.0f / scale));
                }
                ASSERT_TRUE (kept.rail->canvasParts.opaque.isValid());
                EXPECT_EQ (bytesOf (painted), bytesOf (whole)) << "scale " << scale << ", step " << step;

                RailBench fresh;
                fresh.rail->bind ({});
                setState (fresh, step);
                auto first = target (format, scale);
                juce::Graphics g (first);
                g.addTransform (juce::AffineTransform::scale (scale));
                fresh.rail->paint (g);
                EXPECT_EQ (bytesOf (kept.rail->canvas), bytesOf (fresh.rail->canvas)) << "scale " << scale << ", step " << step;
            }
        }
}

TEST (SourceRailDrawing, AnArcIsLitPixelByPixelByItsAngle)
{
    // Each ring pixel keeps min(1, max(0, (value angle - its angle) / 3 + 1/2)) of its light,
    // the sweep running 270 degrees from -135; the lit arc only spends that weighing on the
    // soft edge, so compare it with the weighing done everywhere.
    const float values[] { 0.0005f, 0.002f, 0.1f, 0.4999f, 0.5f, 0.77f, 0.995f, 1.0f };
    for (const float scale : { 1.0f, 3.0f })
    {
        RailBench b;
        auto picture = target (juce::Image::ARGB, scale);
        juce::Graphics g (picture);
        g.addTransform (juce::AffineTransform::scale (scale));
        b.rail->paint (g);
        const int n = b.rail->arcSize;
        ASSERT_GT (n, 0);
        for (int knob = 0; knob < 6; ++knob)
            for (const float p : values)
            {
                // The dense set's lower arcs are a row short of square, and lit all the same.
                const auto* arc = b.rail->arcPicture (knob);
                ASSERT_NE (arc, nullptr) << "scale " << scale << ", knob " << knob;
                juce::Image expected (juce::Image::ARGB, n, arc->getHeight(), true, juce::SoftwareImageType());
                {
                    const float target = -135.0f + 270.0f * p;
                    const juce::Image::BitmapData from (*arc, juce::Image::BitmapData::readOnly);
                    juce::Image::BitmapData to (expected, juce::Image::BitmapData::writeOnly);
                    for (int y = 0; y < arc->getHeight(); ++y)
                        for (int x = 0; x < n; ++x)
                        {
                            const float angle = b.rail->arcAngles[(size_t) (y * n + x)];
                            const float m = std::clamp ((target - angle) / 3.0f + 0.5f, 0.0f, 1.0f);
                            if (angle > 1.0e8f || m <= 0.0f)
                                continue;
                            for (int ch = 0; ch < 4; ++ch)
                                to.getPixelPointer (x, y)[ch] = (uint8_t) ((float) from.getPixelPointer (x, y)[ch] * m);
                        }
                }
                EXPECT_EQ (bytesOf (b.rail->litArc (*arc, p)), bytesOf (expected)) << "scale " << scale << ", knob " << knob << ", value " << p;
            }
    }
}

TEST (SourceRailDrawing, ALongNameEndsInAnEllipsisWithinItsColumn)
{
    const juce::String longName ("Background Vocals Double Take 2");
    ASSERT_EQ (longName.length(), 31);
    const juce::Rectangle<int> nameArea (90, 48, 206, 21);
    const auto shown = lumerand::ui::art::fitted (longName, lumerand::ui::art::cut ("Archivo-LRTrack.ttf", 15.0f), (float) nameArea.getWidth());
    EXPECT_TRUE (shown.endsWith (juce::String::charToString ((juce::juce_wchar) 0x2026))) << shown;
    EXPECT_TRUE (longName.startsWith (shown.dropLastCharacters (1).trimEnd())) << shown;
    EXPECT_LT (shown.length(), longName.length());

    RailBench shortName, longOne;
    shortName.source (1).name = "V";
    longOne.source (1).name = longName;
    const auto a = shoot (shortName, "name-short"), b = shoot (longOne, "name-31");
    // The name's letters stay within its column: right of it lie the deck and the close key.
    juce::Rectangle<int> changed;
    for (int y = nameArea.getY() - 4; y < nameArea.getBottom() + 4; ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                changed = changed.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : changed.getUnion ({ x, y, 1, 1 });
    EXPECT_FALSE (changed.isEmpty());
    EXPECT_LE (changed.getRight(), nameArea.getRight() + 1) << changed.toString();
}

TEST (SourceRailDrawing, TheLightTintFollowsTheTracksColour)
{
    const auto pink = lumerand::theme::deckPink;
    const auto bgv = lumerand::stage::roleHue ("bgv");
    const float bgvHue = bgv.getHue();
    struct Case { const char* what; juce::Colour colour; bool deckPink; float hue, saturation; };
    const Case cases[] = {
        { "no colour (alpha 0)", juce::Colour (0x00FF0000u), true, 0, 0 },
        { "black", juce::Colour (0xFF000000u), true, 0, 0 },
        { "grey", juce::Colour (0xFF808080u), true, 0, 0 },
        { "saturation just under 0.15", juce::Colour ((juce::uint8) 200, (juce::uint8) 200, (juce::uint8) 171), true, 0, 0 },
        { "the backing-vocal hue", bgv, true, 0, 0 },
        { "the backing-vocal hue, paler", juce::Colour::fromHSV (bgvHue, 0.3f, 0.8f, 1.0f), true, 0, 0 },
        { "just beside the backing-vocal hue", juce::Colour::fromHSV (bgvHue + 0.02f, 0.5f, 0.8f, 1.0f), false, bgvHue + 0.02f, 0.84f },
        { "saturated red", juce::Colour (0xFFFF0000u), false, 0.0f, 0.84f },
        { "pale red, saturation 0.2", juce::Colour (0xFFFFCCCCu), false, 0.0f, 0.48f },
        { "saturation 0.3", juce::Colour ((juce::uint8) 200, (juce::uint8) 140, (juce::uint8) 200), false, 5.0f / 6.0f, 0.72f },
    };
    RailBench b;
    for (const auto& c : cases)
    {
        b.rail->colour = c.colour.getARGB();
        const auto tint = b.rail->lightTint();
        if (c.deckPink)
        {
            EXPECT_EQ (tint, pink) << c.what;
            continue;
        }
        EXPECT_NE (tint, pink) << c.what;
        EXPECT_TRUE (tint.isOpaque()) << c.what;
        EXPECT_NEAR (tint.getHue(), c.hue, 0.01f) << c.what;
        EXPECT_NEAR (tint.getSaturation(), c.saturation, 0.01f) << c.what;
        EXPECT_NEAR (tint.getBrightness(), 1.0f, 0.005f) << c.what;
    }
}
