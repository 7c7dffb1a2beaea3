#include "ui/look/FallbackFaces.h"

#include <fstream>

namespace lumerand::ui
{
namespace
{
/** A font file larger than this is not read (the largest common collections are about 30 MB). */
constexpr std::streamoff kLargestFile = 64 << 20;

/** One letter of each script the warm-up prepares: Greek, Cyrillic, Hebrew, Arabic, a kanji,
    katakana, Hangul and two emoji. */
constexpr juce::juce_wchar kWarmCodePoints[] = { 0x03A9, 0x0416, 0x05D0, 0x0628, 0x5408, 0x30B9, 0xD55C, 0x1F3A4, 0x1F44D };

std::vector<char> readSmallFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary | std::ios::ate);
    if (! in)
        return {};
    const auto size = (std::streamoff) in.tellg();
    if (size <= 0 || size > kLargestFile)
        return {};
    std::vector<char> bytes ((size_t) size);
    in.seekg (0);
    if (! in.read (bytes.data(), size))
        return {};
    return bytes;
}
} // namespace

FallbackFaces& FallbackFaces::shared()
{
    static FallbackFaces instance;
    return instance;
}

FallbackFaces::~FallbackFaces()
{
    if (warmer.joinable())
        warmer.join();
}

void FallbackFaces::warmUp()
{
    const std::lock_guard guard (lock);
    if (warmer.joinable())
        return;
    warmer = std::thread ([this] {
        for (const auto c : kWarmCodePoints)
            faceFor (c, false);
    });
}

int FallbackFaces::faceFor (juce::juce_wchar c, bool bold)
{
    const std::lock_guard guard (lock);
    auto& known = resolved[bold ? 1 : 0];
    if (const auto found = known.find (c); found != known.end())
        return found->second;

    int number = -1;
    for (const auto& file : system.filesFor ((char32_t) c, bold))
        if (const int n = load (file); n >= 0 && slots[(size_t) n].facts.covers ((char32_t) c))
        {
            number = n;
            break;
        }
    known.emplace (c, number);
    return number;
}

FallbackFaces::Face FallbackFaces::face (int number)
{
    const std::lock_guard guard (lock);
    if (number < 0 || (size_t) number >= slots.size())
        return {};
    auto& slot = slots[(size_t) number];
    if (slot.face.typeface == nullptr && ! slot.bytes.empty())
    {
        slot.face.typeface = juce::Typeface::createSystemTypefaceFor (slot.bytes.data(), slot.bytes.size());
        slot.bytes = {};
    }
    return slot.face;
}

int FallbackFaces::load (const std::string& file)
{
    if (const auto found = byFile.find (file); found != byFile.end())
        return found->second;
    int number = -1;
    // A collection is drawn with its first face (the framework reads no other), so the
    // facts are that face's: a code point only another member has is not taken from it.
    auto bytes = readSmallFile (file);
    auto read = readFaceFacts (bytes.data(), bytes.size());
    if (read.usable)
    {
        number = (int) slots.size();
        const float share = read.emShare();
        slots.push_back ({ { nullptr, share }, std::move (bytes), std::move (read) });
    }
    byFile.emplace (file, number);
    return number;
}
} // namespace lumerand::ui
