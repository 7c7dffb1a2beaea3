#include "ui/look/FallbackTypeface.h"

#include "ui/look/FaceTypeface.h"
#include "ui/look/FallbackFaces.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace lumerand::ui
{
namespace
{
/** Glyph numbers: a code point in the low bits, the drawing face above them (0 for the
    interface face itself, n + 1 for fallback face n, kUnseenTag for a character never drawn). */
constexpr int kCodeBits = 21;
constexpr int kCodeMask = (1 << kCodeBits) - 1;
constexpr int kUnseenTag = 1023;
constexpr int kOwn = -1, kUnseen = -2;
/** The top bit of each byte of a word: set only by bytes of characters beyond ASCII. */
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
int tagOf (int glyph) noexcept { return (int) ((unsigned) glyph >> kCodeBits); }

// clang-format off
/** Code points that only steer their neighbours and have no picture of their own: soft hyphen,
    grapheme joiner, Mongolian selectors, zero-width spaces and joiners, direction marks and
    embeddings, invisible operators, variation selectors, the byte order mark, tags and the
    supplementary selectors. And the skin tones: an outline face draws one as a grey square
    beside the hand it should colour, which reads as a missing glyph, so the hand goes alone. */
constexpr std::array<std::pair<juce::juce_wchar, juce::juce_wchar>, 10> kInvisible { {
    { 0x00AD, 0x00AD }, { 0x034F, 0x034F }, { 0x180B, 0x180F }, { 0x200B, 0x200F }, { 0x202A, 0x202E },
    { 0x2060, 0x206F }, { 0xFE00, 0xFE0F }, { 0xFEFF, 0xFEFF }, { 0x1F3FB, 0x1F3FF }, { 0xE0000, 0xE0FFF },
} };
// clang-format on

bool isInvisible (juce::juce_wchar c) noexcept
{
    for (const auto& [first, last] : kInvisible)
        if (c >= first && c <= last)
            return true;
    return false;
}

/** How deep the calling thread is in this class's text work. A face this class asks is never
    meant to come back to it, but a face that falls back to the default typeface (this class)
    would start the same search again, and pick the same face: the way back in is answered with
    nothing, so no chain goes deeper than one step. */
thread_local int depth = 0;

struct Entered
{
    Entered() noexcept { ++depth; }
    ~Entered() { --depth; }
    Entered (const Entered&) = delete;
    Entered& operator= (const Entered&) = delete;
    static bool again() noexcept { return depth > 0; }
};
} // namespace

juce::Typeface::Ptr FallbackTypeface::fromData (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return nullptr;
    auto bytes = std::make_shared<const std::string> (static_cast<const char*> (data), size);
    juce::Typeface::Ptr own = FaceTypeface::open (bytes);
    if (own == nullptr)
        return nullptr;
    auto read = readFaceFacts (bytes->data(), bytes->size());
    if (! read.usable)
        return own;
    const int weight = read.weightClass;
    return new FallbackTypeface (own, std::move (read), weight);
}

juce::Typeface::Ptr FallbackTypeface::forBoldText (const juce::Typeface::Ptr& face)
{
    const auto* plain = dynamic_cast<const FallbackTypeface*> (face.get());
    if (plain == nullptr)
        return face;
    return new FallbackTypeface (plain->primary, plain->facts, std::max (plain->weightClass, FaceFacts::kBoldWeightClass));
}

FallbackTypeface::FallbackTypeface (juce::Typeface::Ptr own, FaceFacts read, int weight)
    : juce::Typeface (own->getName(), own->getStyle()), primary (std::move (own)), facts (std::move (read)),
      weightClass (weight)
{
    // Control characters go to the interface face as they always did.
    constexpr char32_t kDelete = 0x7F;
    for (char32_t c = 0; c < ownsAscii.size(); ++c)
        ownsAscii[c] = c < ' ' || c == kDelete || facts.covers (c);
    ownsEveryAscii = std::all_of (ownsAscii.begin(), ownsAscii.end(), [] (bool owned) { return owned; });
}

float FallbackTypeface::getAscent() const { return primary->getAscent(); }
float FallbackTypeface::getDescent() const { return primary->getDescent(); }
float FallbackTypeface::getHeightToPointsFactor() const { return primary->getHeightToPointsFactor(); }
bool FallbackTypeface::isHinted() const { return primary->isHinted(); }

bool FallbackTypeface::owns (juce::juce_wchar c) const noexcept
{
    if ((unsigned) c < ownsAscii.size())
        return ownsAscii[(size_t) c];
    return facts.covers ((char32_t) c);
}

bool FallbackTypeface::ownsAll (const juce::String& text) const noexcept
{
    // Straight over the UTF-8 bytes, eight at a time while the face has every ASCII character:
    // a Latin text costs next to nothing, and only a text with other characters pays for
    // decoding them.
    const char* raw = text.toRawUTF8();
    const size_t size = std::strlen (raw);
    size_t i = 0;
    if (ownsEveryAscii)
        for (std::uint64_t word = 0; i + sizeof (word) <= size; i += sizeof (word))
        {
            std::memcpy (&word, raw + i, sizeof (word));
            if ((word & kHighBits) != 0)
                break;
        }
    for (; i < size; ++i)
    {
        const auto b = static_cast<unsigned char> (raw[i]);
        if (b >= ownsAscii.size())
            return ownsAllFrom (juce::CharPointer_UTF8 (raw + i));
        if (! ownsAscii[b])
            return false;
    }
    return true;
}

bool FallbackTypeface::ownsAllFrom (juce::CharPointer_UTF8 p) const noexcept
{
    while (! p.isEmpty())
        if (! owns (p.getAndAdvance()))
            return false;
    return true;
}

int FallbackTypeface::drawerOf (juce::juce_wchar c)
{
    if (owns (c))
        return kOwn;
    if (isInvisible (c))
        return kUnseen;
    const int n = FallbackFaces::shared().faceFor (c, weightClass);
    return n >= 0 ? n : kOwn;
}

bool FallbackTypeface::draws (juce::juce_wchar c)
{
    return owns (c) || isInvisible (c) || FallbackFaces::shared().faceFor (c, weightClass) >= 0;
}

float FallbackTypeface::getStringWidth (const juce::String& text)
{
    if (Entered::again())
        return 0.0f;
    if (ownsAll (text))
        return primary->getStringWidth (text);
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    getGlyphPositions (text, glyphs, offsets);
    return offsets.isEmpty() ? 0.0f : offsets.getLast();
}

void FallbackTypeface::appendRun (int drawer, const juce::String& run, float& x, juce::Array<int>& glyphs,
                                  juce::Array<float>& xOffsets)
{
    const int count = run.length();
    if (drawer == kUnseen)
    {
        for (auto p = run.getCharPointer(); ! p.isEmpty();)
        {
            glyphs.add ((kUnseenTag << kCodeBits) | (int) p.getAndAdvance());
            xOffsets.add (x);
        }
        return;
    }
    juce::Typeface::Ptr face = primary;
    float scale = 1.0f;
    if (drawer >= 0)
    {
        const auto found = FallbackFaces::shared().face (drawer);
        face = found.typeface;
        scale = facts.emShare() / found.emShare;
    }
    juce::Array<int> runGlyphs;
    juce::Array<float> runOffsets;
    if (face != nullptr)
        face->getGlyphPositions (run, runGlyphs, runOffsets);
    // The caller counts one glyph per character: a face that answers otherwise is padded out.
    const int tag = drawer >= 0 && face != nullptr ? (drawer + 1) << kCodeBits : 0;
    auto p = run.getCharPointer();
    for (int i = 0; i < count; ++i)
    {
        const auto c = p.getAndAdvance();
        const bool given = i < runGlyphs.size() && i + 1 < runOffsets.size();
        glyphs.add (given ? (tag | (runGlyphs.getUnchecked (i) & kCodeMask)) : ((kUnseenTag << kCodeBits) | (int) c));
        xOffsets.add (x + (given ? runOffsets.getUnchecked (i + 1) * scale : 0.0f));
    }
    x = xOffsets.getLast();
}

void FallbackTypeface::getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets)
{
    if (Entered::again())
        return;
    const Entered entered;
    if (ownsAll (text))
    {
        primary->getGlyphPositions (text, glyphs, xOffsets);
        return;
    }
    xOffsets.add (0.0f);
    float x = 0.0f;
    juce::String run;
    int runDrawer = kOwn;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const int drawer = drawerOf (c);
        if (drawer != runDrawer && run.isNotEmpty())
        {
            appendRun (runDrawer, run, x, glyphs, xOffsets);
            run.clear();
        }
        runDrawer = drawer;
        run += juce::String::charToString (c);
    }
    if (run.isNotEmpty())
        appendRun (runDrawer, run, x, glyphs, xOffsets);
}

