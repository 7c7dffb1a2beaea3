/*
 * Lists a folder's stem files in a repeatable order. stemFilesIn() walks the files directly inside
 * the folder, keeps those hasStemExtension() accepts and sorts them by path, since the directory
 * iterator promises no order.
 */
#include "app/StemFiles.h"

namespace lumerand::standalone
{
namespace
{
// Compared ignoring case: the framework's wildcards match case-sensitively on Linux.
constexpr const char* kStemExtensions[] = { ".wav", ".aif", ".aiff", ".flac" };

struct ByPathIgnoringCase
{
    static int compareElements (const juce::File& a, const juce::File& b)
    {
        return a.getFullPathName().compareIgnoreCase (b.getFullPathName());
    }
};
} // namespace

bool hasStemExtension (const juce::File& file)
{
    const auto extension = file.getFileExtension();
    for (const auto* wanted : kStemExtensions)
        if (extension.equalsIgnoreCase (wanted))
            return true;
    return false;
}

juce::Array<juce::File> stemFilesIn (const juce::File& folder)
{
    juce::Array<juce::File> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (hasStemExtension (entry.getFile()))
            files.add (entry.getFile());
    ByPathIgnoringCase order;
    // The second argument keeps paths that differ in case alone, such as A.wav and a.wav, in the
    // order they were found.
    files.sort (order, true);
    return files;
}
} // namespace lumerand::standalone
