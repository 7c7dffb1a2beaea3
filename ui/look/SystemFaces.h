#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lumerand::ui
{
/** What the text drawing needs to know of one font file's first face before drawing with it. */
struct FaceFacts
{
    bool usable = false; ///< an outline face with a Unicode map
    int unitsPerEm = 0, ascender = 0, descender = 0;
    int weightClass = kRegularWeightClass; ///< 100 (thin) to 900 (black)
    /** The code points it maps to a glyph, as sorted inclusive ranges. */
    std::vector<std::pair<char32_t, char32_t>> ranges;

    static constexpr int kRegularWeightClass = 400, kBoldWeightClass = 700;

    bool covers (char32_t c) const noexcept;
    /** How much of the face's normalised height (ascender to descender) one em takes. */
    float emShare() const noexcept;
};

/** The facts of the first face of the font file image `data` (a collection's first member). */
FaceFacts readFaceFacts (const void* data, size_t size);

/** The system's font files (through fontconfig) that can draw a code point, best first for a
    sans-serif text of the given weight class: outline faces only, no colour bitmap faces.
    Fontconfig ranks the families; within the family, slant and width it ranks first, the faces
    go by how near their OS/2 weight class is to the text's (the heavier of two as near), so a
    text between two installed weights gets the nearer one rather than fontconfig's idea of
    nearness, which measures on a scale of its own that bends at 500 and 600. The sorted list of
    every installed face is asked for once per block of code points and kept, so most code
    points cost a walk of that list, whatever the weight. Not thread-safe: one thread owns it
    (fontconfig may block for good on a hostile font folder, so no caller that must go on may
    ask it). */
class SystemFaces
{
public:
    SystemFaces() = default;
    ~SystemFaces();

    std::vector<std::string> filesFor (char32_t c, int weightClass);

private:
    /** A fontconfig font set, held as an opaque pointer so the header needs no fontconfig. */
    std::map<unsigned, void*> sorted;
    /** Fontconfig's configuration of our own (see safeConfig), made on first use. */
    void* config = nullptr;
    bool ready = false;

    void* sortedFor (char32_t c);

    SystemFaces (const SystemFaces&) = delete;
    SystemFaces& operator= (const SystemFaces&) = delete;
};
} // namespace lumerand::ui
