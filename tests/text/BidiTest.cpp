// Lines as they are drawn from the left: right-to-left names turned around by Unicode's
// bidirectional rules, Arabic letters joined, and the characters around them where a reader of
// the line's direction expects them.

#include "text/Bidi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumerand;

TEST (Bidi, LinesAsTheyAreDrawnFromTheLeft)
{
    using text::LineDirection;
    struct Case
    {
        const char* what;
        std::u32string logical;
        std::u32string drawn;
        LineDirection direction = LineDirection::ofText;
    };
    // clang-format off
    const Case cases[] = {
        { "a Hebrew name", U"שירה ראשית", U"תישאר הריש" },
        { "an Arabic name, its letters joined",
          U"غناء رئيسي", U"\uFEF2\uFEB4\uFEF4\uFE8B\uFEAD \u0621\uFE8E\uFEE8\uFECF" },
        { "lam and alef as one ligature", U"سلام", U"\uFEE1\uFEFC\uFEB3" },
        { "points stay after their letters", U"\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD", U"\u05DD\u05D5\u05B9\u05DC\u05E9\u05B8\u05C1" },
        { "a number after a Hebrew name reads after it: on its left", U"שירה ראשית #2", U"#2 תישאר הריש" },
        { "brackets in a right-to-left line are turned", U"שירה (2)", U"(2) הריש" },
        { "a Latin line with Hebrew and digits inside", U"Mix שירה 2 (A)", U"Mix 2 הריש (A)" },
        { "a Hebrew line with Latin inside", U"שירה Lead 2", U"Lead 2 הריש" },
        { "an isolated name in a sentence of the program's own",
          U"Drums \u00D7 \u2068שירה #2\u2069", U"Drums \u00D7 #2 הריש", LineDirection::leftToRight },
        { "a sentence starting with an isolated name stays left to right",
          U"\u2068שירה\u2069 \u2014 drag", U"הריש \u2014 drag", LineDirection::leftToRight },
        // A track's number is its own left-to-right piece after the name: it comes last as the
        // name's line reads, after a cut name's ellipsis and after a run of the other direction,
        // and reads "#2" also after Arabic (whose digits would otherwise read as Arabic numbers).
        { "a number after a Hebrew name", U"שירה ראשית \u2066#2\u2069", U"#2 תישאר הריש" },
        { "a number after a cut Hebrew name", U"שירה רא\u2026 \u2066#2\u2069", U"#2 \u2026אר הריש" },
        { "a number after an Arabic name", U"غناء \u2066#2\u2069", U"#2 \u0621\uFE8E\uFEE8\uFECF" },
        { "a number after Hebrew that ends in Latin", U"שירה Lead \u2066#2\u2069", U"#2 Lead הריש" },
        { "a number after Latin that ends in Hebrew", U"Mix שירה\u2026 \u2066#2\u2069", U"Mix הריש\u2026 #2" },
        { "a left-to-right line is left as it is", U"Lead vocal #3 (ré) \u2014 ok", U"Lead vocal #3 (ré) \u2014 ok" },
        { "nothing", U"", U"" },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto line = text::visualLine (c.logical, c.direction);
        EXPECT_EQ (line.text, c.drawn);
        ASSERT_EQ (line.source.size(), line.text.size());
    }
}

TEST (Bidi, EachDrawnCharacterTellsWhereItCameFrom)
{
    // A layout that gives parts of a line their own fonts follows each character back; the
    // ligature stands for its lam and alef both, and the dropped isolates leave no character.
    const auto tagged = text::visualLine (U"שירה #2");
    EXPECT_EQ (tagged.source, (std::vector<size_t> { 5, 6, 4, 3, 2, 1, 0 }));
    const auto isolated = text::visualLine (U"a \u2068\u0644\u0627\u2069", text::LineDirection::leftToRight);
    EXPECT_EQ (isolated.text, U"a \uFEFB");
    ASSERT_EQ (isolated.source.size(), 3u);
    EXPECT_TRUE (isolated.source[2] == 3 || isolated.source[2] == 4) << isolated.source[2];
}

TEST (Bidi, OddValuesReadAsReplacements)
{
    const std::u32string odd { U'\u05D0', static_cast<char32_t> (0xD800), static_cast<char32_t> (0x110000), U'\u05D1' };
    EXPECT_EQ (text::visualLine (odd).text, (std::u32string { U'\u05D1', 0xFFFD, 0xFFFD, U'\u05D0' }));
}
