/*
 * Opens a font image with FreeType and hands its glyphs to the framework as paths, in units where
 * ascender to descender measures one. The static open function checks the image and builds the
 * object; later requests take the lock, then share one routine that loads a glyph and replays its
 * outline into a path. The lock is needed because each load overwrites the face's single glyph
 * slot.
 */
#include "ui/look/FaceTypeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace lumerand::ui
{
struct FaceTypeface::FreeType
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;

    // The face goes first because it belongs to the library, whose release would free it too.
    ~FreeType()
    {
        if (face != nullptr)
            FT_Done_Face (face);
        if (library != nullptr)
            FT_Done_FreeType (library);
    }
};

namespace
{
// Outlines and metrics stay in font units, so no pixel size has to be set; outlineOf does the
// scaling.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_NO_HINTING;

struct PathBuilder
{
    juce::Path& path;
    float scale;
    bool open = false;

    float x (const FT_Vector* v) const { return scale * (float) v->x; }
    // Font coordinates grow upwards and path coordinates downwards, hence the sign.
    float y (const FT_Vector* v) const { return -scale * (float) v->y; }
    static PathBuilder& of (void* user) { return *static_cast<PathBuilder*> (user); }

    static int moveTo (const FT_Vector* to, void* user)
    {
        auto& b = of (user);
        // FreeType does not report the end of a contour, so the next one's start closes it, and
        // outlineOf closes the last.
        if (b.open)
            b.path.closeSubPath();
        b.path.startNewSubPath (b.x (to), b.y (to));
        b.open = true;
        return 0;
    }
    static int lineTo (const FT_Vector* to, void* user)
    {
        auto& b = of (user);
        b.path.lineTo (b.x (to), b.y (to));
        return 0;
    }
    static int conicTo (const FT_Vector* control, const FT_Vector* to, void* user)
    {
        auto& b = of (user);
        b.path.quadraticTo (b.x (control), b.y (control), b.x (to), b.y (to));
        return 0;
    }
    static int cubicTo (const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
    {
        auto& b = of (user);
        b.path.cubicTo (b.x (c1), b.y (c1), b.x (c2), b.y (c2), b.x (to), b.y (to));
        return 0;
    }
};
} // namespace

FaceTypeface::Ptr FaceTypeface::open (std::shared_ptr<const std::string> bytes)
{
    if (bytes == nullptr || bytes->empty())
        return nullptr;
    auto ft = std::make_unique<FreeType>();
    if (FT_Init_FreeType (&ft->library) != 0)
        return nullptr;
    // FreeType reads from this buffer for as long as the face lives and does not copy it, so the
    // typeface keeps the bytes, declared before the FreeType state in order to be destroyed after
    // it.
    if (FT_New_Memory_Face (ft->library, reinterpret_cast<const FT_Byte*> (bytes->data()), (FT_Long) bytes->size(), 0, &ft->face) != 0)
    {
        ft->face = nullptr;
        return nullptr;
    }
    // A face without a Unicode map, such as a symbol font, falls back to its first map.
    if (FT_Select_Charmap (ft->face, FT_ENCODING_UNICODE) != 0 && ft->face->num_charmaps > 0)
        FT_Set_Charmap (ft->face, ft->face->charmaps[0]);
    // This height is the divisor for outlines, advances and kerning, so it must be positive. With
    // ascender 800 and descender -200 it is 1000, and the ascent becomes 0.8.
    if (ft->face->ascender - ft->face->descender <= 0)
        return nullptr;
    return new FaceTypeface (std::move (bytes), std::move (ft));
}

FaceTypeface::FaceTypeface (std::shared_ptr<const std::string> image, std::unique_ptr<FreeType> freeType)
    : bytes (std::move (image)), ft (std::move (freeType))
{
    const auto* face = ft->face;
    setCharacteristics (juce::String (face->family_name), juce::String (face->style_name),
                        (float) face->ascender / (float) (face->ascender - face->descender), L' ');
}

FaceTypeface::~FaceTypeface() = default;

// Call with ftLock held; the mutex is not recursive, so it must not be taken again here. On
// failure the path may be partly built and is not to be used.
bool FaceTypeface::outlineOf (juce::juce_wchar c, juce::Path& path, float& advance, unsigned& index)
{
    auto* face = ft->face;
    index = FT_Get_Char_Index (face, (FT_ULong) c);
    if (FT_Load_Glyph (face, index, kLoadFlags) != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return false;
    const float scale = 1.0f / (float) (face->ascender - face->descender);
    PathBuilder builder { path, scale };
    const FT_Outline_Funcs funcs { &PathBuilder::moveTo, &PathBuilder::lineTo, &PathBuilder::conicTo, &PathBuilder::cubicTo, 0, 0 };
    if (FT_Outline_Decompose (&face->glyph->outline, &funcs, &builder) != 0)
        return false;
    if (builder.open)
        path.closeSubPath();
    advance = (float) face->glyph->metrics.horiAdvance * scale;
    return true;
}

bool FaceTypeface::givesGlyph (juce::juce_wchar c)
{
    const std::lock_guard guard (ftLock);
    juce::Path path;
    float advance = 0.0f;
    unsigned index = 0;
    // Index 0 is the font's missing-glyph shape, which can load like any other, so it is ruled out
    // first.
    return FT_Get_Char_Index (ft->face, (FT_ULong) c) != 0 && outlineOf (c, path, advance, index);
}

bool FaceTypeface::loadGlyphIfPossible (juce::juce_wchar c)
{
    const std::lock_guard guard (ftLock);
    juce::Path path;
    float advance = 0.0f;
    unsigned index = 0;
    if (! outlineOf (c, path, advance, index))
    {
        addGlyph (c, {}, 0.0f);
        return true;
    }
    addGlyph (c, path, advance);
    auto* face = ft->face;
    if (FT_HAS_KERNING (face))
    {
        const auto height = (float) (face->ascender - face->descender);
        FT_UInt right = 0;
        // Walks the whole character map with c as the left glyph, until a right index of 0 marks
        // the end. A kerning of -50 units at height 1000 is stored as -0.05.
        for (auto code = FT_Get_First_Char (face, &right); right != 0; code = FT_Get_Next_Char (face, code, &right))
        {
            FT_Vector kerning {};
            if (FT_Get_Kerning (face, index, right, FT_KERNING_UNSCALED, &kerning) == 0 && kerning.x != 0)
                addKerningPair (c, (juce::juce_wchar) code, (float) kerning.x / height);
        }
    }
    return true;
}
} // namespace lumerand::ui
