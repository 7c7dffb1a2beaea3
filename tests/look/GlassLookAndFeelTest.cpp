/*
 * Checks the glass look's colours, fonts, drawing and cap cache, mostly by rendering into images
 * and reading pixels back. The drawing tests put one draw call in a lambda, render it at a number
 * of pixels per unit and probe points worked out from the expected geometry; running the same
 * lambda on a disabled component gives the faded picture to compare. The cache tests read two
 * addresses instead: that of the returned image tells which entry was used, and that of its pixel
 * data tells whether it was rendered again. Their calls must stay in order, because a lookup also
 * changes which entry is oldest. Tests that attach the look to a slider declare the look first, so
 * it outlives the slider, and detach it at the end.
 */
#include "ui/look/GlassLookAndFeel.h"
#include "ui/look/Palettes.h"

#include "tests/look/GlassProbe.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <vector>

using tessel8::glass::GlassLookAndFeel;
using juce::Colour;
using juce::Image;

using namespace lumerand::test::glass;

TEST (GlassColours, DarkerAndBrighterTruncateEachChannelAndKeepAlpha)
{
    struct Case { juce::uint32 in; float amount; juce::uint32 darker, brighter; };
    // Brightening truncates after the subtraction, not before. In the first row green gives 255 -
    // 164.5 = 90.5, hence 90 (0x5a); cutting the quotient to 164 first would give 91. Red is
    // already 255 and stays there, and the alpha of 0x80 passes through both ways. The fully
    // transparent row shows that the channels still change when alpha is 0: 255 - 255/1.55 = 90.5,
    // again 0x5a.
    const Case cases[] = {
        // 255/1.1 = 231.8, 74/1.1 = 67.3, 43/1.1 = 39.1; 255 - 181/1.1 = 90.5, 255 - 212/1.1 = 62.3
        { 0x80ff4a2bu, 0.1f, 0x80e74327u, 0x80ff5a3eu },
        // Whole-number quotients stay whole: 107/1.07 = 100 and 255 - 214/1.07 = 55, where a float
        // reciprocal lands on 99 and 54.
        { 0xff6b6b6bu, 0.07f, 0xff646464u, 0xff747474u },
        { 0xff242933u, 0.07f, 0xff21262fu, 0xff323740u },
        { 0xff3b3b3bu, 0.18f, 0xff323232u, 0xff585858u },
        { 0x00000000u, 0.55f, 0x00000000u, 0x005a5a5au },
        { 0xffffffffu, 0.62f, 0xff9d9d9du, 0xffffffffu },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (tessel8::glass::darkerBy (Colour (c.in), c.amount).getARGB(), c.darker) << std::hex << c.in;
        EXPECT_EQ (tessel8::glass::brighterBy (Colour (c.in), c.amount).getARGB(), c.brighter) << std::hex << c.in;
    }
}

TEST (GlassLook, SetsTheColourSchemeAndKeepsTheLiteralAccentIdsWhenTheAccentChanges)
{
    namespace g8 = tessel8::glass;
    GlassLookAndFeel lf;
    EXPECT_EQ (lf.accent.getARGB(), 0xffff4a2bu);
    EXPECT_EQ (lf.accentLit.getARGB(), 0xffff7861u);
    // The accent is replaced after construction and before any lookup. The table below still
    // expects ff4a2b in its accent rows, so those ids must hold colours fixed at construction and
    // not follow the member.
    lf.accent = Colour (0xff2040ffu);

    const Colour clear = juce::Colours::transparentBlack;
    const std::pair<int, Colour> expected[] = {
        { 0x1005700, g8::field },   { 0x1000281, g8::textMid }, { 0x1000284, g8::textHi },
        { 0x1001500, clear },       { 0x1001700, clear },       { 0x1001400, g8::textHi },
        { 0x1000200, g8::chip },    { 0x1000205, clear },       { 0x1000206, clear },
        { 0x1000201, g8::textHi },  { 0x1000b00, g8::chip },    { 0x1000c00, clear },
        { 0x1000a00, g8::textMid }, { 0x1000e00, g8::textDim }, { 0x1000700, g8::chip },
        { 0x1000600, g8::textMid }, { 0x1000900, Colour (0xe6ff4a2bu) }, { 0x1000800, g8::textOnLight },
        { 0x1000202, Colour (0x59ff4a2bu) }, { 0x1000204, Colour (0xffff4a2bu) },
    };
    for (const auto& [id, colour] : expected)
    {
        // Asserted before the lookup because findColour falls back to a default colour for an id
        // that was never set, which would turn a missing id into a confusing colour mismatch.
        ASSERT_TRUE (lf.isColourSpecified (id)) << std::hex << id;
        EXPECT_EQ (lf.findColour (id).getARGB(), colour.getARGB()) << std::hex << id;
    }
}

