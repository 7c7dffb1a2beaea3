#include "ui/look/GlassTooltipLookAndFeel.h"

#include "ui/art/VisualText.h"
#include "ui/look/BrandFont.h"
#include "ui/look/Palettes.h"

#include <cmath>

namespace tessel8::ui
{
namespace
{
constexpr float textHeight = 13.0f;
constexpr float lineSpacing = 2.0f;
/** A name longer than this is not a name: the separator is then part of ordinary text. */
constexpr int longestName = 47;

constexpr int padX = 12;          // text inset left and right
constexpr int padY = 9;           // text inset above and below
constexpr int offsetRight = 18;   // pointer to left edge when the tip sits right of it
constexpr int offsetLeft = 12;    // right edge to pointer when it flips left
constexpr int offsetBelow = 22;   // pointer to top edge when the tip sits below it
constexpr int offsetAbove = 8;    // bottom edge to pointer when it flips up
constexpr float cornerRadius = 7.0f;

const juce::String& separator()
{
    static const juce::String s = juce::String (" ") + juce::String::charToString (0x2014) + " ";
    return s;
}
} // namespace

juce::TextLayout detail::makeTooltipLayout (const juce::String& text, float maxWidth)
{
    juce::AttributedString s;
    s.setLineSpacing (lineSpacing);
    s.setJustification (juce::Justification::topLeft);
    s.setWordWrap (juce::AttributedString::byWord);

    const int n = text.indexOf (separator());

    if (n >= 1 && n <= longestName)
    {
        s.append (lumerand::ui::art::isolated (text.substring (0, n)), brandFont (textHeight, true), glass::textHi);
        s.append (text.substring (n), brandFont (textHeight, false), glass::textMid);
    }
    else
    {
        s.append (text, brandFont (textHeight, false), glass::textMid);
    }

    return lumerand::ui::art::visualLayout (s, maxWidth);
}

GlassTooltipLookAndFeel::~GlassTooltipLookAndFeel() = default;

juce::Rectangle<int> GlassTooltipLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> pos,
                                                                juce::Rectangle<int> area)
{
    const auto layout = detail::makeTooltipLayout (tipText, detail::tooltipTextWidth);
    const int w = (int) std::ceil (layout.getWidth()) + 2 * padX;
    const int h = (int) std::ceil (layout.getHeight()) + 2 * padY;

    const int centreX = area.getX() + area.getWidth() / 2;
    const int centreY = area.getY() + area.getHeight() / 2;
    const int x = pos.x <= centreX ? pos.x + offsetRight : pos.x - offsetLeft - w;
    const int y = pos.y <= centreY ? pos.y + offsetBelow : pos.y - offsetAbove - h;

    // Cut to the area, then pushed inside it.
    const int cw = std::min (w, area.getWidth());
    const int ch = std::min (h, area.getHeight());
    return { std::max (area.getX(), std::min (x, area.getRight() - cw)),
             std::max (area.getY(), std::min (y, area.getBottom() - ch)),
             cw, ch };
}

void GlassTooltipLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) std::max (0, width - 1), (float) std::max (0, height - 1));

    juce::Path panel;
    panel.addRoundedRectangle (r, cornerRadius);

    g.setGradientFill (juce::ColourGradient (glass::bar.brighter (0.05f).withAlpha ((juce::uint8) 0xfb),
                                             r.getCentreX(), 0.5f,
                                             glass::glassBg.withAlpha ((juce::uint8) 0xfb),
                                             r.getCentreX(), r.getBottom(), false));
    g.fillPath (panel);

    {
        // A faint highlight along the top edge, kept inside the rounded corners.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (panel);
        g.setColour (glass::textHi.withAlpha ((juce::uint8) 0x0e));
        g.fillRect (juce::Rectangle<float> (4.7f, 1.3f, r.getWidth() - 8.4f, 1.0f));
    }

    g.setColour (glass::line);
    g.drawRoundedRectangle (r, cornerRadius, 1.0f);

    // Laid out at the width the box was sized for (see getTooltipBounds). The panel rectangle is a
    // pixel narrower than the box, and laying out at its inner width would always push the last
    // word of the widest line onto a line the box has no room for.
    const auto layout = detail::makeTooltipLayout (text, (float) std::max (0, width - 2 * padX));
    layout.draw (g, { (float) padX + 0.5f, (float) padY + 0.5f,
                      std::max (0.0f, r.getWidth() - 2 * padX), std::max (0.0f, r.getHeight() - 2 * padY) });
}
} // namespace tessel8::ui
