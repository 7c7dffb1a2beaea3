#pragma once
// Code points as the Unicode library walks them (UTF-16), shared by the text library's sources.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumerand::text
{
/** `text` in UTF-16; a value that is no Unicode scalar (a surrogate, or past U+10FFFF) goes as
    U+FFFD. With `owner`, each unit's code point index, then one past the last, so that a unit
    offset the library gives maps back to the code point it belongs to. */
std::u16string utf16Of (std::u32string_view text, std::vector<std::size_t>* owner = nullptr);
} // namespace lumerand::text
