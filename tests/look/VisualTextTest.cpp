// Names in right-to-left scripts as the program draws them, glyph by glyph from the left: cut in
// the order they are read, then turned, Arabic letters joined, the ellipsis and the track's
// number at the end as the name's line reads. Needs the fallback font packages tools/setup.sh
// installs.

#include "ui/art/ArchivoDefault.h"
#include "ui/art/Lettering.h"
#include "ui/art/VisualText.h"
#include "ui/look/GlassTooltipLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

using namespace lumerand::ui;

namespace
{
const juce::String ellipsis = juce::String::charToString (0x2026);

juce::String u8 (const char* text) { return juce::String::fromUTF8 (text); }

class VisualText : public ::testing::Test
{
protected:
    void SetUp() override { art::installDefaultLook(); }
    const juce::Font font = art::cut ("Archivo-LRTrack.ttf", 15.0f);
};

/** Whether two pictures have the same pixels left of column `x`. */
bool sameLeftOf (const juce::Image& a, const juce::Image& b, int x)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int i = 0; i < x; ++i)
            if (a.getPixelAt (i, y) != b.getPixelAt (i, y))
                return false;
    return true;
}

/** The first column from the right with ink in it, -1 for a blank picture. */
int rightmostInk (const juce::Image& image)
{
    for (int x = image.getWidth() - 1; x >= 0; --x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                return x;
    return -1;
}
} // namespace

