#pragma once

#include <juce_graphics/juce_graphics.h>

namespace lumerand::ui::art
{
/** The embedded face `fontFile` (e.g. "Archivo-LRValue.ttf") at `height` logical pixels.
    Typefaces are made once per file; a file that is missing or unusable gives the default
    typeface at that height and is looked up again on the next call. */
juce::Font cut (const char* fontFile, float height);

/** `text` as it fits one line of `width` in `font`: the text itself when it fits, else as many
    of its first characters as fit before an ellipsis (U+2026), trailing spaces dropped; just the
    ellipsis when nothing more fits, and an empty text when not even that does. A character is
    what a reader sees as one: a letter keeps its marks and an emoji sequence stays whole. The
    cut is made in reading order and measured as drawn (`visual`), so in a right-to-left name
    the ellipsis stands at the name's left end. */
juce::String fitted (const juce::String& text, const juce::Font& font, float width);
/** `text` fitted as above into what `width` leaves beside `kept`, then `kept` whole: a track's
    number after its name stays readable however short the name has to be cut. */
juce::String fitted (const juce::String& text, const juce::String& kept, const juce::Font& font, float width);

/** `text` in capitals, by Unicode's rules (`text::upperCase`: Greek without its accents). The
    framework asks the C library, which under the "C" locale a plug-in host may leave in place
    raises only ASCII ("Chœurs" became "CHœURS"). */
juce::String capitals (const juce::String& text);

/** One line of `text` in `colour`, drawn in visual order (`visual`: right-to-left runs turned,
    Arabic joined), fitted into `area` with `justification`, over a soft glow
    of itself at opacity min(1, glow) (glow 0 or below: the plain text). Rendered once per text,
    typeface and style, height, colour, pixel density, area size, justification and glow, then
    drawn as one image placed on whole pixels of that density (the area's position rounded, so
    a text moves by less than half a pixel). An empty text or an area without size draws
    nothing. */
void drawLitText (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                  juce::Rectangle<float> area, juce::Justification justification, float glow);

/** The maker's lock-up (mark picture, then the wordmark) scaled so that its 190-unit design
    height fills `area`'s height, from the area's top-left corner; the width is not used.
    Leaves the context's image resampling quality at high. */
void drawLockup (juce::Graphics& g, juce::Rectangle<float> area);
} // namespace lumerand::ui::art
