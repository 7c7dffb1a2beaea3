#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <mutex>
#include <string>

namespace lumerand::ui
{
/** A typeface read by FreeType from a font file image in memory. It never goes through the
    framework's own list of system faces, whose first use scans every font folder on the calling
    thread, opening each file it meets. A character the face cannot give a glyph for gets an
    empty one (no outline, no width) instead of the framework's fallback to the default
    typeface: the default typeface is ours, and a damaged face must not lead back into it. */
class FaceTypeface : public juce::CustomTypeface
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<FaceTypeface>;

    /** The file's first face; null when FreeType cannot open the image as a face. */
    static Ptr open (std::shared_ptr<const std::string> bytes);
    ~FaceTypeface() override;

    /** True when the face maps `c` to a glyph whose outline loads. */
    bool givesGlyph (juce::juce_wchar c);

protected:
    bool loadGlyphIfPossible (juce::juce_wchar c) override;

private:
    struct FreeType;
    FaceTypeface (std::shared_ptr<const std::string> bytes, std::unique_ptr<FreeType> ft);

    /** The glyph of `c` scaled to a height of one, and its advance; false when it cannot load. */
    bool outlineOf (juce::juce_wchar c, juce::Path& path, float& advance, unsigned& index);

    std::shared_ptr<const std::string> bytes;
    std::unique_ptr<FreeType> ft;
    std::mutex ftLock;
};
} // namespace lumerand::ui
