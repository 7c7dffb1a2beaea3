// Track names in the scripts people name tracks in, drawn in the faces the source rail and the
// stage captions draw names in: every character is drawn by a face that has it (never as the
// missing-glyph box), and a name cut to a width keeps whole characters, marks and emoji sequences.
// Needs the fallback font packages tools/setup.sh installs.

#include "ui/art/ArchivoDefault.h"
#include "ui/art/Lettering.h"
#include "ui/art/VisualText.h"
#include "ui/look/BrandFont.h"
#include "ui/look/FallbackTypeface.h"
#include "ui/look/GlassTooltipLookAndFeel.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <vector>

using namespace lumerand::ui;

namespace
{
const juce::String ellipsis = juce::String::charToString (0x2026);

/** A name as the characters a reader sees, each given whole. */
struct Script
{
    const char* what;
    std::vector<const char*> characters;
    /** False where the installed packages have no face for it (conjoining jamo): only cut. */
    bool drawable = true;

    juce::String name() const
    {
        juce::String s;
        for (const auto* c : characters)
            s += juce::String::fromUTF8 (c);
        return s;
    }
};

// clang-format off
const Script kScripts[] = {
    { "Latin with accents and a combining acute", { "C", "h", "œ", "u", "r", " ", "Ü", "b", "e", "r", "l", "ä", "n", "g", "e", " ", "—", " ", "e\u0301", "t", "é" } },
    { "Greek",                    { "Χ", "ο", "ρ", "ω", "δ", "ί", "α", " ", "ά", "λ", "φ", "α", " ", "2" } },
    { "Cyrillic",                 { "Х", "о", "р", " ", "В", "е", "д", "у", "щ", "и", "й", " ", "1" } },
    { "Hebrew with points",       { "ש\u05B8\u05C1", "ל", "ו\u05B9", "ם", " ", "ק", "ו", "ל" } },
    { "Arabic with a vowel sign", { "ج", "و", "ق", "ة", " ", "م\u064F", "و", "س", "ي", "ق", "ى" } },
    { "Chinese",                  { "合", "唱", "团", " ", "弦", "乐", "组" } },
    { "Japanese kana and kanji",  { "ス", "ト", "リ", "ン", "グ", "ス", " ", "合", "唱", "団", " ", "カ\u3099" } },
    { "Korean",                   { "한", "국", "어", " ", "보", "컬", " ", "2" } },
    { "Korean in conjoining jamo", { "\u1100\u1161\u11A8", "\u1112\u1161\u11AB", " ", "2" }, false },
    { "emoji: ZWJ family, flag, skin tone, presentation selector",
                                  { "🎤", "🎸", " ", "👨\u200D👩\u200D👧", "🇫🇷", "👍🏽", "❤\uFE0F", " ", "V", "o", "x" } },
    { "mixed, as a host sends it", { "Х", "о", "р", " ", "1", " ", "合", "唱", "団", "🎤", "🎸", " ", "v", "3" } },
};
// clang-format on

/** The two faces names are drawn in: the rail's track face and the captions' brand face (the
    captions draw the name in capitals). */
struct Drawn
{
    const char* where;
    juce::Font font;
    bool capitals;
};

std::vector<Drawn> drawnFaces()
{
    return { { "rail", art::cut ("Archivo-LRTrack.ttf", 15.0f), false },
             { "caption", tessel8::brandFont (12.0f, false).withExtraKerningFactor (0.06f), true } };
}

FallbackTypeface& fallbackOf (const juce::Font& font)
{
    auto* face = dynamic_cast<FallbackTypeface*> (font.getTypefacePtr().get());
    if (face == nullptr)
        throw std::runtime_error ("the interface face has no fallback");
    return *face;
}

/** The interface face's own drawing of a character it lacks: the missing-glyph box. */
juce::String missingMark (const juce::Font& font)
{
    juce::Path box;
    fallbackOf (font).primaryFace()->getOutlineForGlyph (0xE000, box);
    return box.toString();
}

class ScriptText : public ::testing::Test
{
protected:
    void SetUp() override
    {
        art::installDefaultLook();
        // The fallback faces are found on a thread of their own, and a caller stops waiting for
        // one after a bound: on a loaded machine the first asks may go without. Wait here until
        // every drawable character has its face, so the tests below see the faces themselves.
        for (const auto& drawn : drawnFaces())
            for (const auto& script : kScripts)
                if (script.drawable)
                {
                    const auto text = drawn.capitals ? art::capitals (script.name()) : script.name();
                    ASSERT_TRUE (lumerand::test::waitUntil ([&] {
                        for (auto p = text.getCharPointer(); ! p.isEmpty();)
                            if (! fallbackOf (drawn.font).draws (p.getAndAdvance()))
                                return false;
                        return true;
                    })) << drawn.where << ", " << script.what << ": no face for some character";
                }
    }
};
} // namespace

