#pragma once
// Pixel probes shared by the glass look tests: draw into a software image at a pixel scale and
// read logical points back.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace lumerand::test::glass
{
using juce::Colour;
using juce::Image;


/** Draws into a cleared software image at `scale` physical pixels per logical unit. */
inline Image render (int w, int h, float scale, const std::function<void (juce::Graphics&)>& draw)
{
    Image image (Image::ARGB, juce::roundToInt ((float) w * scale), juce::roundToInt ((float) h * scale), true,
                 juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    draw (g);
    return image;
}

/** The pixel under a logical point of an image rendered at `scale`. */
inline Colour at (const Image& image, float x, float y, float scale = 1.0f)
{
    return image.getPixelAt ((int) std::floor (x * scale), (int) std::floor (y * scale));
}

inline bool reddish (Colour c) { return c.getRed() > c.getGreen() + 60 && c.getAlpha() > 200; }
inline bool darkGrey (Colour c) { return c.getRed() < 70 && std::abs (c.getRed() - c.getBlue()) < 20 && c.getAlpha() > 200; }
inline int luma (Colour c) { return (c.getRed() + c.getGreen() + c.getBlue()) / 3; }

/** A disabled control is its enabled picture seen through a 0.38 layer: same colours, 0.38 of the alpha. */
inline void expectFadedCopy (const Image& enabled, const Image& disabled)
{
    ASSERT_EQ (enabled.getBounds(), disabled.getBounds());
    int checked = 0, worstAlpha = 0, worstColour = 0;
    for (int y = 0; y < enabled.getHeight(); ++y)
        for (int x = 0; x < enabled.getWidth(); ++x)
        {
            const auto e = enabled.getPixelAt (x, y);
            const auto d = disabled.getPixelAt (x, y);
            worstAlpha = std::max (worstAlpha, (int) std::lround (std::abs (d.getAlpha() - 0.38 * e.getAlpha())));
            if (e.getAlpha() == 255)
            {
                ++checked;
                worstColour = std::max ({ worstColour, std::abs (d.getRed() - e.getRed()),
                                          std::abs (d.getGreen() - e.getGreen()), std::abs (d.getBlue() - e.getBlue()) });
            }
        }
    EXPECT_LE (worstAlpha, 2);
    EXPECT_LE (worstColour, 4);
    EXPECT_GT (checked, 20);
}

/** A visible top-level window holding one component, so that it can take keyboard focus. */
struct FocusWindow
{
    juce::Component root;

    FocusWindow (juce::Component& child, juce::LookAndFeel& lf)
    {
        root.setLookAndFeel (&lf);
        root.setBounds (0, 0, child.getRight() + 10, child.getBottom() + 10);
        root.addAndMakeVisible (child);
        root.addToDesktop (0);
        root.setVisible (true);
        child.setWantsKeyboardFocus (true);
        child.grabKeyboardFocus();
    }
    ~FocusWindow()
    {
        root.removeAllChildren();
        root.removeFromDesktop();
        root.setLookAndFeel (nullptr);
    }
};

inline bool haveDisplay() { return std::getenv ("DISPLAY") != nullptr; }
} // namespace lumerand::test::glass