TEST (GlassLook, FontsOfButtonsCombosMenusAndValueFaces)
{
    GlassLookAndFeel lf;
    juce::TextButton button;
    juce::ComboBox box;

    const auto buttonFont = lf.getTextButtonFont (button, 80);
    EXPECT_FLOAT_EQ (buttonFont.getHeight(), 10.5f);
    EXPECT_TRUE (buttonFont.isBold());
    EXPECT_FLOAT_EQ (buttonFont.getExtraKerningFactor(), 0.08f);

    const auto comboFont = lf.getComboBoxFont (box);
    EXPECT_FLOAT_EQ (comboFont.getHeight(), 10.5f);
    EXPECT_TRUE (comboFont.isBold());
    EXPECT_FLOAT_EQ (comboFont.getExtraKerningFactor(), 0.06f);

    const auto menuFont = lf.getPopupMenuFont();
    EXPECT_FLOAT_EQ (menuFont.getHeight(), 13.0f);
    EXPECT_FALSE (menuFont.isBold());

    // The value face follows the slider's property, never the text box's own.
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxBelow);
    // Attaching the look makes the slider build its text box again through it, so the label has to
    // be searched for after this call. A pointer taken earlier would be left dangling.
    slider.setLookAndFeel (&lf);
    juce::Label* box2 = nullptr;
    for (auto* child : slider.getChildren())
        if (auto* l = dynamic_cast<juce::Label*> (child))
            box2 = l;
    ASSERT_NE (box2, nullptr);
    EXPECT_FLOAT_EQ (lf.getLabelFont (*box2).getHeight(), 13.5f);
    EXPECT_TRUE (lf.getLabelFont (*box2).isBold());
    // The property goes on the label first, where it must change nothing: the height stays 13.5.
    // The same property on the parent slider then brings it down to 10.5.
    box2->getProperties().set ("t8TightValue", true);
    EXPECT_FLOAT_EQ (lf.getLabelFont (*box2).getHeight(), 13.5f);
    slider.getProperties().set ("t8TightValue", true);
    EXPECT_FLOAT_EQ (lf.getLabelFont (*box2).getHeight(), 10.5f);
    // The property's value counts, not its presence: set to false it gives the same 13.5 as a
    // slider that never had it. This goes straight to valueTypeFor, without a label in between.
    slider.getProperties().set ("t8TightValue", false);
    EXPECT_FLOAT_EQ (GlassLookAndFeel::valueTypeFor (slider), 13.5f);

    // Any other label keeps its own font.
    juce::Label plain ({}, "x");
    plain.setFont (juce::Font (21.0f));
    EXPECT_FLOAT_EQ (lf.getLabelFont (plain).getHeight(), 21.0f);
    // Detaching rebuilds the text box once more, so box2 must not be used after this line.
    slider.setLookAndFeel (nullptr);
}

