// Keyboard focus and hover of the glass look. Focus takes the display's input focus from every
// other window, so this test runs on a virtual display of its own.

#include "tests/look/GlassProbe.h"
#include "ui/look/GlassLookAndFeel.h"

#include <gtest/gtest.h>

using tessel8::glass::GlassLookAndFeel;
using namespace lumerand::test::glass;

TEST (GlassLook, FocusRingsOfButtonsCombosAndSliders)
{
    if (! haveDisplay())
        GTEST_SKIP() << "keyboard focus needs a window (run under Xvfb)";
    GlassLookAndFeel lf;

    {
        juce::TextButton button ("ON");
        button.setBounds (0, 0, 80, 28);
        button.setToggleState (true, juce::dontSendNotification);
        FocusWindow window (button, lf);
        ASSERT_TRUE (button.hasKeyboardFocus (false));
        const auto image = render (80, 28, 4.0f, [&] (juce::Graphics& g) { lf.drawButtonBackground (g, button, {}, false, false); });
        EXPECT_TRUE (reddish (at (image, 40, 14, 4.0f)));        // the lit pill
        const auto ring = at (image, 0.6f, 14, 4.0f);             // ring on b reduced by 0.6
        EXPECT_GT (ring.getAlpha(), 0x60);
        EXPECT_GT (ring.getRed(), ring.getGreen() + 60);
        // The lit label: dark ink.
        const auto text = render (80, 28, 4.0f, [&] (juce::Graphics& g) { lf.drawButtonText (g, button, false, false); });
        int darkInk = 0;
        for (int y = 0; y < text.getHeight(); ++y)
            for (int x = 0; x < text.getWidth(); ++x)
                darkInk += text.getPixelAt (x, y).getAlpha() == 255 && luma (text.getPixelAt (x, y)) < 30 ? 1 : 0;
        EXPECT_GT (darkInk, 20);
    }
    {
        juce::ComboBox box;
        box.setBounds (0, 0, 120, 24);
        FocusWindow window (box, lf);
        ASSERT_TRUE (box.hasKeyboardFocus (true));
        const auto image = render (120, 24, 4.0f, [&] (juce::Graphics& g) { lf.drawComboBox (g, 120, 24, false, 0, 0, 0, 0, box); });
        const auto ring = at (image, 0.8f, 12, 4.0f);
        EXPECT_GT (ring.getRed(), ring.getGreen() + 60);
        // The chevron's lowest point, in textDim over the chip.
        const auto chevron = at (image, 120 - 0.8f - 14, 12 + 0.5f + 2.3f, 4.0f);
        EXPECT_GT (chevron.getRed(), 90);
        EXPECT_TRUE (darkGrey (at (image, 60, 12, 4.0f)));
    }
    {
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        slider.setBounds (0, 0, 120, 120);
        FocusWindow window (slider, lf);
        ASSERT_TRUE (slider.hasKeyboardFocus (true));
        const auto image = render (120, 120, 4.0f, [&] (juce::Graphics& g) { lf.drawRotarySlider (g, 0, 0, 120, 120, 0.5f, -2.4f, 2.4f, slider); });
        const auto ring = at (image, 5.0f, 60, 4.0f); // ellipse outline of the square expanded by 1
        EXPECT_GT (ring.getAlpha(), 0x60);
        EXPECT_GT (luma (ring), 200);

        // Without focus, a pointer over the knob gives a fainter, thinner ring; away from it, none.
        auto ringAlpha = [&] {
            const auto picture = render (120, 120, 4.0f, [&] (juce::Graphics& g) { lf.drawRotarySlider (g, 0, 0, 120, 120, 0.5f, -2.4f, 2.4f, slider); });
            return (int) at (picture, 5.0f, 60, 4.0f).getAlpha();
        };
        slider.giveAwayKeyboardFocus();
        auto* peer = window.root.getPeer();
        ASSERT_NE (peer, nullptr);
        // The window hears of the pointer the way the display server reports it. The real pointer
        // stays put: other windows of a shared display may be reading it.
        auto pointAt = [&] (juce::Point<float> p) {
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, {}, juce::MouseInputSource::defaultPressure,
                                    juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
        };
        pointAt ({ 60.0f, 60.0f });
        ASSERT_TRUE (slider.isMouseOverOrDragging());
        const int hoverAlpha = ringAlpha();
        EXPECT_GT (hoverAlpha, 0x10);
        EXPECT_LT (hoverAlpha, 0x48);
        pointAt ({ 125.0f, 125.0f });
        ASSERT_FALSE (slider.isMouseOverOrDragging());
        EXPECT_EQ (ringAlpha(), 0);
    }
    {
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        slider.setBounds (0, 0, 200, 30);
        FocusWindow window (slider, lf);
        const auto image = render (200, 30, 4.0f, [&] (juce::Graphics& g) { lf.drawLinearSlider (g, 0, 0, 200, 30, 100, 0, 0, juce::Slider::LinearHorizontal, slider); });
        const auto ring = at (image, 1.0f, 15, 4.0f);
        EXPECT_GT (ring.getAlpha(), 0x60);
        EXPECT_GT (luma (ring), 200);
    }
}

