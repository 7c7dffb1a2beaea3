/*
 * Turns a click or an accessibility press into dismissal of the banner. The cross is placed from
 * the text column and layout, and painting and hit testing share that one rectangle, so the target
 * follows the drawing at every scale. While the text is empty, no cross is drawn and no click is
 * taken.
 */
#include "ui/editor/RefusalNotice.h"

namespace lumerand::ui
{
namespace
{
const juce::Colour crossColour { 0xB2EDE9F6u };
// In design units: the cross's size, its gap after the text column and its stroke.
constexpr float crossSize = 10.0f, crossGap = 10.0f, crossStroke = 1.5f;
// Clicks within this many units around the cross count as on it.
constexpr float crossReach = 8.0f;
} // namespace

RefusalNotice::RefusalNotice()
{
    setInterceptsMouseClicks (true, false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTooltip ("Dismiss");
}

RefusalNotice::~RefusalNotice() = default;

void RefusalNotice::dismiss()
{
    // Without a parent of some width, the notice's own width stands in.
    setMessage ({}, getParentWidth() > 0 ? getParentWidth() : getWidth());
    if (onDismiss)
        onDismiss();
}

juce::Rectangle<float> RefusalNotice::crossArea() const
{
    const float size = crossSize * scale;
    // Level with the middle of the headline's first line.
    const float firstLine = layout.getNumLines() > 0 ? layout.getLine (0).getLineBoundsY().getLength() : size;
    return { padX + textWidth + crossGap * scale, padY + (firstLine - size) * 0.5f, size, size };
}

bool RefusalNotice::hitTest (int x, int y)
{
    if (text.isEmpty())
        return false;
    const juce::Point<float> at ((float) x, (float) y);
    // At scale 1 the cross answers over a 26-unit square.
    return juce::Rectangle<float> (padX, padY, textWidth, textHeight).contains (at)
        || crossArea().expanded (crossReach * scale).contains (at);
}

void RefusalNotice::mouseUp (const juce::MouseEvent& event)
{
    // A press on the target can be released just off it, so the release point is tested too.
    if (event.mouseWasClicked() && hitTest (event.x, event.y))
        dismiss();
}

void RefusalNotice::paint (juce::Graphics& g)
{
    IsolationNotice::paint (g);
    if (text.isEmpty())
        return;
    const auto area = crossArea();
    g.setColour (crossColour);
    const float stroke = crossStroke * scale;
    g.drawLine ({ area.getTopLeft(), area.getBottomRight() }, stroke);
    g.drawLine ({ area.getTopRight(), area.getBottomLeft() }, stroke);
}

std::unique_ptr<juce::AccessibilityHandler> RefusalNotice::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::staticText,
        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [this] { dismiss(); }));
}
} // namespace lumerand::ui
