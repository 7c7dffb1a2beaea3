#include "text/Bidi.h"
#include "text/Utf16.h"

#include "text/Clusters.h"

#include <unicode/uchar.h>
#include <unicode/ubidi.h>
#include <unicode/ushape.h>

#include <algorithm>
#include <memory>
#include <numeric>

namespace lumerand::text
{
namespace
{
constexpr char32_t kReplacement = 0xFFFD;

char32_t scalar (char32_t c) noexcept { return c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? kReplacement : c; }

struct CloseBidi
{
    void operator() (UBiDi* b) const noexcept { ubidi_close (b); }
};

VisualLine unchanged (std::u32string_view line)
{
    VisualLine out { std::u32string (line), std::vector<std::size_t> (line.size()) };
    std::iota (out.source.begin(), out.source.end(), std::size_t { 0 });
    return out;
}

/** The Arabic letters of `text` in their joining forms, code point for code point. Lam and alef
    become one ligature: the library leaves a space where the second of them stood, which is
    dropped here, so `source` tells what each remaining character came from. */
void joinArabic (std::u32string& text, std::vector<std::size_t>& source)
{
    const auto units = utf16Of (text);
    // Letters the library joins are all in the basic plane: a text with characters beyond it is
    // shaped as it is, unit for unit, and mapped back by the same walk.
    std::u16string shaped (units.size(), u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const auto length = u_shapeArabic (reinterpret_cast<const UChar*> (units.data()), static_cast<int32_t> (units.size()),
                                       reinterpret_cast<UChar*> (shaped.data()), static_cast<int32_t> (shaped.size()),
                                       U_SHAPE_LETTERS_SHAPE | U_SHAPE_TEXT_DIRECTION_LOGICAL | U_SHAPE_LENGTH_FIXED_SPACES_NEAR,
                                       &status);
    if (U_FAILURE (status) || length != static_cast<int32_t> (units.size()))
        return;
    std::u32string joined;
    std::vector<std::size_t> from;
    joined.reserve (text.size());
    from.reserve (text.size());
    std::size_t unit = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const bool wide = text[i] >= 0x10000;
        const char32_t c = wide ? text[i] : static_cast<char32_t> (shaped[unit]);
        unit += wide ? 2 : 1;
        if (c == U' ' && text[i] != U' ')
            continue;
        joined.push_back (c);
        from.push_back (source[i]);
    }
    text = std::move (joined);
    source = std::move (from);
}
} // namespace

bool turnsLine (char32_t c) noexcept
{
    if (c < 0x0590)
        return false;
    switch (u_charDirection (static_cast<UChar32> (c)))
    {
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_RIGHT_TO_LEFT_EMBEDDING:
        case U_RIGHT_TO_LEFT_OVERRIDE:
        case U_RIGHT_TO_LEFT_ISOLATE:
            return true;
        default:
            return false;
    }
}

VisualLine visualLine (std::u32string_view line, LineDirection direction)
{
    if (std::none_of (line.begin(), line.end(), turnsLine))
        return unchanged (line);

    VisualLine logical = unchanged (line);
    std::transform (logical.text.begin(), logical.text.end(), logical.text.begin(), scalar);
    joinArabic (logical.text, logical.source);

    const auto units = utf16Of (logical.text);
    std::vector<std::size_t> codePointAt; // by unit: the code point it belongs to
    codePointAt.reserve (units.size() + 1);
    for (std::size_t i = 0; i < logical.text.size(); ++i)
    {
        codePointAt.push_back (i);
        if (logical.text[i] >= 0x10000)
            codePointAt.push_back (i);
    }
    codePointAt.push_back (logical.text.size());

    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UBiDi, CloseBidi> bidi (ubidi_open());
    if (bidi == nullptr)
        return logical;
    ubidi_setPara (bidi.get(), reinterpret_cast<const UChar*> (units.data()), static_cast<int32_t> (units.size()),
                   direction == LineDirection::ofText ? UBIDI_DEFAULT_LTR : UBIDI_LTR, nullptr, &status);
    const auto runs = U_SUCCESS (status) ? ubidi_countRuns (bidi.get(), &status) : 0;
    if (U_FAILURE (status))
        return logical;

    VisualLine out;
    out.text.reserve (logical.text.size());
    out.source.reserve (logical.text.size());
    const auto put = [&] (std::size_t i, bool mirrored) {
        const auto c = logical.text[i];
        if (u_hasBinaryProperty (static_cast<UChar32> (c), UCHAR_BIDI_CONTROL))
            return;
        out.text.push_back (mirrored ? static_cast<char32_t> (u_charMirror (static_cast<UChar32> (c))) : c);
        out.source.push_back (logical.source[i]);
    };
    for (int32_t run = 0; run < runs; ++run)
    {
        int32_t start = 0, length = 0;
        const auto runDirection = ubidi_getVisualRun (bidi.get(), run, &start, &length);
        const auto first = codePointAt[static_cast<std::size_t> (start)];
        const auto end = codePointAt[static_cast<std::size_t> (start + length)];
        if (runDirection == UBIDI_LTR)
        {
            for (auto i = first; i < end; ++i)
                put (i, false);
            continue;
        }
        // Whole characters from the last to the first, each in its own order: a mark stays after
        // its letter and the parts of an emoji sequence keep theirs.
        const auto starts = clusterStarts (std::u32string_view (logical.text).substr (first, end - first));
        for (auto k = starts.size() - 1; k > 0; --k)
            for (auto i = first + starts[k - 1]; i < first + starts[k]; ++i)
                put (i, true);
    }
    return out;
}
} // namespace lumerand::text