TEST (GlassLook, SliderTextBoxIsRestyledAndDrawnInTheValueFace)
{
    GlassLookAndFeel lf;
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxBelow);
    slider.setLookAndFeel (&lf);
    slider.setBounds (0, 0, 120, 60);
    slider.setValue (5.0);
    juce::Label* box = nullptr;
    for (auto* child : slider.getChildren())
        if (auto* l = dynamic_cast<juce::Label*> (child))
            box = l;
    ASSERT_NE (box, nullptr);

    EXPECT_EQ (box->getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (box->findColour (juce::Label::textColourId), tessel8::glass::textHi);
    EXPECT_EQ (box->findColour (juce::Label::backgroundColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (box->findColour (juce::Label::outlineColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (box->findColour (juce::Label::backgroundWhenEditingColourId), tessel8::glass::chip);
    EXPECT_EQ (box->findColour (juce::Label::outlineWhenEditingColourId).getARGB(), 0x99ff4a2bu);

    // Returns the pixel with the highest alpha, the first one on a tie. Text edges are
    // antialiased, so the most opaque pixel is the one that shows the text colour itself. The
    // search starts from transparent black, so a picture without ink yields alpha 0, which the
    // editing check at the end of the test relies on.
    auto strongest = [&] {
        const auto image = render (box->getWidth(), box->getHeight(), 1.0f, [&] (juce::Graphics& g) { lf.drawLabel (g, *box); });
        Colour best;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > best.getAlpha())
                    best = image.getPixelAt (x, y);
        return best;
    };
    const auto enabled = strongest();
    EXPECT_EQ (enabled.getAlpha(), 0xff);
    EXPECT_EQ (enabled.withAlpha ((juce::uint8) 0xff), tessel8::glass::textHi);

    // Disabled: fainter text, no layer.
    slider.setEnabled (false);
    const auto disabled = strongest();
    // 0x66 is 102, or 0.4 of 255. The channels get a tolerance of 2 because the image stores them
    // premultiplied: at this alpha one stored level stands for 2.5 levels of the original colour,
    // so reading them back cannot be exact.
    EXPECT_EQ (disabled.getAlpha(), 0x66);
    EXPECT_NEAR (disabled.getRed(), tessel8::glass::textHi.getRed(), 2);
    EXPECT_NEAR (disabled.getBlue(), tessel8::glass::textHi.getBlue(), 2);
    slider.setEnabled (true);

    // A label of its own is the base's drawing, pixel for pixel.
    juce::Label plain ({}, "GAIN");
    plain.setBounds (0, 0, 60, 20);
    const auto ours = render (60, 20, 1.0f, [&] (juce::Graphics& g) { lf.drawLabel (g, plain); });
    // The qualified name bypasses virtual dispatch, so the base's code runs on the same object
    // with the same colour table. A difference can then come only from the override.
    const auto base = render (60, 20, 1.0f, [&] (juce::Graphics& g) { lf.juce::LookAndFeel_V4::drawLabel (g, plain); });
    int differing = 0, inked = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x)
        {
            differing += ours.getPixelAt (x, y) != base.getPixelAt (x, y) ? 1 : 0;
            inked += ours.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        }
    EXPECT_EQ (differing, 0);
    // Guards the comparison above: two empty pictures would also have no differing pixels.
    EXPECT_GT (inked, 10);

    // While the box is edited its editor draws; the label draws nothing.
    box->showEditor();
    ASSERT_TRUE (box->isBeingEdited());
    EXPECT_EQ (strongest().getAlpha(), 0);
    // Passing true discards what is in the editor, so closing it does not write back to the
    // slider.
    box->hideEditor (true);
    slider.setLookAndFeel (nullptr);
}

TEST (GlassLook, ButtonsByState)
{
    GlassLookAndFeel lf;
    juce::TextButton button ("PLAY");
    button.setBounds (0, 0, 80, 28);

    struct Case { const char* name; bool on, highlighted, down; std::function<bool (Colour)> centre; };
    const Case cases[] = {
        { "off", false, false, false, darkGrey },
        { "off hovered", false, true, false, darkGrey },
        { "off pressed", false, false, true, darkGrey },
        { "on", true, false, false, reddish },
        { "on pressed", true, false, true, reddish },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        button.setToggleState (c.on, juce::dontSendNotification);
        // The lambda holds the button by reference and reads its toggle and enabled state when it
        // runs, so one lambda serves both renders of a case. The background colour argument is
        // transparent black, so the colours found by the probes cannot have come from it.
        auto draw = [&] (juce::Graphics& g) { lf.drawButtonBackground (g, button, {}, c.highlighted, c.down); };
        // The picture is 34 high for a button of 28, which leaves six rows below the button for
        // anything drawn past its bottom edge.
        const auto image = render (80, 34, 1.0f, draw);
        EXPECT_TRUE (c.centre (at (image, 40, 20))) << at (image, 40, 20).toString();
        if (! c.on)
        {
            // Only an unpressed chip casts the contact shadow below its outline; nothing but a
            // focus ring reaches the outermost column.
            EXPECT_EQ (at (image, 40, 27).getAlpha() > 0, ! c.down);
            EXPECT_EQ (at (image, 0, 14).getAlpha(), 0);
        }
        else
        {
            // The pill's glow: its base colour just outside the body.
            const auto glow = at (image, 1.5f, 14);
            EXPECT_GT (glow.getAlpha(), 0x20);
            EXPECT_GT (glow.getRed(), glow.getBlue() + 60);
        }
        // The enabled picture must be taken before this, as it is the reference for the faded one.
        // The button is shared by all cases, so it is enabled again before the next one.
        button.setEnabled (false);
        expectFadedCopy (image, render (80, 34, 1.0f, draw));
        button.setEnabled (true);
    }

    // The hovered chip's rim light is brighter than the resting one.
    button.setToggleState (false, juce::dontSendNotification);
    // Drawn at 4 pixels a unit because the rim is too thin to probe reliably at one: 3.3 units
    // down is about pixel row 13 here, but would share row 3 with its neighbours at scale 1.
    const auto rest = render (80, 28, 4.0f, [&] (juce::Graphics& g) { lf.drawButtonBackground (g, button, {}, false, false); });
    const auto hover = render (80, 28, 4.0f, [&] (juce::Graphics& g) { lf.drawButtonBackground (g, button, {}, true, false); });
    EXPECT_GT (luma (at (hover, 40, 3.3f, 4.0f)), luma (at (rest, 40, 3.3f, 4.0f)));
}

TEST (GlassLook, ButtonTextByState)
{
    GlassLookAndFeel lf;
    juce::TextButton button ("MMMM");
    button.setBounds (0, 0, 80, 28);

    // Rows of ink from top to bottom of the drawn text.
    auto inkRows = [&] (bool on, bool highlighted) {
        button.setToggleState (on, juce::dontSendNotification);
        // Two rows more than the button's height, so that a shadow one unit below the text is not
        // cut off.
        return render (80, 30, 1.0f, [&] (juce::Graphics& g) { lf.drawButtonText (g, button, highlighted, false); });
    };
    auto strongest = [] (const Image& image, int row) {
        Colour best;
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, row).getAlpha() > best.getAlpha())
                best = image.getPixelAt (x, row);
        return best;
    };
    // Lists rows from top to bottom, each at most once, so front() is the highest inked row and
    // back() the lowest. The alpha threshold of 60 leaves out rows that hold only faint
    // antialiasing, whose colour would say little about the ink.
    auto rowsWithInk = [] (const Image& image) {
        std::vector<int> rows;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 60)
                {
                    rows.push_back (y);
                    break;
                }
        return rows;
    };

    for (const auto& [highlighted, ink] : { std::pair { false, tessel8::glass::textMid }, std::pair { true, tessel8::glass::textHi } })
    {
        const auto image = inkRows (false, highlighted);
        const auto rows = rowsWithInk (image);
        ASSERT_FALSE (rows.empty());
        // The middle row crosses the upright stems of the Ms, where some pixel is close to fully
        // covered and shows the ink colour almost unmixed.
        const auto mid = strongest (image, rows[rows.size() / 2]);
        EXPECT_NEAR (mid.getRed(), ink.getRed(), 3);
        EXPECT_NEAR (mid.getBlue(), ink.getBlue(), 3);
    }

    // Lit text: textOnLight over an accent shadow one unit lower, so the lowest inked row is the shadow.
    const auto lit = inkRows (true, false);
    const auto rows = rowsWithInk (lit);
    ASSERT_FALSE (rows.empty());
    const auto top = strongest (lit, rows.front());
    const auto bottom = strongest (lit, rows.back());
    EXPECT_LT (top.getRed(), 40);
    EXPECT_GT (bottom.getRed(), bottom.getBlue() + 30);

    button.setEnabled (false);
    expectFadedCopy (lit, inkRows (true, false));
}

