#pragma once
// Texts that cross to and from other processes as raw bytes. Such bytes are hostile: they may be
// cut inside a character or hold anything at all, so reading is lenient and writing never leaves
// a partial character behind.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumerand::stage
{
/** Decodes at most `size` bytes of UTF-8, stopping at a NUL. Every malformed sequence (stray or
    missing continuation bytes, overlong forms, surrogates, values above U+10FFFF) becomes one
    U+FFFD. Keeps at most `maxCodePoints` characters. */
juce::String decodeUtf8Lenient (const uint8_t* bytes, size_t size, int maxCodePoints);

/** What a text that does not fit its field shows of the cut. */
enum class CutMark
{
    none,
    /** A name: the kept part loses its trailing spaces and ends in "…", so every reader of the
        field shows that more was there. */
    ellipsis,
};

/** Copies the text as valid UTF-8 into a fixed field of `capacity` bytes: as many whole characters
    as fit in capacity - 1 bytes (fewer, with the mark, when it is cut), then NUL up to the end. */
void copyUtf8Field (const juce::String& text, char* field, size_t capacity, CutMark mark = CutMark::none) noexcept;

/** The bytes are UTF-8 throughout (no overlong forms, surrogates or values above U+10FFFF). */
bool isValidUtf8 (const std::string& bytes);

/** Bytes as text a terminal shows as they are: valid UTF-8 is kept, except control characters
    (C0, DEL and C1), which are written as \xNN per byte, as is every byte that is not UTF-8. No
    line break, escape sequence or terminal control survives. */
juce::String printableName (const std::string& bytes);
/** The same for text that is already Unicode. */
juce::String printableText (const juce::String& text);

/** The longest head of `text` of whole characters as a reader sees them (see text/Clusters.h)
    with at most `limit` code points: the text itself when it is that short. Reads no further into
    the text than that, so a runaway text costs what a short one does. */
juce::String wholeCharactersWithin (const juce::String& text, int limit);
} // namespace lumerand::stage
