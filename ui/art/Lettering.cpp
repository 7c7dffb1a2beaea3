#include "ui/art/Lettering.h"

#include "text/Capitals.h"
#include "text/Clusters.h"
#include "ui/art/Cache.h"
#include "ui/art/Resources.h"
#include "ui/art/ImageOps.h"
#include "ui/art/VisualText.h"
#include "ui/look/FallbackFaces.h"
#include "ui/look/FallbackTypeface.h"
#include "ui/look/FontMaker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace lumerand::ui::art
{
namespace
{
/** The glow reaches this far outside the text area, as a share of the font height... */
constexpr float kGlowMarginPerHeight = 0.35f;
/** ...but never less than this many logical pixels. */
constexpr float kMinGlowMargin = 4.0f;
/** Blur radius as a share of the font height, in physical pixels. */
constexpr float kBlurPerHeight = 0.16f;
/** Two box passes make the glow soft without a visible box edge. */
constexpr int kBlurIterations = 2;

/** The lock-up is laid out in a 190-unit design height: the mark in a 120.73 x 190 box at the
    left, the wordmark from (164.73, 45) at unit scale. */
constexpr float kLockupHeight = 190.0f;
constexpr float kMarkWidth = 120.73f;
constexpr float kWordmarkX = 164.73f;
constexpr float kWordmarkY = 45.0f;
constexpr const char* kMarkFile = "ostrel-mark-320.png";
constexpr const char* kWordmarkFile = "ostrel-wordmark-ondark.svg";

/** Each pixel's channels become the truncated mean of the line's pixels within `radius`;
    the window is cut short at the line's ends. `stride` steps along the line. */
void blurLine (juce::uint8* first, int count, int stride, int radius, std::vector<int>& line)
{
    line.resize ((size_t) count * 4);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 4; ++c)
            line[(size_t) i * 4 + (size_t) c] = first[(ptrdiff_t) i * stride + c];

    int sum[4] = { 0, 0, 0, 0 };
    int lo = 0, hi = -1; // the window currently summed, inclusive
    for (int i = 0; i < count; ++i)
    {
        const int wantLo = std::max (0, i - radius), wantHi = std::min (count - 1, i + radius);
        while (hi < wantHi)
        {
            ++hi;
            for (int c = 0; c < 4; ++c)
                sum[c] += line[(size_t) hi * 4 + (size_t) c];
        }
        while (lo < wantLo)
        {
            for (int c = 0; c < 4; ++c)
                sum[c] -= line[(size_t) lo * 4 + (size_t) c];
            ++lo;
        }
        const int n = hi - lo + 1;
        for (int c = 0; c < 4; ++c)
            first[(ptrdiff_t) i * stride + c] = (juce::uint8) (sum[c] / n);
    }
}

void boxBlur (juce::Image& image, int radius)
{
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    std::vector<int> line;
    for (int pass = 0; pass < kBlurIterations; ++pass)
    {
        for (int y = 0; y < data.height; ++y)
            blurLine (data.getLinePointer (y), data.width, data.pixelStride, radius, line);
        for (int x = 0; x < data.width; ++x)
            blurLine (data.getPixelPointer (x, 0), data.height, data.lineStride, radius, line);
    }
}

juce::String litTextKey (const juce::String& text, const juce::Font& font, juce::Colour colour, float scale,
                         juce::Rectangle<float> area, juce::Justification justification, float glow)
{
    // The style belongs in the key: faces of one family differ only in it, and bold and
    // regular must never share an image.
    return text + "|" + font.getTypefaceName() + "|" + font.getTypefaceStyle() + "|"
           + juce::String (font.getHeight(), 2) + "|" + juce::String::toHexString ((int) colour.getARGB()) + "|"
           + juce::String (scale, 2) + "|" + juce::String (area.getWidth(), 1) + "x"
           + juce::String (area.getHeight(), 1) + "|" + juce::String (justification.getFlags()) + "|"
           + juce::String (glow, 2);
}

juce::Image renderLitText (const juce::String& text, const juce::Font& font, juce::Colour colour, float scale,
                           float margin, juce::Rectangle<float> area, juce::Justification justification, float glow)
{
    const auto pixels = [scale] (float logical) { return std::max (1, juce::roundToInt (std::max (0.0f, logical) * scale)); };
    const int width = pixels (area.getWidth() + 2.0f * margin);
    const int height = pixels (area.getHeight() + 2.0f * margin);

    juce::Image textImage (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    {
        juce::Graphics g (textImage);
        g.addTransform (juce::AffineTransform::translation (margin, margin).scaled (scale));
        g.setColour (colour);
        g.setFont (font);
        g.drawText (visual (text), juce::Rectangle<float> (area.getWidth(), area.getHeight()), justification, false);
    }
    if (! (glow > 0.0f))
        return textImage;

    juce::Image result (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    auto halo = textImage.createCopy();
    boxBlur (halo, std::max (1, juce::roundToInt (font.getHeight() * kBlurPerHeight * scale)));
    juce::Graphics g (result);
    g.setOpacity (std::min (1.0f, glow));
    g.drawImageTransformed (halo, juce::AffineTransform());
    g.setOpacity (1.0f);
    g.drawImageTransformed (textImage, juce::AffineTransform());
    return result;
}
} // namespace

juce::String capitals (const juce::String& text)
{
    const auto raised = text::upperCase (text.toRawUTF8());
    return juce::String::fromUTF8 (raised.data(), static_cast<int> (raised.size()));
}

juce::String fitted (const juce::String& text, const juce::Font& font, float width)
{
    // Measured as drawn, but cut in the order the name is read: the ellipsis and a kept number
    // then stand at the end of the name whichever way its line reads.
    if (drawnWidth (font, text) <= width)
        return text;
    // Every face the program draws with carries the ellipsis.
    const auto ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);
    if (font.getStringWidthFloat (ellipsis) > width)
        return {};
    // The longest head of whole characters (a letter with its marks, a whole emoji sequence)
    // that fits with the ellipsis: widths grow with the length, so a binary search over the
    // character boundaries finds it in a few measurements. In ASCII every character is one.
    const auto* raw = text.toRawUTF8();
    const bool ascii = std::all_of (raw, raw + std::strlen (raw), [] (char b) { return static_cast<unsigned char> (b) < 0x80; });
    std::u32string codePoints;
    if (! ascii)
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            codePoints.push_back (static_cast<char32_t> (p.getAndAdvance()));
    const auto bounds = ascii ? std::vector<size_t>() : text::clusterStarts (std::u32string_view (codePoints));
    const auto head = [&] (size_t n) { return text.substring (0, (int) (ascii ? n : bounds[n])).trimEnd(); };
    size_t lo = 0, hi = ascii ? (size_t) text.length() : bounds.size() - 1;
    while (lo < hi)
    {
        const size_t mid = (lo + hi + 1) / 2;
        if (drawnWidth (font, head (mid) + ellipsis) <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    return head (lo) + ellipsis;
}

juce::String fitted (const juce::String& text, const juce::String& kept, const juce::Font& font, float width)
{
    if (kept.isEmpty())
        return fitted (text, font, width);
    return tagged (fitted (text, font, std::max (0.0f, width - drawnWidth (font, kept))), kept);
}

juce::Font cut (const char* fontFile, float height)
{
    auto& faces = Cache::get().faces;
    auto& face = faces[juce::String (fontFile)];
    if (face == nullptr)
    {
        int size = 0;
        if (const char* data = resourceFor (juce::String (fontFile), size); data != nullptr && size > 0)
            face = FallbackTypeface::fromData (data, (size_t) size);
    }
    // A null face gives the default typeface; the entry stays null so the file is tried again.
    return makeFont (face, height);
}

void drawLitText (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                  juce::Rectangle<float> area, juce::Justification justification, float glow)
{
    if (text.isEmpty() || ! (area.getWidth() > 0.0f) || ! (area.getHeight() > 0.0f))
        return;

    const float scale = std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const float margin = std::max (kGlowMarginPerHeight * font.getHeight(), kMinGlowMargin);
    const auto key = litTextKey (text, font, colour, scale, area, justification, glow);

    auto& images = Cache::get().litText;
    // Text drawn while a script's face was still being looked up lacks those letters.
    static std::uint32_t answersSeen = 0;
    if (const auto answers = FallbackFaces::lateAnswers(); answers != answersSeen)
    {
        images.clear();
        answersSeen = answers;
    }
    auto found = images.find (key);
    if (found == images.end())
    {
        if (images.size() >= Cache::kMaxLitText)
            images.clear();
        found = images.emplace (key, renderLitText (text, font, colour, scale, margin, area, justification, glow)).first;
    }

    // Placed on whole pixels of the density it was rendered at: at a fractional offset the
    // renderer would resample the whole image on every paint (and soften the letters).
    const auto whole = [scale] (float logical) { return std::round (logical * scale) / scale; };
    g.drawImageTransformed (found->second, juce::AffineTransform::scale (1.0f / scale)
                                               .translated (whole (area.getX() - margin), whole (area.getY() - margin)));
}

void drawLockup (juce::Graphics& g, juce::Rectangle<float> area)
{
    auto& cache = Cache::get();
    if (! cache.lockupLoaded)
    {
        cache.lockupLoaded = true;
        cache.mark = png (kMarkFile);
        int size = 0;
        if (const char* svg = resourceFor (kWordmarkFile, size); svg != nullptr && size > 0)
            if (auto xml = juce::parseXML (juce::String::fromUTF8 (svg, size)))
                cache.wordmark = juce::Drawable::createFromSVG (*xml);
    }

    const float s = area.getHeight() / kLockupHeight;
    if (! (s > 0.0f))
        return;

    if (cache.mark.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImageTransformed (cache.mark,
                                juce::AffineTransform::scale (kMarkWidth * s / (float) cache.mark.getWidth(),
                                                              kLockupHeight * s / (float) cache.mark.getHeight())
                                    .translated (area.getX(), area.getY()));
    }
    if (cache.wordmark != nullptr)
        cache.wordmark->draw (g, 1.0f, juce::AffineTransform::scale (s).translated (area.getX() + kWordmarkX * s,
                                                                                     area.getY() + kWordmarkY * s));
}
} // namespace lumerand::ui::art
