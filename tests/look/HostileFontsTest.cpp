// A user's fonts folder made hostile: a damaged face that fontconfig ranks first for sans-serif
// (its map claims Greek and Hebrew, no glyph of it loads), a named pipe called x.ttf and two
// links back to the folder. Fontconfig's own scan would wait on the pipe and walk the links for
// good, and the damaged face once sent the text drawing round through the default typeface
// until the stack ran out. Names in Greek and Hebrew are drawn from faces that have their letters.

#include "tests/support/HostileFonts.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"
#include "ui/art/ArchivoDefault.h"
#include "ui/art/Lettering.h"
#include "ui/look/FallbackTypeface.h"
#include "ui/look/SystemFaces.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

using namespace lumerand::ui;

namespace
{
class HostileFonts : public lumerand::test::TempHomeTest
{
protected:
    void SetUp() override
    {
        TempHomeTest::SetUp();
        fonts = home() + "/.fonts";
        ASSERT_TRUE (lumerand::test::makeHostileFontsFolder (home(), home() + "/.config"));
    }

    std::string fonts;
};
} // namespace

TEST_F (HostileFonts, NamesInGreekAndHebrewAreDrawnFromFacesThatHaveTheirLetters)
{
    // The damaged face comes first, so the drawing below passes it over rather than never meeting
    // it; the pipe and the paths through the links are never offered.
    SystemFaces system;
    const auto files = system.filesFor (0x03A7, FaceFacts::kRegularWeightClass);
    ASSERT_FALSE (files.empty());
    EXPECT_EQ (files.front(), fonts + "/hostile.ttf");
    for (const auto& file : files)
        EXPECT_TRUE (file.rfind (fonts + "/a/", 0) != 0 && file.rfind (fonts + "/b/", 0) != 0 && file != fonts + "/x.ttf") << file;

    art::installDefaultLook();
    const auto font = art::cut ("Archivo-LRTrack.ttf", 15.0f);
    auto* face = dynamic_cast<FallbackTypeface*> (font.getTypefacePtr().get());
    ASSERT_NE (face, nullptr);
    juce::Path box;
    face->primaryFace()->getOutlineForGlyph (0xE000, box);

    for (const auto* name : { "Χορωδία", "שלום עולם" })
    {
        const auto text = juce::String::fromUTF8 (name);
        SCOPED_TRACE (name);
        // The faces are found on a thread of their own, and a caller stops waiting for them after
        // a bound: wait here until every letter has its face.
        ASSERT_TRUE (lumerand::test::waitUntil ([&] {
            for (auto p = text.getCharPointer(); ! p.isEmpty();)
                if (! face->draws (p.getAndAdvance()))
                    return false;
            return true;
        }));
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        font.getGlyphPositions (text, glyphs, offsets);
        ASSERT_EQ (glyphs.size(), text.length());
        auto p = text.getCharPointer();
        for (const int glyph : glyphs)
        {
            const auto c = p.getAndAdvance();
            if (c == ' ')
                continue;
            juce::Path outline;
            face->getOutlineForGlyph (glyph, outline);
            EXPECT_FALSE (outline.isEmpty()) << "no ink for U+" << juce::String::toHexString ((int) c);
            EXPECT_NE (outline.toString(), box.toString()) << "the box for U+" << juce::String::toHexString ((int) c);
        }
        EXPECT_GT (offsets.getLast(), 0.0f);
    }
}
