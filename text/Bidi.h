#pragma once
// Names in scripts written from right to left, set on a line that is drawn glyph by glyph from
// left to right: the characters in the order they stand on the screen, Arabic letters in the
// forms that join them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumerand::text
{
/** The direction a line is read in. `ofText`: that of the line's first strong letter outside
    any isolate, left to right when it has none (a name on its own). `leftToRight`: a sentence of
    the program's own, in which a name stands isolated (U+2068 ... U+2069). */
enum class LineDirection
{
    ofText,
    leftToRight,
};

struct VisualLine
{
    std::u32string text;              ///< from the left, as drawn
    std::vector<std::size_t> source; ///< for each character of `text`, the index it came from
};

/** `line` (one line, in the order it is typed and read) as it is drawn from the left, by
    Unicode's bidirectional algorithm: runs of right-to-left letters reversed character by
    character (a letter keeps its marks, an emoji sequence stays whole), mirrored brackets
    turned, Arabic letters in their joining forms (the presentation forms, with lam-alef as one
    ligature), the direction controls dropped. A line without right-to-left letters or controls
    comes back as it is. A value that is no Unicode scalar value reads as U+FFFD. */
VisualLine visualLine (std::u32string_view line, LineDirection direction = LineDirection::ofText);

/** True when `c` is a letter or control that can turn part of a line around: Hebrew, Arabic and
    the other scripts written from right to left, and the right-to-left marks and controls. No
    character below U+0590 is. */
bool turnsLine (char32_t c) noexcept;
} // namespace lumerand::text
