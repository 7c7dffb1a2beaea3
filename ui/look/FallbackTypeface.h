#pragma once

#include "ui/look/SystemFaces.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace lumerand::ui
{
/** An interface face that draws every character it lacks with a system face that has it.
    A text is split into runs by the face that draws them: the interface face first, then, for
    each character it has no glyph for, the face FallbackFaces finds for it at the installed
    weight nearest the interface face's (or bold, for text that asks for bold), scaled so that both
    faces' ems are the same size on one baseline. The joiners and selectors that only steer other
    characters are not drawn and take no room; a character no installed face has keeps the
    interface face's missing-glyph mark. A text the interface face draws whole goes to it
    untouched, so its measures and glyphs are exactly the interface face's own.

    Glyph numbers carry the face that draws them in their top bits: the interface face's own
    numbers are left as they are, so a cached glyph of it is the same either way. */
class FallbackTypeface : public juce::Typeface
{
public:
    /** The face of a font file image, with fallback; null when the image is not a usable face. */
    static juce::Typeface::Ptr fromData (const void* data, size_t size);
    /** `face` for a text that asks for bold: the same interface face (the framework draws no
        synthetic bold, so its own letters stay as they are) with bold fallback faces, or
        heavier ones where the face itself is heavier than bold. `face` itself when it has no
        fallback. */
    static juce::Typeface::Ptr forBoldText (const juce::Typeface::Ptr& face);

    float getAscent() const override;
    float getDescent() const override;
    float getHeightToPointsFactor() const override;
    float getStringWidth (const juce::String& text) override;
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight) override;
    bool isHinted() const override;

    /** True when `c` is drawn by a face that has it, or is one of the characters never drawn. */
    bool draws (juce::juce_wchar c);
    /** The interface face this one falls back from. */
    const juce::Typeface::Ptr& primaryFace() const noexcept { return primary; }
    /** The OS/2 weight class the fallback faces are matched to. */
    int fallbackWeight() const noexcept { return weightClass; }

private:
    FallbackTypeface (juce::Typeface::Ptr primary, FaceFacts facts, int weightClass);

    /** Which face draws `c`: kOwn, kUnseen, or a FallbackFaces face number. */
    int drawerOf (juce::juce_wchar c);
    bool ownsAll (const juce::String& text) const noexcept;
    bool ownsAllFrom (juce::CharPointer_UTF8 p) const noexcept;
    bool owns (juce::juce_wchar c) const noexcept;
    void appendRun (int drawer, const juce::String& run, float& x, juce::Array<int>& glyphs, juce::Array<float>& xOffsets);

    juce::Typeface::Ptr primary;
    FaceFacts facts;
    int weightClass;
    /** The ASCII characters the interface face draws, for the common case without a search. */
    std::array<bool, 128> ownsAscii {};
    bool ownsEveryAscii = false;
};
} // namespace lumerand::ui
