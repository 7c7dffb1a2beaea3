// A name cut to fit a record's fixed field keeps whole characters as a reader sees them: a letter
// keeps its accent, a flag both its letters, an emoji sequence all its people, or the character
// goes whole before the "…".

#include "stage/TextClusters.h"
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

TEST (NameFieldCut, CharacterBounds)
{
    const auto bounds = [] (const char* s) { return text::clusterBounds (juce::String::fromUTF8 (s)); };
    EXPECT_EQ (bounds ("ae\u0301\u0302b"), (std::vector<int> { 0, 1, 4, 5 }));
    // Regional letters pair from the start of their run: three make a flag and a lone letter.
    EXPECT_EQ (bounds ("\U0001F1EB\U0001F1F7\U0001F1E9x"), (std::vector<int> { 0, 2, 3, 4 }));
    EXPECT_EQ (bounds ("\u1100\u1161\u11A8\u1100"), (std::vector<int> { 0, 3, 4 }));
    EXPECT_EQ (bounds ("\u2764\uFE0F\U0001F44D\U0001F3FD"), (std::vector<int> { 0, 2, 4 }));
    EXPECT_EQ (bounds ("\u05E9\u05B8\u05C1\u05DC"), (std::vector<int> { 0, 3, 4 }));
    EXPECT_EQ (bounds (""), (std::vector<int> { 0 }));
}
