#pragma once
// Pictures of the editor's components, kept under the build folder for a person to look at.

#include <juce_graphics/juce_graphics.h>

namespace lumerand::test
{
/** Writes `image` as <build>/tests/editor/screenshots/<name> (a PNG); false when it could not. */
inline bool writeScreenshot (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::File (LUMERAND_TEST_BINARY_DIR).getChildFile ("tests/editor/screenshots");
    folder.createDirectory();
    const auto file = folder.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace lumerand::test
