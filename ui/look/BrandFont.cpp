#include "ui/look/BrandFont.h"

#include "ui/look/FontMaker.h"

namespace tessel8
{
juce::Font brandFont (float height, bool bold)
{
    // The typeface stays the sans-serif placeholder so the installed default look picks the face.
    return lumerand::ui::makeFont (height, bold ? "Bold" : "Regular");
}
} // namespace tessel8
