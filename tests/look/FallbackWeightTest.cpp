// Letters the interface faces lack are drawn by installed faces at the weight of the text around
// them: Cyrillic and Greek in a caption were drawn by the regular face beside semi-bold Latin
// ("ХОР ВЕДУЩИЙ 1", where only the "1" looked bold). Needs the fallback font packages
// tools/setup.sh installs (two weights of one sans-serif family).

#include "ui/art/ArchivoDefault.h"
#include "ui/art/Lettering.h"
#include "ui/look/BrandFont.h"
#include "ui/look/FallbackFaces.h"
#include "ui/look/FallbackTypeface.h"
#include "tests/support/WaitUntil.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

using namespace lumerand::ui;

namespace
{
constexpr juce::juce_wchar kZhe = 0x0416; // Cyrillic capital Ж

FallbackTypeface& fallbackOf (const juce::Font& font)
{
    auto* face = dynamic_cast<FallbackTypeface*> (font.getTypefacePtr().get());
    if (face == nullptr)
        throw std::runtime_error ("the interface face has no fallback");
    return *face;
}

/** Waits until the resolver has a face for every character of `text` in `font`. */
bool facesKnown (const juce::Font& font, const juce::String& text)
{
    return lumerand::test::waitUntil ([&] {
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            if (! fallbackOf (font).draws (p.getAndAdvance()))
                return false;
        return true;
    });
}

/** The OS/2 weight classes of the installed upright, normal-width faces of `family` that have
    `c`, as the system's font list gives them. */
std::set<int> installedWeights (const juce::String& family, juce::juce_wchar c)
{
    std::set<int> weights;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar (wanted, (FcChar32) c);
    FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> (family.toRawUTF8()));
    FcPatternAddCharSet (pattern, FC_CHARSET, wanted);
    FcPatternAddInteger (pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddInteger (pattern, FC_WIDTH, FC_WIDTH_NORMAL);
    FcPatternAddBool (pattern, FC_OUTLINE, FcTrue);
    FcObjectSet* objects = FcObjectSetBuild (FC_WEIGHT, nullptr);
    if (FcFontSet* fonts = FcFontList (nullptr, pattern, objects))
    {
        for (int i = 0; i < fonts->nfont; ++i)
            if (double weight = 0.0; FcPatternGetDouble (fonts->fonts[i], FC_WEIGHT, 0, &weight) == FcResultMatch)
                weights.insert ((int) std::lround (FcWeightToOpenTypeDouble (weight)));
        FcFontSetDestroy (fonts);
    }
    FcObjectSetDestroy (objects);
    FcCharSetDestroy (wanted);
    FcPatternDestroy (pattern);
    return weights;
}

/** The installed weight nearest `wanted`, the heavier of two as near. */
int nearest (const std::set<int>& weights, int wanted)
{
    return *std::min_element (weights.begin(), weights.end(), [wanted] (int a, int b) {
        return std::pair (std::abs (a - wanted), a < wanted) < std::pair (std::abs (b - wanted), b < wanted);
    });
}

/** The width of a letter's stems in pixels: over the rows of the middle of its ink, the median
    of the ink summed along each run of inked pixels (a run across an upright stem holds the
    stem's width of ink, however its edges fall on the pixels). */
float stemWidth (const juce::Image& image, juce::Rectangle<int> box)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    box = box.getIntersection (image.getBounds());
    std::vector<float> runs;
    for (int y = box.getY() + box.getHeight() * 3 / 10; y < box.getY() + box.getHeight() * 7 / 10; ++y)
    {
        float ink = 0.0f;
        for (int x = box.getX(); x <= box.getRight(); ++x)
        {
            const float a = x < box.getRight() ? data.getPixelColour (x, y).getFloatAlpha() : 0.0f;
            if (a > 0.02f)
                ink += a;
            else if (ink > 0.0f)
                runs.push_back (std::exchange (ink, 0.0f));
        }
    }
    if (runs.empty())
        return 0.0f;
    std::nth_element (runs.begin(), runs.begin() + (ptrdiff_t) runs.size() / 2, runs.end());
    return runs[runs.size() / 2];
}

float median (std::vector<float> values)
{
    std::nth_element (values.begin(), values.begin() + (ptrdiff_t) values.size() / 2, values.end());
    return values[values.size() / 2];
}

struct DrawnLine
{
    juce::Image image;
    std::vector<float> stems; ///< each character's stem width; spaces left out
};

/** `text` drawn white in `font` through the framework's glyph drawing, and its letters' stems. */
DrawnLine drawLine (const juce::String& text, const juce::Font& font)
{
    juce::GlyphArrangement line;
    line.addLineOfText (font, text, 4.0f, font.getHeight() * 1.2f);
    const auto bounds = line.getBoundingBox (0, -1, true);
    DrawnLine drawn { juce::Image (juce::Image::ARGB, (int) bounds.getRight() + 8, (int) bounds.getBottom() + 8, true,
                                   juce::SoftwareImageType()),
                      {} };
    {
        juce::Graphics g (drawn.image);
        g.setColour (juce::Colours::white);
        line.draw (g);
    }
    for (int i = 0; i < line.getNumGlyphs(); ++i)
        if (! line.getGlyph (i).isWhitespace())
        {
            juce::Path outline;
            line.getGlyph (i).createPath (outline);
            drawn.stems.push_back (stemWidth (drawn.image, outline.getBounds().getSmallestIntegerContainer().expanded (1)));
        }
    return drawn;
}

