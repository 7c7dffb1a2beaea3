// A name cut to fit a record's fixed field keeps whole characters as a reader sees them: a letter
// keeps its accent or vowel sign, a flag both its letters, an emoji sequence all its people, or
// the character goes whole before the "…".

#include "stage/Utf8Text.h"

#include <gtest/gtest.h>

#include <array>

using namespace lumerand;

namespace
{
/** A record's name field: 31 bytes and the NUL. */
constexpr size_t kField = 32;

struct Case
{
    const char* what;
    const char* name;
    const char* kept;
};

// clang-format off
const Case kCases[] = {
    { "a letter with a combining accent",  "Chorus of the city schools e\u0301te\u0301", "Chorus of the city schools\u2026" },
    { "a flag of two regional letters",    "Orchestra brass section \U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", "Orchestra brass section\u2026" },
    { "a family joined by ZWJs",           "Vocal take 12 \U0001F468\u200D\U0001F469\u200D\U0001F467 A", "Vocal take 12\u2026" },
    { "a skin tone after its hand",        "Claps and snaps layer 3 \U0001F44D\U0001F3FD\U0001F44D", "Claps and snaps layer 3\u2026" },
    { "Hangul syllables, whole as before", "\uD55C\uAD6D\uC5B4 \uBCF4\uCEEC \uD55C\uAD6D\uC5B4 \uBCF4\uCEEC", "\uD55C\uAD6D\uC5B4 \uBCF4\uCEEC \uD55C\uAD6D\uC5B4\u2026" },
    { "ASCII, cut as before",              "Lead Vocal Double Tracked Left 2", "Lead Vocal Double Tracked Le\u2026" },
    { "a whole sequence that fits stays",  "Drums \U0001F468\u200D\U0001F469\u200D\U0001F467 kit", "Drums \U0001F468\u200D\U0001F469\u200D\U0001F467 kit" },
    // The vowel sign would fit the room the "…" leaves; its consonant goes with it all the same.
    { "a Bengali vowel sign",              "Bengali choir take twelve\u0995\u09BF\u09B6\u09CB\u09B0", "Bengali choir take twelve\u2026" },
    { "a Tamil vowel sign",                "Tamil choir take seven ab\u0BAE\u0BBF\u0BB4\u0BCD", "Tamil choir take seven ab\u2026" },
    { "Thai SARA AM after a tone mark",    "Thai strings section A\u0E19\u0E49\u0E33x", "Thai strings section A\u2026" },
};
// clang-format on
} // namespace

TEST (NameFieldCut, KeepsWholeCharacters)
{
    for (const auto& c : kCases)
    {
        std::array<char, kField> field {};
        stage::copyUtf8Field (juce::String::fromUTF8 (c.name), field.data(), field.size(), stage::CutMark::ellipsis);
        EXPECT_STREQ (field.data(), c.kept) << c.what;
        EXPECT_EQ (field.back(), '\0') << c.what;
    }
}