TEST_F (ScriptText, EveryCharacterIsDrawnByAFaceThatHasIt)
{
    for (const auto& drawn : drawnFaces())
    {
        auto& face = fallbackOf (drawn.font);
        const auto box = missingMark (drawn.font);
        ASSERT_TRUE (box.isNotEmpty()) << "the interface face draws a box for what it lacks";
        for (const auto& script : kScripts)
        {
            if (! script.drawable)
                continue;
            const auto text = drawn.capitals ? art::capitals (script.name()) : script.name();
            SCOPED_TRACE (juce::String (drawn.where) + ", " + script.what + ": " + text);
            for (auto p = text.getCharPointer(); ! p.isEmpty();)
            {
                const auto c = p.getAndAdvance();
                EXPECT_TRUE (face.draws (c)) << "no installed face for U+" << juce::String::toHexString ((int) c);
            }

            juce::Array<int> glyphs;
            juce::Array<float> offsets;
            drawn.font.getGlyphPositions (text, glyphs, offsets);
            ASSERT_EQ (glyphs.size(), text.length()) << "one glyph per character, as the framework's layout counts";
            int inked = 0;
            auto p = text.getCharPointer();
            for (const int glyph : glyphs)
            {
                const auto c = p.getAndAdvance();
                juce::Path outline;
                face.getOutlineForGlyph (glyph, outline);
                EXPECT_NE (outline.toString(), box) << "the box for U+" << juce::String::toHexString ((int) c);
                inked += outline.isEmpty() ? 0 : 1;
            }
            EXPECT_GT (inked, text.length() / 2) << "most characters leave ink";
            EXPECT_GT (offsets.getLast(), 0.0f);
        }
    }
}

