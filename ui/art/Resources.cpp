/*
 * Finds an embedded file by comparing its name with each original file name in turn; the index of
 * the match picks the resource name that fetches the bytes.
 */
#include "ui/art/Resources.h"

#include <LumerandArt.h>

#include <cstring>

namespace lumerand::ui::art
{
const char* resourceFor (const juce::String& fileName, int& size)
{
    size = 0;
    const auto wanted = fileName.toUTF8();
    for (int i = 0; i < LumerandArt::namedResourceListSize; ++i)
        if (std::strcmp (wanted.getAddress(), LumerandArt::originalFilenames[i]) == 0)
            return LumerandArt::getNamedResource (LumerandArt::namedResourceList[i], size);
    return nullptr;
}
} // namespace lumerand::ui::art