TEST_F (VisualText, NamesAreCutAsReadAndEndAsTheirLineReads)
{
    struct Case
    {
        const char* what;
        juce::String name;
        bool rightToLeft; ///< the line reads from the right
    };
    const Case cases[] = {
        { "Hebrew", u8 ("שירה ראשית"), true },
        { "Hebrew with points", u8 ("שָׁלוֹם קוֹל"), true },
        { "Arabic", u8 ("غناء رئيسي"), true },
        { "Latin then Hebrew", u8 ("Mix שירה ראשית"), false },
        { "Hebrew then Latin", u8 ("שירה Lead vocal"), true },
        { "Latin", "Lead vocal", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const float whole = art::drawnWidth (font, c.name);
        for (const juce::String tag : { juce::String(), juce::String (" #2") })
            for (float share : { 0.5f, 0.8f })
            {
                const float width = art::drawnWidth (font, tag) + share * whole;
                const auto cut = art::fitted (c.name, tag, font, width);
                const auto drawn = art::visual (cut);
                SCOPED_TRACE (drawn);
                EXPECT_LE (font.getStringWidthFloat (drawn), width);
                const auto end = tag.isEmpty() ? ellipsis : tag.trimStart() + " " + ellipsis;
                if (c.rightToLeft)
                    EXPECT_TRUE (drawn.startsWith (end));
                else
                    EXPECT_TRUE (drawn.endsWith (tag.isEmpty() ? ellipsis : ellipsis + tag));
                // Turned by whole characters: a point follows its letter or another point.
                const auto isPoint = [] (juce::juce_wchar ch) { return ch >= 0x0591 && ch <= 0x05C7; };
                for (int i = 0; i < drawn.length(); ++i)
                    if (isPoint (drawn[i]))
                        EXPECT_TRUE (i > 0 && (isPoint (drawn[i - 1]) || (drawn[i - 1] >= 0x05D0 && drawn[i - 1] <= 0x05EA))) << i;
            }
        EXPECT_EQ (art::fitted (c.name, font, whole), c.name);
    }

    // Arabic is drawn in the forms that join its letters; the hamza joins nothing.
    const auto arabic = art::visual (u8 ("غناء رئيسي"));
    for (const auto c : arabic)
        EXPECT_TRUE (c == ' ' || c == 0x0621 || (c >= 0xFE70 && c <= 0xFEFF)) << std::hex << (int) c;
}

TEST_F (VisualText, AHebrewNameStartsAtTheRight)
{
    // Drawn left-justified, the name and the name without its first letter share everything
    // left of where the shorter one ends: the first letter read stands rightmost.
    const auto paint = [&] (const juce::String& text) {
        juce::Image image (juce::Image::ARGB, 240, 30, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        art::drawLitText (g, text, font, juce::Colours::white, { 10.0f, 2.0f, 220.0f, 26.0f }, juce::Justification::centredLeft, 0.0f);
        return image;
    };
    const auto name = u8 ("שירה ראשית");
    const auto whole = paint (name), rest = paint (name.substring (1));
    const int restEnds = rightmostInk (rest);
    ASSERT_GT (restEnds, 20);
    EXPECT_GT (rightmostInk (whole), restEnds + 3);
    EXPECT_TRUE (sameLeftOf (whole, rest, restEnds - 2));
}

TEST_F (VisualText, ATooltipNameReadsFromTheRightAndItsSentenceFromTheLeft)
{
    const auto paint = [] (const juce::String& text) {
        juce::Image image (juce::Image::ARGB, 400, 60, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        const auto layout = tessel8::ui::detail::makeTooltipLayout (text, 380.0f);
        EXPECT_EQ (layout.getNumLines(), 1);
        layout.draw (g, { 10.0f, 10.0f, 380.0f, 40.0f });
        return image;
    };
    const auto name = u8 ("שירה ראשית"), sentence = u8 (" \xe2\x80\x94 drag to move it");
    const auto whole = paint (name + sentence), shorter = paint (name.substring (1) + sentence);
    // Left of the name's last drawn letter both agree; the sentence keeps its order after it.
    const auto nameOnly = paint (name.substring (1) + u8 (" \xe2\x80\x94"));
    EXPECT_TRUE (sameLeftOf (whole, shorter, rightmostInk (nameOnly) - 20));
    EXPECT_GT (rightmostInk (whole), rightmostInk (shorter));
}

TEST_F (VisualText, ANoticeBreaksWhereItsTextBreaksAndKeepsEachPartsFont)
{
    // A notice's sentence in two fonts, wrapped: each line is turned on its own, so the lines
    // and what is on them stay those of the text as written; only the isolates go.
    const auto bold = art::cut ("Archivo-LRName.ttf", 14.0f), plain = art::cut ("Archivo-LRValue.ttf", 12.5f);
    juce::AttributedString notice;
    notice.setWordWrap (juce::AttributedString::byWord);
    notice.append ("The saved state of \"" + art::isolated (u8 ("שירה ראשית")) + "\" could not be loaded.", bold, juce::Colours::white);
    notice.append ("\nSo the track kept the settings it had before.", plain, juce::Colours::grey);
    juce::TextLayout logical;
    logical.createLayout (notice, 150.0f);
    const auto drawn = art::visualLayout (notice, 150.0f);
    ASSERT_GT (logical.getNumLines(), 3);
    ASSERT_EQ (drawn.getNumLines(), logical.getNumLines());
    int isolates = 2;
    for (int l = 0; l < logical.getNumLines(); ++l)
    {
        int before = 0, after = 0;
        juce::StringArray fontsBefore, fontsAfter;
        for (const auto* run : logical.getLine (l).runs)
        {
            before += run->glyphs.size();
            fontsBefore.add (run->font.getTypefaceName() + juce::String (run->font.getHeight()));
        }
        for (const auto* run : drawn.getLine (l).runs)
        {
            after += run->glyphs.size();
            fontsAfter.add (run->font.getTypefaceName() + juce::String (run->font.getHeight()));
        }
        EXPECT_EQ (fontsAfter, fontsBefore) << "line " << l;
        const int gone = before - after;
        EXPECT_TRUE (gone == 0 || gone <= isolates) << "line " << l << ": " << before << " glyphs, now " << after;
        isolates -= gone;
    }
    EXPECT_EQ (isolates, 0);
}