TEST_F (ScriptText, ATooltipLaysOutEveryScriptWithoutBoxes)
{
    // Tooltips lay text out with the framework's text layout rather than a glyph line: a name in
    // the bold head and its description in the regular body both fall back.
    juce::String names;
    for (const auto& script : kScripts)
        if (script.drawable)
            names += script.name() + " ";
    const auto layout = tessel8::ui::detail::makeTooltipLayout (
        juce::String::fromUTF8 ("Хор 合唱団🎤 — ") + names, tessel8::ui::detail::tooltipTextWidth);
    ASSERT_GT (layout.getNumLines(), 1);
    int glyphs = 0;
    for (int l = 0; l < layout.getNumLines(); ++l)
        for (const auto* run : layout.getLine (l).runs)
        {
            const auto box = missingMark (run->font);
            for (const auto& glyph : run->glyphs)
            {
                juce::Path outline;
                run->font.getTypefacePtr()->getOutlineForGlyph (glyph.glyphCode, outline);
                EXPECT_NE (outline.toString(), box) << "line " << l << ", glyph " << glyph.glyphCode;
                ++glyphs;
            }
        }
    EXPECT_GT (glyphs, names.length() / 2);

    if (const auto* folder = std::getenv ("LUMERAND_SCRIPT_TEXT_OUT"))
    {
        juce::Image image (juce::Image::ARGB, 340, (int) layout.getHeight() + 20, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        layout.draw (g, image.getBounds().toFloat().reduced (10.0f));
        juce::File file = juce::File (folder).getChildFile ("tooltip.png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
}

TEST_F (ScriptText, AFallbackGlyphIsInkedWhereTheBoxWouldBe)
{
    // Through the renderer, not only the outlines: three kanji do not paint as three boxes.
    const auto font = art::cut ("Archivo-LRTrack.ttf", 24.0f);
    const auto paint = [&font] (const juce::String& text)
    {
        juce::Image image (juce::Image::ARGB, 120, 40, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText (text, image.getBounds(), juce::Justification::centredLeft, false);
        return image;
    };
    const auto ink = [] (const juce::Image& image)
    {
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                n += image.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;
        return n;
    };
    const auto kanji = paint (juce::String::fromUTF8 ("合唱団"));
    const auto boxes = paint (juce::String::fromUTF8 ("\uE000\uE000\uE000"));
    EXPECT_GT (ink (kanji), 0);
    int differing = 0;
    for (int y = 0; y < kanji.getHeight(); ++y)
        for (int x = 0; x < kanji.getWidth(); ++x)
            differing += kanji.getPixelAt (x, y) != boxes.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 100);
}

TEST_F (ScriptText, ACutKeepsWholeCharactersInEveryScript)
{
    for (const auto& drawn : drawnFaces())
        for (const auto& script : kScripts)
        {
            const auto text = drawn.capitals ? art::capitals (script.name()) : script.name();
            SCOPED_TRACE (juce::String (drawn.where) + ", " + script.what + ": " + text);
            std::vector<juce::String> heads { juce::String() };
            for (const auto* c : script.characters)
                heads.push_back (heads.back() + (drawn.capitals ? art::capitals (juce::String::fromUTF8 (c)) : juce::String::fromUTF8 (c)));

            // Widths as drawn: joined Arabic letters are narrower than the same letters apart.
            const float whole = art::drawnWidth (drawn.font, text);
            for (float width = drawn.font.getStringWidthFloat (ellipsis); width < whole; width += 1.5f)
            {
                const auto cut = art::fitted (text, drawn.font, width);
                ASSERT_TRUE (cut.endsWith (ellipsis)) << cut;
                EXPECT_LE (art::drawnWidth (drawn.font, cut), width);
                const auto head = cut.dropLastCharacters (1);
                bool whole_characters = false;
                for (const auto& h : heads)
                    whole_characters = whole_characters || h.trimEnd() == head;
                EXPECT_TRUE (whole_characters) << "cut at " << width << ": " << cut;
            }
            EXPECT_EQ (art::fitted (text, drawn.font, whole), text);
            // A tag after a cut name stays whole, and the name before it is cut as above.
            const auto tagged = art::fitted (text, " #2", drawn.font, drawn.font.getStringWidthFloat (" #2") + whole / 2.0f);
            // (After a right-to-left name the tag stands isolated, which draws nothing.)
            const auto isolates = juce::String::charToString (0x2066) + juce::String::charToString (0x2069);
            EXPECT_TRUE (tagged.removeCharacters (isolates).endsWith (ellipsis + " #2")) << tagged;
        }
}

TEST_F (ScriptText, TextTheInterfaceFaceHasIsItsOwnDrawing)
{
    // The fallback must not touch what the interface face draws alone: the same glyphs, the same
    // places, the same width as the face without fallback.
    const auto font = art::cut ("Archivo-LRTrack.ttf", 15.0f);
    auto& face = fallbackOf (font);
    for (const auto* text : { "Lead Vocal Double Tracked Left 2", "Chœur d’enfants — prise A", "Kick In ×2 · 48°" })
    {
        const auto s = juce::String::fromUTF8 (text);
        juce::Array<int> glyphs, ownGlyphs;
        juce::Array<float> offsets, ownOffsets;
        face.getGlyphPositions (s, glyphs, offsets);
        face.primaryFace()->getGlyphPositions (s, ownGlyphs, ownOffsets);
        EXPECT_EQ (glyphs, ownGlyphs) << text;
        EXPECT_EQ (offsets, ownOffsets) << text;
        EXPECT_EQ (face.getStringWidth (s), face.primaryFace()->getStringWidth (s)) << text;
    }
}