class FallbackWeight : public ::testing::Test
{
protected:
    void SetUp() override { art::installDefaultLook(); }
};
} // namespace

TEST_F (FallbackWeight, CyrillicComesFromTheInstalledWeightNearestTheInterfaceFace)
{
    struct Row
    {
        const char* file;
        int weightClass; ///< the embedded face's own
    };
    const Row rows[] = { { "Archivo-LRUnit.ttf", 480 },    { "Archivo-LRRead.ttf", 520 },  { "Archivo-LRCaption.ttf", 540 },
                         { "Archivo-LRValue.ttf", 560 },   { "Archivo-LRTrack.ttf", 560 }, { "Archivo-LRTitle.ttf", 600 },
                         { "Archivo-LRLegend.ttf", 620 },  { "Archivo-LRName.ttf", 660 },  { "Archivo-Chrome.ttf", 680 } };
    std::set<int> chosen;
    for (const auto& row : rows)
        for (const bool boldText : { false, true })
        {
            SCOPED_TRACE (juce::String (row.file) + (boldText ? ", bold text" : ""));
            const auto plain = art::cut (row.file, 14.0f);
            auto& face = fallbackOf (plain);
            ASSERT_EQ (face.fallbackWeight(), row.weightClass) << "a face falls back at its own weight";
            const auto drawnFace = boldText ? FallbackTypeface::forBoldText (&face) : juce::Typeface::Ptr (&face);
            const auto font = juce::Font (drawnFace).withHeight (14.0f);
            ASSERT_TRUE (facesKnown (font, juce::String::charToString (kZhe)));

            const auto fallback = FallbackFaces::shared().face (
                FallbackFaces::shared().faceFor (kZhe, fallbackOf (font).fallbackWeight()));
            ASSERT_NE (fallback.typeface, nullptr) << "Ж is not drawn by a fallback face";

            const auto weights = installedWeights (fallback.typeface->getName(), kZhe);
            ASSERT_GE (weights.size(), 2u) << fallback.typeface->getName() << " needs a regular and a bold face";
            const int wanted = boldText ? std::max (row.weightClass, FaceFacts::kBoldWeightClass) : row.weightClass;
            EXPECT_EQ (fallback.weightClass, nearest (weights, wanted)) << "installed: " << weights.size() << " weights";
            chosen.insert (fallback.weightClass);
        }
    EXPECT_GE (chosen.size(), 2u) << "the faces span the installed weights";
}

TEST_F (FallbackWeight, FallbackLettersInACaptionAreNoLighterThanTheLatinBesideThem)
{
    // Drawn at four times the size the caption is, so a stem is several pixels wide: the bold
    // tooltip head and alert title and the regular stage caption, all in the value face.
    constexpr float kScale = 4.0f;
    struct Place
    {
        const char* what;
        juce::Font font;
    };
    const Place places[] = { { "tooltip head", tessel8::brandFont (13.0f * kScale, true) },
                             { "alert title", tessel8::brandFont (18.0f * kScale, true) },
                             { "stage caption", tessel8::brandFont (12.0f * kScale, false).withExtraKerningFactor (0.06f) } };
    const juce::String latin ("HOP BEDI 1");
    for (const auto& place : places)
    {
        const auto latinStem = median (drawLine (latin, place.font).stems);
        ASSERT_GT (latinStem, 2.0f) << place.what;
        for (const auto& [script, name] : { std::pair ("cyrillic", "ХОР ВЕДУЩИЙ"), std::pair ("greek", "ΧΟΡΩΔΙΑ") })
        {
            const auto text = juce::String::fromUTF8 (name);
            SCOPED_TRACE (juce::String (place.what) + ": " + text);
            ASSERT_TRUE (facesKnown (place.font, text));
            const auto drawn = drawLine (text, place.font);
            // Allowing for the faces' different shapes (a median over a name's letters).
            EXPECT_GE (median (drawn.stems), 0.95f * latinStem);

            if (const auto* folder = std::getenv ("LUMERAND_FALLBACK_WEIGHT_OUT"))
            {
                const auto shown = drawLine (text + " 1  " + latin, place.font.withHeight (place.font.getHeight() / 2.0f));
                juce::Image picture (juce::Image::RGB, shown.image.getWidth(), shown.image.getHeight(), true);
                {
                    juce::Graphics g (picture);
                    g.fillAll (juce::Colour (0xFF14121C));
                    g.drawImageAt (shown.image, 0, 0);
                }
                auto file = juce::File (folder).getChildFile (juce::String (place.what).replaceCharacter (' ', '-') + "-" + script + ".png");
                file.deleteFile();
                juce::FileOutputStream out (file);
                juce::PNGImageFormat().writeImageToStream (picture, out);
            }
        }
    }
}
