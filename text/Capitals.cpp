#include "text/Capitals.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <string>

namespace lumerand::text
{
namespace
{
bool isAscii (std::string_view text)
{
    return std::all_of (text.begin(), text.end(), [] (char c) { return static_cast<unsigned char> (c) < 0x80; });
}

/** Runs one of the library's UTF-16 conversions, growing the output once when it asks for more. */
template <typename Convert>
std::u16string converted (std::size_t guess, Convert convert)
{
    std::u16string out (guess, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    auto length = convert (reinterpret_cast<UChar*> (out.data()), static_cast<int32_t> (out.size()), status);
    if (status == U_BUFFER_OVERFLOW_ERROR)
    {
        out.assign (static_cast<std::size_t> (length), u'\0');
        status = U_ZERO_ERROR;
        length = convert (reinterpret_cast<UChar*> (out.data()), static_cast<int32_t> (out.size()), status);
    }
    if (U_FAILURE (status) || length < 0)
        return {};
    out.resize (static_cast<std::size_t> (length));
    return out;
}
} // namespace

std::string upperCase (std::string_view utf8)
{
    if (isAscii (utf8))
    {
        std::string out (utf8);
        for (auto& c : out)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char> (c - 'a' + 'A');
        return out;
    }

    const auto size = static_cast<int32_t> (utf8.size());
    const auto units = converted (utf8.size(), [&] (UChar* out, int32_t room, UErrorCode& status) {
        int32_t length = 0;
        u_strFromUTF8WithSub (out, room, &length, utf8.data(), size, 0xFFFD, nullptr, &status);
        return length;
    });
    // Greek's own rules change only Greek letters and the marks after them; every other letter is
    // raised as under any locale.
    const auto raised = converted (units.size() + 8, [&] (UChar* out, int32_t room, UErrorCode& status) {
        return u_strToUpper (out, room, reinterpret_cast<const UChar*> (units.data()), static_cast<int32_t> (units.size()), "el", &status);
    });
    // Composed, so a letter and its kept accent are one glyph of the face ("Ή" rather than "Η"
    // and a combining acute the faces would set beside it).
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfc = unorm2_getNFCInstance (&status);
    const auto composed = U_FAILURE (status) ? raised : converted (raised.size(), [&] (UChar* out, int32_t room, UErrorCode& s) {
        return unorm2_normalize (nfc, reinterpret_cast<const UChar*> (raised.data()), static_cast<int32_t> (raised.size()), out, room, &s);
    });

    std::string out (composed.size() * 3, '\0');
    int32_t length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub (out.data(), static_cast<int32_t> (out.size()), &length, reinterpret_cast<const UChar*> (composed.data()),
                        static_cast<int32_t> (composed.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE (status) || (composed.empty() && ! utf8.empty()))
        return std::string (utf8);
    out.resize (static_cast<std::size_t> (length));
    return out;
}
} // namespace lumerand::text
