// Character boundaries as a reader counts them, in the scripts track names come in: a cut at one
// never leaves a vowel sign, a mark or part of an emoji sequence behind.

#include "text/Clusters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumerand;

namespace
{
struct Case
{
    const char* what;
    std::vector<std::u32string> characters; ///< the text, one reader's character each
};

// clang-format off
const Case kCases[] = {
    { "Bengali vowel signs before and after their consonant", { U"\u0995\u09BF", U"\u09B6\u09CB", U"\u09B0" } },
    { "Tamil vowel signs and a virama",                       { U"\u0BA4", U"\u0BAE\u0BBF", U"\u0BB4\u0BCD" } },
    { "Thai tone mark and SARA AM on one consonant",          { U"\u0E19\u0E49\u0E33", U"\u0E15", U"\u0E01" } },
    { "Devanagari vowel sign and anusvara",                   { U"\u0939\u093F\u0902", U"\u0926\u0940" } },
    { "Latin with two combining marks",                       { U"a", U"e\u0301\u0302", U"b" } },
    { "Hebrew with its points",                               { U"\u05E9\u05B8\u05C1", U"\u05DC" } },
    { "Hangul jamo make one syllable",                        { U"\u1100\u1161\u11A8", U"\u1100" } },
    { "regional letters pair from the start of their run",    { U"\U0001F1EB\U0001F1F7", U"\U0001F1E9", U"x" } },
    { "a family joined by ZWJs, a skin tone, a selector",     { U"\U0001F468\u200D\U0001F469\u200D\U0001F467", U"\U0001F44D\U0001F3FD", U"\u2764\uFE0F" } },
    { "a line end of two characters is one",                  { U"a", U"\r\n", U"b" } },
    { "nothing",                                              {} },
};
// clang-format on

std::string utf8Of (const std::u32string& text)
{
    std::string out;
    for (const char32_t c : text)
    {
        if (c < 0x80)
            out += static_cast<char> (c);
        else if (c < 0x800)
            out += { static_cast<char> (0xC0 | (c >> 6)), static_cast<char> (0x80 | (c & 0x3F)) };
        else if (c < 0x10000)
            out += { static_cast<char> (0xE0 | (c >> 12)), static_cast<char> (0x80 | ((c >> 6) & 0x3F)), static_cast<char> (0x80 | (c & 0x3F)) };
        else
            out += { static_cast<char> (0xF0 | (c >> 18)), static_cast<char> (0x80 | ((c >> 12) & 0x3F)),
                     static_cast<char> (0x80 | ((c >> 6) & 0x3F)), static_cast<char> (0x80 | (c & 0x3F)) };
    }
    return out;
}
} // namespace

TEST (Clusters, StartWhereAReaderSeesANewCharacter)
{
    for (const auto& c : kCases)
    {
        SCOPED_TRACE (c.what);
        std::u32string whole;
        std::string bytes;
        std::vector<size_t> atCodePoint { 0 }, atByte { 0 };
        for (const auto& character : c.characters)
        {
            whole += character;
            bytes += utf8Of (character);
            atCodePoint.push_back (whole.size());
            atByte.push_back (bytes.size());
        }
        EXPECT_EQ (text::clusterStarts (std::u32string_view (whole)), atCodePoint);
        EXPECT_EQ (text::clusterStarts (std::string_view (bytes)), atByte);
    }
}

TEST (Clusters, OddInputStaysOnItsOwnPositions)
{
    // An ill-formed byte and a surrogate read as U+FFFD, one character each.
    EXPECT_EQ (text::clusterStarts (std::string_view ("a\xFF" "b")), (std::vector<size_t> { 0, 1, 2, 3 }));
    const std::u32string surrogate { U'a', static_cast<char32_t> (0xD800), U'b' };
    EXPECT_EQ (text::clusterStarts (std::u32string_view (surrogate)), (std::vector<size_t> { 0, 1, 2, 3 }));
}

TEST (Clusters, TheLongestHeadOfWholeCharacters)
{
    const std::u32string thai = U"\u0E19\u0E49\u0E33\u0E15\u0E01"; // three characters: 3, 1 and 1 code points
    struct Limit
    {
        size_t limit, kept;
    };
    for (const auto& [limit, kept] : { Limit { 0, 0 }, Limit { 2, 0 }, Limit { 3, 3 }, Limit { 4, 4 }, Limit { 5, 5 }, Limit { 500, 5 } })
        EXPECT_EQ (text::wholeClustersWithin (thai, limit), kept) << "limit " << limit;

    // Only the head is read: the boundary at the limit is the same however the text goes on.
    const std::u32string accented = std::u32string (254, U'a') + U"e\u0301" + std::u32string (450000, U'x');
    EXPECT_EQ (text::wholeClustersWithin (accented, 255), 254u);
    EXPECT_EQ (text::wholeClustersWithin (accented, 256), 256u);
}
