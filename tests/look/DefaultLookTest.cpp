#include "ui/art/ArchivoDefault.h"
#include "ui/look/BrandFont.h"
#include "ui/look/FallbackTypeface.h"

#include <gtest/gtest.h>

using lumerand::ui::art::ArchivoDefault;

// One process-wide look: install, reinstall, shut down and install again, in order.
TEST (DefaultLook, InstallsOnceAndResolvesTheBrandFontToTheEmbeddedValueFace)
{
    ASSERT_EQ (ArchivoDefault::singletonHolder.load(), nullptr);
    EXPECT_NE (tessel8::brandFont (13.0f, false).getTypefacePtr()->getName(), "Archivo LRValue");

    lumerand::ui::art::installDefaultLook();
    auto* first = ArchivoDefault::singletonHolder.load();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), first);

    const auto regular = tessel8::brandFont (13.0f, false);
    const auto bold = tessel8::brandFont (13.0f, true);
    EXPECT_EQ (regular.getTypefacePtr()->getName(), "Archivo LRValue");
    EXPECT_EQ (bold.getTypefacePtr()->getName(), "Archivo LRValue");
    // One interface face for both (the framework draws no synthetic bold); bold text falls back
    // to bold faces.
    const auto* regularFace = dynamic_cast<lumerand::ui::FallbackTypeface*> (regular.getTypefacePtr().get());
    const auto* boldFace = dynamic_cast<lumerand::ui::FallbackTypeface*> (bold.getTypefacePtr().get());
    ASSERT_TRUE (regularFace != nullptr && boldFace != nullptr);
    EXPECT_EQ (regularFace->primaryFace(), boldFace->primaryFace());
    EXPECT_GE (boldFace->fallbackWeight(), lumerand::ui::FaceFacts::kBoldWeightClass);
    EXPECT_EQ (regular.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_EQ (regular.getTypefaceStyle(), "Regular");
    EXPECT_EQ (bold.getTypefaceStyle(), "Bold");
    EXPECT_FLOAT_EQ (regular.getHeight(), 13.0f);
    EXPECT_FLOAT_EQ (bold.getHeight(), 13.0f);

    // A second editor leaves the first look in place.
    lumerand::ui::art::installDefaultLook();
    EXPECT_EQ (ArchivoDefault::singletonHolder.load(), first);
    EXPECT_EQ (tessel8::brandFont (11.0f, false).getTypefacePtr()->getName(), "Archivo LRValue");

    // Shutdown deletes it: the framework's built-in look comes back and the holder is cleared.
    delete first;
    EXPECT_EQ (ArchivoDefault::singletonHolder.load(), nullptr);
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), static_cast<juce::LookAndFeel*> (first));
    EXPECT_EQ (dynamic_cast<ArchivoDefault*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);

    lumerand::ui::art::installDefaultLook();
    EXPECT_NE (ArchivoDefault::singletonHolder.load(), nullptr);
    EXPECT_EQ (tessel8::brandFont (13.0f, false).getTypefacePtr()->getName(), "Archivo LRValue");
}
