/*
 * Turns text with right-to-left characters into drawing order, as a string or as a laid-out
 * paragraph. A scan for such characters comes first, so other text skips the reordering. Text that
 * needs it is split into code points, passed through text::visualLine and rebuilt as a string. The
 * tag and isolation helpers reorder nothing: they add direction marks to text still in reading
 * order, so they belong before the reordering step.
 */
#include "ui/art/VisualText.h"

#include <string>
#include <vector>

namespace lumerand::ui::art
{
namespace
{
bool anyTurns (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (text::turnsLine (static_cast<char32_t> (p.getAndAdvance())))
            return true;
    return false;
}

std::u32string codePoints (const juce::String& text)
{
    std::u32string out;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        out.push_back (static_cast<char32_t> (p.getAndAdvance()));
    return out;
}

juce::String stringOf (const char32_t* first, std::size_t count)
{
    std::vector<juce::juce_wchar> units (first, first + count);
    // The UTF-32 pointer carries no length, so the string ends at this zero; it also keeps an
    // empty run valid.
    units.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (units.data()));
}
} // namespace

juce::String visual (const juce::String& line, text::LineDirection direction)
{
    if (! anyTurns (line))
        return line;
    const auto drawn = text::visualLine (codePoints (line), direction);
    return stringOf (drawn.text.data(), drawn.text.size());
}

float drawnWidth (const juce::Font& font, const juce::String& line)
{
    return font.getStringWidthFloat (visual (line));
}

juce::String tagged (const juce::String& name, const juce::String& tag)
{
    if (tag.isEmpty() || ! anyTurns (name))
        return name + tag;
    // For " #2", words is "#2"; dropping its two characters from the tag leaves the space, which
    // stays outside the isolate.
    const auto words = tag.trimStart();
    return name + tag.dropLastCharacters (words.length()) + juce::String::charToString (0x2066) + words
           + juce::String::charToString (0x2069);
}

juce::String isolated (const juce::String& name)
{
    if (! anyTurns (name))
        return name;
    return juce::String::charToString (0x2068) + name + juce::String::charToString (0x2069);
}

juce::TextLayout visualLayout (const juce::AttributedString& text, float width, text::LineDirection direction)
{
    juce::TextLayout logical;
    logical.createLayout (text, width);
    if (! anyTurns (text.getText()))
        return logical;

    // Which attribute (font and colour) each character of the text has.
    const auto whole = codePoints (text.getText());
    // One entry per code point, so line ranges and drawn.source can index it; characters past the
    // last attribute keep attribute 0.
    std::vector<int> attributeOf (whole.size(), 0);
    for (int a = 0, at = 0; a < text.getNumAttributes(); ++a)
    {
        const auto length = text.getAttribute (a).range.getLength();
        for (int i = at; i < at + length && i < (int) whole.size(); ++i)
            attributeOf[(size_t) i] = a;
        at += length;
    }

    juce::AttributedString shown;
    shown.setJustification (text.getJustification());
    shown.setLineSpacing (text.getLineSpacing());
    shown.setReadingDirection (text.getReadingDirection());
    shown.setWordWrap (juce::AttributedString::none);
    const auto add = [&] (const juce::String& part, int attribute) {
        const auto& a = text.getAttribute (attribute);
        shown.append (part, a.font, a.colour);
    };
    for (int l = 0; l < logical.getNumLines(); ++l)
    {
        const auto range = logical.getLine (l).stringRange;
        // Both ends are held inside the text, and end never falls below start, so the unsigned end
        // - start cannot wrap.
        auto start = (size_t) juce::jlimit (0, (int) whole.size(), range.getStart());
        auto end = (size_t) juce::jlimit ((int) start, (int) whole.size(), range.getEnd());
        // Line breaks are left out of the reordering, because one is added back between lines
        // below.
        while (end > start && (whole[end - 1] == U'\n' || whole[end - 1] == U'\r'))
            --end;
        // The break takes the attribute of the line's first character, or of the text's last one
        // when the line starts at the end. The text is not empty here, since anyTurns found a
        // character.
        if (l > 0)
            add ("\n", attributeOf[start < whole.size() ? start : whole.size() - 1]);
        const auto drawn = text::visualLine (std::u32string_view (whole).substr (start, end - start), direction);
        // Runs of one attribute in drawn order.
        for (size_t k = 0; k < drawn.text.size();)
        {
            // drawn.source counts from the line's start: in a line starting at 10, source 3 is
            // character 13 of the whole text.
            const int attribute = attributeOf[start + drawn.source[k]];
            size_t next = k + 1;
            while (next < drawn.text.size() && attributeOf[start + drawn.source[next]] == attribute)
                ++next;
            add (stringOf (drawn.text.data() + k, next - k), attribute);
            k = next;
        }
    }
    juce::TextLayout out;
    out.createLayout (shown, width);
    return out;
}
} // namespace lumerand::ui::art