bool FallbackTypeface::getOutlineForGlyph (int glyphNumber, juce::Path& path)
{
    if (Entered::again())
        return false;
    const Entered entered;
    const int tag = tagOf (glyphNumber);
    if (tag == 0)
        return primary->getOutlineForGlyph (glyphNumber, path);
    if (tag == kUnseenTag)
        return false;
    const auto found = FallbackFaces::shared().face (tag - 1);
    if (found.typeface == nullptr || ! found.typeface->getOutlineForGlyph (glyphNumber & kCodeMask, path))
        return false;
    path.applyTransform (juce::AffineTransform::scale (facts.emShare() / found.emShare));
    return true;
}

juce::EdgeTable* FallbackTypeface::getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight)
{
    if (Entered::again())
        return nullptr;
    const Entered entered;
    const int tag = tagOf (glyphNumber);
    if (tag == 0)
        return primary->getEdgeTableForGlyph (glyphNumber, transform, fontHeight);
    if (tag == kUnseenTag)
        return nullptr;
    const auto found = FallbackFaces::shared().face (tag - 1);
    if (found.typeface == nullptr)
        return nullptr;
    const float scale = facts.emShare() / found.emShare;
    return found.typeface->getEdgeTableForGlyph (glyphNumber & kCodeMask, juce::AffineTransform::scale (scale).followedBy (transform),
                                                 fontHeight * scale);
}
} // namespace lumerand::ui
