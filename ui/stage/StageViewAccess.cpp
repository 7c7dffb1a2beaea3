// The stage view's accessibility elements: one invisible button per source, placed over its body,
// that tells where the source stands and selects it when pressed.

#include "ui/stage/StageView.h"

#include "stage/ShownNames.h"
#include "track/StateDocument.h"
#include "ui/stage/RoomScale.h"
#include "ui/stage/StagePointer.h"

namespace lumerand::ui
{
namespace
{
/** Elements reach this far around a source's upright line, in view units. */
constexpr float kElementMargin = 12.0f;

// Projects a world point and divides by the display scale to get view units: at a scale of 2, a
// projected x of 300 becomes 150. The result is empty when the frame cannot project the point or
// the scale is not above zero, so callers must test it before use.
std::optional<juce::Point<float>> viewPoint (const StageRenderer& r, const dsp::V3& world)
{
    const auto device = r.frame.project (world);
    if (! device || ! (r.displayScale > 0.0f))
        return std::nullopt;
    return (*device / (double) r.displayScale).toFloat();
}
} // namespace

StageView::SourceElement::SourceElement (StageView& owner, const peers::Uuid& id) : view (owner), uuid (id)
{
    // The element lies over the picture, so clicks have to pass through it to the view, which does
    // its own picking.
    setInterceptsMouseClicks (false, false);
}

std::unique_ptr<juce::AccessibilityHandler> StageView::SourceElement::createAccessibilityHandler()
{
    // The action reads `uuid` when it is pressed, not when it is made, so it stays right after
    // updateElements() has given this element to another source.
    auto press = [this] {
        view.select (uuid);
        view.grabKeyboardFocus();
    };
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::button,
        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, std::move (press)));
}

juce::String StageView::roleLabel (const juce::String& role)
{
    const int i = state::roleIndex (role);
    return i >= 0 ? juce::String (state::roles[(size_t) i].label) : juce::String ("Other");
}

juce::String StageView::describe (const juce::String& label, double distance, double angleDeg)
{
    // Rounding comes before the choice of words, so -0.3 reads "straight ahead" and not "0 degrees
    // left", while -30.2 reads "30 degrees left".
    const int a = pointer::roundHalfEven (angleDeg);
    const juce::String direction = a == 0 ? juce::String ("straight ahead")
                                          : juce::String (std::abs (a)) + (a < 0 ? " degrees left" : " degrees right");
    return label + ", " + juce::String (distance, 1) + " m away, " + direction;
}

// Matches elements to entries by index: surplus ones are dropped from the end, lacking ones added,
// and then each takes over the id, place and texts of the entry at its index.
void StageView::updateElements()
{
    while (elements.size() > entries.size())
        elements.pop_back();
    while (elements.size() < entries.size())
    {
        elements.push_back (std::make_unique<SourceElement> (*this, entries[elements.size()].source.uuid));
        addAndMakeVisible (*elements.back());
    }

    const auto& r = *currentRenderer;
    const double factor = roomscale::factorFor (roomSettings[0]);
    const double surfaceZ = r.assets != nullptr ? r.assets->surfaceZ : 0.0;
    const double footDrop = r.assets != nullptr ? r.assets->view (r.kind).footDrop : 0.0;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& e = entries[i];
        auto& element = *elements[i];
        element.uuid = e.source.uuid;

        const auto at = roomscale::toPicture (e.cues.source, factor);
        const auto floor = viewPoint (r, { at.x, at.y, surfaceZ });
        // With a foot drop the top lies that far above the surface, otherwise at the source's own
        // height. Ends at (100, 200) and (100, 140) give x 88 to 112 and y 128 to 212 with the
        // margin. If either end cannot be projected, the element keeps its former bounds.
        const auto top = viewPoint (r, { at.x, at.y, footDrop > 0.0 ? surfaceZ + footDrop : at.z });
        if (floor && top)
            element.setBounds (juce::Rectangle<float> (*floor, *top).expanded (kElementMargin).getSmallestIntegerContainer());

        const auto label = roleLabel (e.source.role);
        // Titled as the stage shows the track, so two equal names are told apart here too.
        const auto named = stage::shownNameOf (model.sources, e.source.uuid);
        element.setTitle (e.source.name.trim().isNotEmpty() ? named.text() : label + named.tag());
        element.setDescription (describe (label, e.cues.distance, e.cues.azimuthDeg));
        element.setHelpText ("Press to select it; then the arrow keys move it (Shift fine, Ctrl coarse).");
    }
}
} // namespace lumerand::ui
