/*
 * Classifies one code point by its ICU general category; direction controls need their own
 * property test, being format characters there.
 */
#include "text/Controls.h"

#include <unicode/uchar.h>

namespace lumerand::text
{
bool breaksOneLine (char32_t c) noexcept
{
    const auto code = static_cast<UChar32> (c);
    const auto type = u_charType (code);
    return type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR
           || u_hasBinaryProperty (code, UCHAR_BIDI_CONTROL);
}
} // namespace lumerand::text
