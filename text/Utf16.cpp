/*
 * Encodes code points as UTF-16 one at a time and can note, unit by unit, which index each came
 * from.
 */
#include "text/Utf16.h"

namespace lumerand::text
{
std::u16string utf16Of (std::u32string_view text, std::vector<std::size_t>* owner)
{
    constexpr char32_t kReplacement = 0xFFFD;
    std::u16string units;
    units.reserve (text.size());
    if (owner != nullptr)
    {
        owner->clear();
        owner->reserve (text.size() + 1);
    }
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        auto c = text[i];
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = kReplacement;
        if (c < 0x10000)
            units.push_back (static_cast<char16_t> (c));
        else
        {
            // 0xD7C0 is 0xD800 less 0x10000 >> 10, so no separate subtraction is needed: U+1F600
            // gives 0xD7C0 + 0x7D = 0xD83D, then 0xDE00. Both halves record the same owner.
            units.push_back (static_cast<char16_t> (0xD7C0 + (c >> 10)));
            units.push_back (static_cast<char16_t> (0xDC00 | (c & 0x3FF)));
            if (owner != nullptr)
                owner->push_back (i);
        }
        if (owner != nullptr)
            owner->push_back (i);
    }
    if (owner != nullptr)
        owner->push_back (text.size());
    return units;
}
} // namespace lumerand::text