TEST (GlassLook, LinearSliderFillThumbAndCap)
{
    GlassLookAndFeel lf;
    juce::Slider slider;

    // Horizontal 200 x 20: track (4, 7.5, 192, 5); vertical 20 x 200: track (7.5, 4, 5, 192).
    struct Case { const char* name; juce::Slider::SliderStyle style; float pos; juce::Point<float> filled, empty, cap; };
    // A point of { -1, -1 } means that there is nothing to probe. With the track running from 4 to
    // 196, a position of -50 puts the thumb at 4 and leaves no filled part, while 500 puts it at
    // 196 and leaves no empty part. Vertical positions grow downwards but values grow upwards, so
    // the fill lies between the thumb and the bottom, and a position of 400 ends at 196 with no
    // fill.
    const Case cases[] = {
        { "horizontal middle", juce::Slider::LinearHorizontal, 100, { 50, 10 }, { 150, 10 }, { 100, 10 } },
        { "horizontal below the track", juce::Slider::LinearHorizontal, -50, { -1, -1 }, { 50, 10 }, { 4, 10 } },
        { "horizontal beyond the track", juce::Slider::LinearHorizontal, 500, { 150, 10 }, { -1, -1 }, { 196, 10 } },
        { "vertical middle: fill below the thumb", juce::Slider::LinearVertical, 100, { 10, 150 }, { 10, 50 }, { 10, 100 } },
        { "vertical at the bottom", juce::Slider::LinearVertical, 400, { -1, -1 }, { 10, 100 }, { 10, 196 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        slider.setSliderStyle (c.style);
        const bool h = c.style == juce::Slider::LinearHorizontal;
        // The minimum and maximum positions are passed as 0, so for these two styles the fill and
        // the thumb have to follow from c.pos alone.
        auto draw = [&] (juce::Graphics& g) { lf.drawLinearSlider (g, 0, 0, h ? 200 : 20, h ? 20 : 200, c.pos, 0, 0, c.style, slider); };
        const auto image = render (h ? 200 : 20, h ? 20 : 200, 1.0f, draw);
        if (c.filled.x >= 0)
        {
            EXPECT_TRUE (reddish (at (image, c.filled.x, c.filled.y))) << at (image, c.filled.x, c.filled.y).toString();
        }
        if (c.empty.x >= 0)
        {
            EXPECT_TRUE (darkGrey (at (image, c.empty.x, c.empty.y))) << at (image, c.empty.x, c.empty.y).toString();
        }
        // The cap sits on the clamped thumb: a bright tick across an opaque body lighter than the groove.
        EXPECT_GT (luma (at (image, c.cap.x, c.cap.y)), 180);
        // Steps 4 units off the tick, towards the middle of the track. From a cap at 196 a step
        // outwards would land on 200, just past the picture; inwards it reads 192. The cap is 16
        // units wide here, so 4 units from its centre is still inside the body.
        const float aside = (h ? c.cap.x : c.cap.y) > 100 ? -4.0f : 4.0f;
        const auto body = h ? at (image, c.cap.x + aside, c.cap.y) : at (image, c.cap.x, c.cap.y + aside);
        EXPECT_EQ (body.getAlpha(), 255);
        EXPECT_GT (luma (body), luma (tessel8::glass::meterTrack) + 12) << body.toString();

        slider.setEnabled (false);
        expectFadedCopy (image, render (h ? 200 : 20, h ? 20 : 200, 1.0f, draw));
        slider.setEnabled (true);
    }
}

TEST (GlassLook, LinearSliderCapSizeFollowsTheCrossExtent)
{
    GlassLookAndFeel lf;
    juce::Slider slider;
    // The body of the cap is opaque: its run down the thumb's column is the cap size.
    const std::pair<int, int> cases[] = { { 10, 12 }, { 15, 12 }, { 16, 12 }, { 20, 16 }, { 24, 20 }, { 40, 20 } };
    for (const auto& [cross, capSize] : cases)
    {
        const auto image = render (100, 80, 4.0f, [&] (juce::Graphics& g) {
            lf.drawLinearSlider (g, 0, 40 - cross / 2, 100, cross, 50, 0, 0, juce::Slider::LinearHorizontal, slider);
        });
        // Counts opaque pixels down one column, four to a unit. For a cap of 16 the chord is 2 *
        // sqrt(64 - 9) = 14.8 units; sizes 12 and 20 give 10.4 and 19.1. The tolerance of one unit
        // therefore allows for soft edges without mistaking one size for the next.
        int run = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            run += image.getPixelAt (50 * 4 + 12, y).getAlpha() == 255 ? 1 : 0; // 3 units beside the tick
        // The chord of the cap's circle 3 units off its centre.
        EXPECT_NEAR (run / 4.0, 2.0 * std::sqrt (capSize * capSize / 4.0 - 9.0), 1.0) << "cross " << cross;
    }
}

TEST (GlassLook, OtherLinearStylesAreTheBasesDrawing)
{
    GlassLookAndFeel lf;
    for (auto style : { juce::Slider::LinearBar, juce::Slider::TwoValueHorizontal, juce::Slider::ThreeValueVertical })
    {
        juce::Slider slider (style, juce::Slider::NoTextBox);
        slider.setLookAndFeel (&lf);
        slider.setBounds (0, 0, 100, 100);
        // The three positions differ (40, 20 and 70), so an override that passed them on in the
        // wrong order would show up in the styles with several thumbs.
        auto ours = render (100, 100, 1.0f, [&] (juce::Graphics& g) { lf.drawLinearSlider (g, 0, 0, 100, 100, 40, 20, 70, style, slider); });
        auto base = render (100, 100, 1.0f, [&] (juce::Graphics& g) {
            lf.juce::LookAndFeel_V4::drawLinearSlider (g, 0, 0, 100, 100, 40, 20, 70, style, slider);
        });
        int differing = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                differing += ours.getPixelAt (x, y) != base.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0) << "style " << style;
        slider.setLookAndFeel (nullptr);
    }
}

TEST (GlassLook, RotaryArcPointerAndDot)
{
    GlassLookAndFeel lf;
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    // 120 x 120: centre (60, 60), ringR 49.5, capR 32.67.
    constexpr float s = 4.0f, cx = 60, cy = 60, ringR = 49.5f, capR = 32.67f, start = -2.4f, end = 2.4f;
    // Angles run clockwise from twelve o'clock, as in JUCE's rotary drawing: angle 0 gives (cx, cy
    // - radius), and a positive angle moves to the right.
    auto point = [&] (float radius, float angle) { return juce::Point<float> (cx + radius * std::sin (angle), cy - radius * std::cos (angle)); };

    struct Case { float pos; bool arc; };
    for (const auto& c : { Case { 0.0f, false }, Case { 0.004f, false }, Case { 0.25f, true }, Case { 0.75f, true }, Case { 1.0f, true } })
    {
        SCOPED_TRACE (c.pos);
        auto draw = [&] (juce::Graphics& g) {
            g.setColour (juce::Colours::transparentBlack); // whatever the caller left must not fade the cap
            lf.drawRotarySlider (g, 0, 0, 120, 120, c.pos, start, end, slider);
        };
        const auto image = render (120, 120, s, draw);
        const float v = start + c.pos * (end - start);

        // The value arc covers the ring up to the value; the rest of the ring is the grey track.
        const auto early = point (ringR, start + 0.5f * (v - start));
        const auto late = point (ringR, v + 0.5f * (end - v));
        if (c.arc)
        {
            EXPECT_TRUE (reddish (at (image, early.x, early.y, s))) << at (image, early.x, early.y, s).toString();
        }
        else
        {
            // The probe lies 0.2 rad past the start, which is 0.2 * 49.5 = 9.9 units along the
            // ring. That keeps it clear of the dot, which sits at the start for these values and
            // is itself in an accent colour.
            EXPECT_FALSE (reddish (at (image, point (ringR, start + 0.2f).x, point (ringR, start + 0.2f).y, s)));
        }
        // At position 1 no track is left and the late point falls under the dot, so the track is
        // probed only at lower values. The alpha check makes sure that a track is really there,
        // since an empty pixel would also not be reddish.
        if (c.pos < 0.9f)
        {
            const auto track = at (image, late.x, late.y, s);
            EXPECT_FALSE (reddish (track)) << track.toString();
            EXPECT_GT (track.getAlpha(), 0xa0);
        }

        // Pointer and dot at every value, the dot in the light accent.
        const auto pointer = point (0.66f * capR, v);
        EXPECT_GT (luma (at (image, pointer.x, pointer.y, s)), 200);
        // Ten units to the right of the centre is an angle of about 1.57 rad. The tested values
        // point to -2.4, -2.38, -1.2, 1.2 and 2.4, so this reads the cap's face and not the
        // pointer.
        const auto cap = at (image, cx + 10, cy, s);
        EXPECT_EQ (cap.getAlpha(), 255);
        EXPECT_GT (luma (cap), 25);
        const auto dot = at (image, point (ringR, v).x, point (ringR, v).y, s);
        // An exact match is possible because the dot is opaque and lies on top of the arc and the
        // track. The value is accentLit as the constructor leaves it.
        EXPECT_EQ (dot.getARGB(), 0xffff7861u);

        slider.setEnabled (false);
        expectFadedCopy (image, render (120, 120, s, draw));
        slider.setEnabled (true);
    }
}

TEST (GlassLook, RotaryTicksOnlyWhenTheRingIsWideEnough)
{
    GlassLookAndFeel lf;
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    constexpr float s = 4.0f, start = -2.4f, end = 2.4f;
    // Ticks need ringR - capR >= 10.5, i.e. ringR >= 30.9: a side of 84 has ringR 31.5, 82 has 30.5.
    for (const auto& [side, ticks] : { std::pair { 84, true }, std::pair { 82, false }, std::pair { 160, true } })
    {
        SCOPED_TRACE (side);
        // Drawn at value 0 so that the pointer, the dot and any arc stay at the start angle, away
        // from the ticks probed below.
        const auto image = render (side, side, s, [&] (juce::Graphics& g) { lf.drawRotarySlider (g, 0, 0, side, side, 0.0f, start, end, slider); });
        const float c = side * 0.5f, ringR = (side - 12) * 0.5f - 4.5f, capR = 0.66f * ringR;
        // Halfway along a tick, which runs from capR + 2.5 to the nearer of ringR - 5 and capR +
        // 5.8. The ring sets the outer end at side 84 (26.5 against 26.59), the cap at side 160
        // (51.67 against 64.5), so both limits are exercised.
        const float radius = capR + 2.5f + 0.5f * (std::min (ringR - 5.0f, capR + 5.8f) - capR - 2.5f);
        // Brightness at a position counted in tick steps. The sweep of 4.8 rad has 20 steps of
        // 0.24, so step 10 is straight up and a half step falls midway between two ticks.
        auto probe = [&] (float step) {
            const float t = start + step * (end - start) / 20.0f;
            return luma (at (image, c + radius * std::sin (t), c - radius * std::cos (t), s));
        };
        // 5, 10 and 15 are the brighter fifth ticks, 6 and 13 ordinary ones. Each is compared with
        // the gap right after it, so the background's slow shading nearly cancels out.
        for (int i : { 5, 6, 10, 13, 15 })
        {
            const int gap = probe (i) - probe ((float) i + 0.5f);
            if (ticks)
            {
                EXPECT_GT (gap, 8) << "tick " << i;
            }
            else
            {
                EXPECT_LT (std::abs (gap), 4) << "tick " << i;
            }
        }
        if (ticks)
        {
            EXPECT_GT (probe (10), probe (6) + 5); // every fifth tick is brighter
        }
    }
}

TEST (GlassCapCache, KeysBySizeRendersSmallCapsAtEightAndAllocatesNothingOnAHit)
{
    GlassLookAndFeel lf;
    const auto& five = lf.capSpriteFor (5, 1.0f);
    // s = 8, margin ceil(2.4) = 3, side 14.
    EXPECT_EQ (five.getWidth(), 14);
    EXPECT_EQ (five.getHeight(), 14);
    const auto* fivePixels = five.getPixelData();

    // A size below 8 is drawn like 8, but the entry is found by the size asked for. So 5 and 8
    // take separate entries although their pictures are equally large.
    const auto& eight = lf.capSpriteFor (8, 1.0f);
    EXPECT_NE (&eight, &five);
    EXPECT_EQ (eight.getWidth(), 14);
    {
        lumerand::test::AllocationScope scope;
        const auto& again = lf.capSpriteFor (5, 1.0f);
        // Read before the other checks, so that nothing they allocate can count against the
        // lookup.
        EXPECT_EQ (scope.count(), 0u);
        EXPECT_EQ (&again, &five);
        EXPECT_EQ (again.getPixelData(), fivePixels);
    }

    // Pixel scale: ceil(scale * side) pixels, re-rendered in place when the scale changes.
    const auto& sharp = lf.capSpriteFor (5, 2.0f);
    // The scale is not part of what finds an entry. The references point into the cache, so five
    // now shows the 28 pixel picture too; a caller must not expect an earlier reference to keep
    // its old scale.
    EXPECT_EQ (&sharp, &five);
    EXPECT_EQ (sharp.getWidth(), 28);
    // 13 + 2 * ceil(3.9) = 21 units, 31.5 pixels rounded up.
    EXPECT_EQ (lf.capSpriteFor (13, 1.5f).getWidth(), 32);
}

TEST (GlassCapCache, TheTwentyFifthSizeTakesTheEntryReturnedLeastRecently)
{
    GlassLookAndFeel lf;
    std::map<int, const Image*> entry;
    for (int size = 10; size < 10 + GlassLookAndFeel::capCacheSize; ++size)
        entry[size] = &lf.capSpriteFor (size, 1.0f);
    std::set<const Image*> distinct;
    for (const auto& [size, image] : entry)
        distinct.insert (image);
    // Filling the cache must not reuse an entry. If two sizes shared one, the addresses kept in
    // the map could not identify entries in the steps below.
    EXPECT_EQ (distinct.size(), (size_t) GlassLookAndFeel::capCacheSize);

    const auto* tenPixels = entry[10]->getPixelData();
    lf.capSpriteFor (10, 1.0f); // 11 is now the least recently returned
    const auto& fresh = lf.capSpriteFor (40, 1.0f);
    EXPECT_EQ (&fresh, entry[11]);
    EXPECT_EQ (fresh.getWidth(), 40 + 2 * 12);

    // Unchanged pixel data shows that 10 survived the eviction. The lookup also makes 10 recent
    // again, which leaves 12 as the oldest for the next miss.
    EXPECT_EQ (lf.capSpriteFor (10, 1.0f).getPixelData(), tenPixels);
    const auto& back = lf.capSpriteFor (11, 1.0f); // a miss again: takes 12's entry
    EXPECT_EQ (&back, entry[12]);
    EXPECT_EQ (lf.capSpriteFor (40, 1.0f).getWidth(), 64);
}

TEST (GlassCapCache, TheAccentReachesTheLampLinesAndAHueChangeReRendersInPlace)
{
    GlassLookAndFeel lf;
    // The top of the lamp lines, radius rc - 1 straight up: 40 units, margin 12, at 4 pixels a unit.
    auto lamp = [] (const Image& cap) { return cap.getPixelAt (32 * 4, (12 + 1) * 4 + 1); };

    const auto& red = lf.capSpriteFor (40, 4.0f);
    const auto* redPixels = red.getPixelData();
    // Kept as a value, because red refers to the cache entry itself and will show the blue cap
    // after the hue change below.
    const auto redLamp = lamp (red);
    EXPECT_GT (redLamp.getRed(), redLamp.getBlue() + 3);

    lf.accent = Colour (0xffff4b2du); // within one quantisation step: the same cap
    // The accents differ by one level in green and two in blue and still share a quantised tint,
    // so the cap is not rendered again. Small changes of accent therefore cost nothing here.
    EXPECT_EQ (lf.capSpriteFor (40, 4.0f).getPixelData(), redPixels);

    lf.accent = Colour (0xff2b6bffu);
    const auto& blue = lf.capSpriteFor (40, 4.0f);
    EXPECT_EQ (&blue, &red);
    EXPECT_NE (blue.getPixelData(), redPixels);
    const auto blueLamp = lamp (blue);
    EXPECT_GT (blueLamp.getBlue(), blueLamp.getRed() + 3);

    // A black accent: black tint and neutral lamps, between the red and the blue ones.
    lf.accent = juce::Colours::black;
    EXPECT_EQ (GlassLookAndFeel::quantisedTint (lf.accent).getARGB(), 0xff000000u);
    const auto greyLamp = lamp (lf.capSpriteFor (40, 4.0f));
    // Red minus blue: positive for a warm lamp, negative for a cold one, near 0 for a neutral one.
    // Comparing differences keeps the check independent of how bright the lamps are.
    auto warmth = [] (Colour c) { return c.getRed() - c.getBlue(); };
    EXPECT_LT (warmth (blueLamp), warmth (greyLamp));
    EXPECT_LT (warmth (greyLamp), warmth (redLamp));
    EXPECT_LE (std::abs (warmth (greyLamp)), 4);

    // A slider's draw asks for its cap with the current accent: a new hue, a new image in place.
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    auto drawKnob = [&] { (void) render (120, 120, 1.0f, [&] (juce::Graphics& g) { lf.drawRotarySlider (g, 0, 0, 120, 120, 0.3f, -2.4f, 2.4f, slider); }); };
    lf.accent = Colour (0xffff4a2bu);
    drawKnob();
    // The width follows the cap's diameter, rounded to 65, and the scale must equal the one
    // drawKnob renders with. Otherwise this lookup would render a picture of its own instead of
    // finding the one the knob used.
    const auto& knobCap = lf.capSpriteFor (65, 1.0f); // 2 * 0.66 * 49.5 = 65.3
    const auto* before = knobCap.getPixelData();
    lf.accent = Colour (0xff2b6bffu);
    drawKnob();
    // Read through the reference, before any new lookup. Calling capSpriteFor first would itself
    // render the cap for the new accent and hide a draw that had failed to ask for it.
    EXPECT_NE (knobCap.getPixelData(), before);
    EXPECT_EQ (&lf.capSpriteFor (65, 1.0f), &knobCap);
}
