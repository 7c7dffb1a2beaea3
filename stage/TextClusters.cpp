/*
 * Splits text into the characters a reader sees by deciding, for each code point, whether it
 * continues the one before. ClusterWalk::starts decides from a sorted table of extending marks,
 * the Hangul joining rules and what it remembers of the preceding code points. That memory carries
 * over between calls, so one walk must be fed a single text's code points in order. clusterBounds
 * runs a fresh walk over a whole string and collects the starts.
 */
#include "stage/TextClusters.h"

#include <algorithm>
#include <array>
#include <utility>

namespace lumerand::text
{
namespace
{
using Range = std::pair<juce::juce_wchar, juce::juce_wchar>;

constexpr juce::juce_wchar kZeroWidthJoiner = 0x200D;
constexpr juce::juce_wchar kFirstRegionalLetter = 0x1F1E6, kLastRegionalLetter = 0x1F1FF;

// clang-format off
/** Marks and modifiers that belong to the character before them (combining marks of the Latin,
    Greek, Cyrillic, Hebrew, Arabic, Syriac, Thai and Devanagari blocks and the generic ones,
    kana sound marks, joiners, variation selectors, skin tones, tags). Sorted. */
constexpr std::array<Range, 34> kExtending { {
    { 0x0300, 0x036F }, { 0x0483, 0x0489 }, { 0x0591, 0x05BD }, { 0x05BF, 0x05BF }, { 0x05C1, 0x05C2 },
    { 0x05C4, 0x05C5 }, { 0x05C7, 0x05C7 }, { 0x0610, 0x061A }, { 0x064B, 0x065F }, { 0x0670, 0x0670 },
    { 0x06D6, 0x06DC }, { 0x06DF, 0x06E4 }, { 0x06E7, 0x06E8 }, { 0x06EA, 0x06ED }, { 0x0711, 0x0711 },
    { 0x0730, 0x074A }, { 0x0900, 0x0903 }, { 0x093A, 0x093C }, { 0x093E, 0x094F }, { 0x0951, 0x0957 },
    { 0x0962, 0x0963 }, { 0x0E31, 0x0E31 }, { 0x0E34, 0x0E3A }, { 0x0E47, 0x0E4E }, { 0x1AB0, 0x1AFF },
    { 0x1DC0, 0x1DFF }, { 0x200C, 0x200D }, { 0x20D0, 0x20FF }, { 0x302A, 0x302F }, { 0x3099, 0x309A },
    { 0xFE00, 0xFE0F }, { 0xFE20, 0xFE2F }, { 0x1F3FB, 0x1F3FF }, { 0xE0020, 0xE01EF },
} };

// clang-format on

template <size_t N>
bool inRanges (const std::array<Range, N>& ranges, juce::juce_wchar c) noexcept
{
    // Only the last range that begins at or before `c` can hold it, which relies on the table
    // being ascending and free of overlaps. For 0x05C0 that is 0x05BF to 0x05BF, which ends too
    // early, so the result is false.
    const auto after = std::upper_bound (ranges.begin(), ranges.end(), c,
                                         [] (juce::juce_wchar v, const Range& r) { return v < r.first; });
    return after != ranges.begin() && c <= std::prev (after)->second;
}

/** Hangul syllable parts: leading consonant, vowel, trailing consonant, and the precomposed
    syllables with (LVT) or without (LV) a trailing consonant. */
enum class Jamo
{
    none, L, V, T, LV, LVT
};

constexpr juce::juce_wchar kSyllableFirst = 0xAC00, kSyllableLast = 0xD7A3;
constexpr int kTrailingCount = 28;

Jamo jamoOf (juce::juce_wchar c) noexcept
{
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0xA960 && c <= 0xA97F))
        return Jamo::L;
    if ((c >= 0x1160 && c <= 0x11A7) || (c >= 0xD7B0 && c <= 0xD7C6))
        return Jamo::V;
    if ((c >= 0x11A8 && c <= 0x11FF) || (c >= 0xD7CB && c <= 0xD7FB))
        return Jamo::T;
    // Each run of 28 syllables opens with the one that has no trailing consonant: 0xAC00 and
    // 0xAC1C (offset 28) give LV, 0xAC01 gives LVT.
    if (c >= kSyllableFirst && c <= kSyllableLast)
        return (c - kSyllableFirst) % kTrailingCount == 0 ? Jamo::LV : Jamo::LVT;
    return Jamo::none;
}

// A precomposed syllable joins onwards like its last part, LV as a vowel and LVT as a trailing
// consonant, so a leading consonant after either starts a new syllable.
bool jamoJoin (Jamo before, Jamo next) noexcept
{
    switch (before)
    {
        case Jamo::L:   return next == Jamo::L || next == Jamo::V || next == Jamo::LV || next == Jamo::LVT;
        case Jamo::LV:
        case Jamo::V:   return next == Jamo::V || next == Jamo::T;
        case Jamo::LVT:
        case Jamo::T:   return next == Jamo::T;
        case Jamo::none: break;
    }
    return false;
}

bool isRegionalLetter (juce::juce_wchar c) noexcept
{
    return c >= kFirstRegionalLetter && c <= kLastRegionalLetter;
}
} // namespace

bool ClusterWalk::starts (juce::juce_wchar c) noexcept
{
    // An odd run means a regional letter still waits for its partner, so four in a row give start,
    // join, start, join.
    const bool joins = ! first
                       && (inRanges (kExtending, c) || before == kZeroWidthJoiner || jamoJoin (jamoOf (before), jamoOf (c))
                           || (isRegionalLetter (c) && regionalRun % 2 == 1));
    // The state changes only after the decision, which needs the previous code point and the run
    // before `c`.
    first = false;
    regionalRun = isRegionalLetter (c) ? regionalRun + 1 : 0;
    before = c;
    return ! joins;
}

std::vector<int> clusterBounds (const juce::String& text)
{
    std::vector<int> bounds;
    ClusterWalk walk;
    int index = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++index)
        if (walk.starts (p.getAndAdvance()))
            bounds.push_back (index);
    // The closing entry is added even for empty text, which yields just 0; a letter, a combining
    // mark and a letter yield 0, 2, 3.
    bounds.push_back (index);
    return bounds;
}
} // namespace lumerand::text
