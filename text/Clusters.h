#pragma once
// Where the characters of a text begin, as a reader counts them: a letter with its marks and
// vowel signs, a Hangul syllable of jamo, a flag of two regional letters, an emoji sequence with
// its skin tone, selectors and zero-width joins. The boundaries are Unicode's extended grapheme
// clusters, as the system's ICU draws them, so a cut at one never splits what a reader sees as
// one character, in any script ICU knows.

#include <cstddef>
#include <string_view>
#include <vector>

namespace lumerand::text
{
/** Byte offsets into `utf8` where each character starts, ascending, followed by utf8.size() (an
    empty text gives { 0 }). An ill-formed byte sequence reads as U+FFFD. */
std::vector<std::size_t> clusterStarts (std::string_view utf8);

/** The same over code points: indices into `text`, followed by text.size(). A value that is no
    Unicode scalar value (a surrogate, anything above U+10FFFF) reads as U+FFFD. */
std::vector<std::size_t> clusterStarts (std::u32string_view text);

/** How many code points of `text` the longest head of whole characters holds that has at most
    `limit` of them: text.size() when the whole text is within the limit. Looks at no more than
    limit + 1 code points, so a text of any length costs no more than one of that size. */
std::size_t wholeClustersWithin (std::u32string_view text, std::size_t limit);
} // namespace lumerand::text
