#include "text/Clusters.h"
#include "text/Utf16.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <string>

namespace lumerand::text
{
namespace
{
struct CloseIterator
{
    void operator() (UBreakIterator* it) const noexcept { ubrk_close (it); }
};
using Iterator = std::unique_ptr<UBreakIterator, CloseIterator>;

struct CloseText
{
    void operator() (UText* t) const noexcept { utext_close (t); }
};

/** A character iterator of its own for the caller. Opening one reads the rules and costs a few
    microseconds; a copy of one kept open costs a tenth of that, and copying is safe from any
    thread while the original is never given a text. */
Iterator characterIterator()
{
    static const Iterator master = [] {
        UErrorCode status = U_ZERO_ERROR;
        return Iterator (ubrk_open (UBRK_CHARACTER, "", nullptr, 0, &status));
    }();
    if (master == nullptr)
        return {};
    UErrorCode status = U_ZERO_ERROR;
    Iterator copy (ubrk_clone (master.get(), &status));
    return U_SUCCESS (status) ? std::move (copy) : Iterator();
}

/** Every boundary of the iterator's text after the first, in its own units. */
template <typename Each>
void forEachBoundary (UBreakIterator* it, Each each)
{
    for (auto at = ubrk_next (it); at != UBRK_DONE; at = ubrk_next (it))
        each (static_cast<std::size_t> (at));
}
} // namespace

std::vector<std::size_t> clusterStarts (std::string_view utf8)
{
    std::vector<std::size_t> starts { 0 };
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UText, CloseText> text (utext_openUTF8 (nullptr, utf8.data(), static_cast<int64_t> (utf8.size()), &status));
    auto it = characterIterator();
    if (it != nullptr && U_SUCCESS (status))
        ubrk_setUText (it.get(), text.get(), &status);
    if (it == nullptr || U_FAILURE (status))
    {
        // Without the library's rules every byte that starts a code point starts a character.
        for (std::size_t i = 1; i < utf8.size(); ++i)
            if ((static_cast<unsigned char> (utf8[i]) & 0xC0) != 0x80)
                starts.push_back (i);
    }
    else
        forEachBoundary (it.get(), [&] (std::size_t at) {
            if (at < utf8.size())
                starts.push_back (at);
        });
    if (! utf8.empty())
        starts.push_back (utf8.size());
    return starts;
}

std::vector<std::size_t> clusterStarts (std::u32string_view text)
{
    // The library walks UTF-16; each unit's code point maps its boundaries back.
    std::vector<std::size_t> codePointAt;
    const auto units = utf16Of (text, &codePointAt);

    std::vector<std::size_t> starts { 0 };
    UErrorCode status = U_ZERO_ERROR;
    auto it = characterIterator();
    if (it != nullptr)
        ubrk_setText (it.get(), reinterpret_cast<const UChar*> (units.data()), static_cast<int32_t> (units.size()), &status);
    if (it == nullptr || U_FAILURE (status))
        for (std::size_t i = 1; i < text.size(); ++i)
            starts.push_back (i);
    else
        forEachBoundary (it.get(), [&] (std::size_t at) {
            if (at < units.size())
                starts.push_back (codePointAt[at]);
        });
    if (! text.empty())
        starts.push_back (text.size());
    return starts;
}

std::size_t wholeClustersWithin (std::u32string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    // Whether a character starts at `limit` depends on what comes before it and on the code point
    // there, never on what follows.
    const auto starts = clusterStarts (text.substr (0, limit + 1));
    return *std::prev (std::upper_bound (starts.begin(), starts.end(), limit));
}
} // namespace lumerand::text
