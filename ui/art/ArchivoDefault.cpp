#include "ui/art/ArchivoDefault.h"

#include "ui/art/Resources.h"
#include "ui/look/FallbackFaces.h"
#include "ui/look/FallbackTypeface.h"

namespace lumerand::ui::art
{
namespace
{
constexpr const char* kDefaultFaceFile = "Archivo-LRValue.ttf";
}

std::atomic<ArchivoDefault*> ArchivoDefault::singletonHolder { nullptr };

ArchivoDefault::~ArchivoDefault()
{
    // Components must not keep a dangling default look once this one is gone.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    auto* self = this;
    singletonHolder.compare_exchange_strong (self, nullptr);
}

juce::Typeface::Ptr ArchivoDefault::getTypefaceForFont (const juce::Font& font)
{
    if (face == nullptr)
        return juce::LookAndFeel_V4::getTypefaceForFont (font);
    return font.isBold() ? boldFace : face;
}

void ArchivoDefault::setFace (juce::Typeface::Ptr newFace)
{
    face = newFace;
    boldFace = FallbackTypeface::forBoldText (newFace);
    setDefaultSansSerifTypeface (std::move (newFace));
}

void installDefaultLook()
{
    if (ArchivoDefault::singletonHolder.load() != nullptr)
        return;

    // Shutdown deletes objects newest first; the desktop must outlive this look, whose
    // destructor hands the default look back through it.
    juce::Desktop::getInstance();
    auto* look = new ArchivoDefault();
    int size = 0;
    if (const char* data = resourceFor (kDefaultFaceFile, size); data != nullptr && size > 0)
        if (auto face = FallbackTypeface::fromData (data, (size_t) size))
            look->setFace (face);

    juce::LookAndFeel::setDefaultLookAndFeel (look);
    ArchivoDefault::singletonHolder.exchange (look);
    // The value face draws most of the text, regular and bold.
    for (const auto& face : { look->face, look->boldFace })
        if (const auto* fallback = dynamic_cast<const FallbackTypeface*> (face.get()))
            FallbackFaces::shared().warmUp (fallback->fallbackWeight());
}
} // namespace lumerand::ui::art
