#pragma once
// Text in the order the framework draws it: glyph by glyph from the left, with no notion of
// direction or joining. Every line of a name passes through here last, after it was cut to fit.

#include "text/Bidi.h"

#include <juce_graphics/juce_graphics.h>

namespace lumerand::ui::art
{
/** `line` as it is drawn from the left (`text::visualLine`): a right-to-left name turned, Arabic
    letters joined. A line without right-to-left characters is returned as it is. */
juce::String visual (const juce::String& line, text::LineDirection direction = text::LineDirection::ofText);

/** The width `line` takes in `font` once drawn: that of its visual line, which for joined
    Arabic letters differs from the letters' own. */
float drawnWidth (const juce::Font& font, const juce::String& line);

/** `tag` (a track's " #2") after `name`, read after the whole name in the direction of the
    name's line: at the right end of a left-to-right name, at the left end of a right-to-left
    one, never inside a run of the other direction at the name's end, and always as written
    ("#2", also after Arabic). After a name with right-to-left letters the tag, but for its
    leading spaces, stands isolated left to right (U+2066 ... U+2069). */
juce::String tagged (const juce::String& name, const juce::String& tag);

/** `name` set apart (U+2068 ... U+2069) for a sentence of the program's own: it keeps its own
    direction and its number, and the sentence keeps going left to right around it. A name
    without right-to-left characters is returned as it is. */
juce::String isolated (const juce::String& name);

/** `text` laid out at `width` by the framework's layout, then each line in the order it is
    drawn (read in `direction`), every character keeping its font and colour. The lines break
    where the logical text breaks; a line that grew by joining runs past `width` rather than
    breaking again. */
juce::TextLayout visualLayout (const juce::AttributedString& text, float width,
                               text::LineDirection direction = text::LineDirection::leftToRight);
} // namespace lumerand::ui::art
