#include "stage/Utf8Text.h"

#include "text/Clusters.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace lumerand::stage
{
namespace
{
    constexpr juce::juce_wchar kReplacement = 0xFFFD;

    /** Decodes one character at bytes[pos], advancing pos past it (or past the one byte that
        cannot start or continue a valid sequence). */
    juce::juce_wchar next (const uint8_t* bytes, size_t size, size_t& pos) noexcept
    {
        const uint8_t lead = bytes[pos++];
        if (lead < 0x80)
            return lead;

        int extra = 0;
        uint32_t cp = 0;
        uint32_t lowest = 0;
        if (lead >= 0xC2 && lead <= 0xDF) { extra = 1; cp = lead & 0x1Fu; lowest = 0x80; }
        else if (lead >= 0xE0 && lead <= 0xEF) { extra = 2; cp = lead & 0x0Fu; lowest = 0x800; }
        else if (lead >= 0xF0 && lead <= 0xF4) { extra = 3; cp = lead & 0x07u; lowest = 0x10000; }
        else
            return kReplacement;

        size_t p = pos;
        for (int i = 0; i < extra; ++i, ++p)
        {
            if (p >= size || (bytes[p] & 0xC0) != 0x80)
            {
                pos = p; // the bytes read so far form one malformed sequence
                return kReplacement;
            }
            cp = (cp << 6) | (bytes[p] & 0x3Fu);
        }
        pos = p;
        if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return kReplacement;
        return static_cast<juce::juce_wchar> (cp);
    }

    size_t encodedLength (juce::juce_wchar c) noexcept
    {
        const auto v = static_cast<uint32_t> (c);
        return v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
    }

    void encode (juce::juce_wchar c, char* out) noexcept
    {
        const auto v = static_cast<uint32_t> (c);
        auto* o = reinterpret_cast<uint8_t*> (out);
        if (v < 0x80)
            o[0] = static_cast<uint8_t> (v);
        else if (v < 0x800)
        {
            o[0] = static_cast<uint8_t> (0xC0 | (v >> 6));
            o[1] = static_cast<uint8_t> (0x80 | (v & 0x3F));
        }
        else if (v < 0x10000)
        {
            o[0] = static_cast<uint8_t> (0xE0 | (v >> 12));
            o[1] = static_cast<uint8_t> (0x80 | ((v >> 6) & 0x3F));
            o[2] = static_cast<uint8_t> (0x80 | (v & 0x3F));
        }
        else
        {
            o[0] = static_cast<uint8_t> (0xF0 | (v >> 18));
            o[1] = static_cast<uint8_t> (0x80 | ((v >> 12) & 0x3F));
            o[2] = static_cast<uint8_t> (0x80 | ((v >> 6) & 0x3F));
            o[3] = static_cast<uint8_t> (0x80 | (v & 0x3F));
        }
    }

    constexpr uint8_t kEllipsis[] = { 0xE2, 0x80, 0xA6 };

    /** Ends a cut text with an ellipsis after its first `kept` bytes (which leave room for it),
        less the spaces before the sign, which would read as a gap before it. */
    void endWithEllipsis (char* field, size_t kept, size_t capacity) noexcept
    {
        while (kept > 0 && (field[kept - 1] == ' ' || field[kept - 1] == '\t'))
            --kept;
        std::memset (field + kept, 0, capacity - kept);
        std::memcpy (field + kept, kEllipsis, sizeof (kEllipsis));
    }

    /** Length of the valid UTF-8 sequence at `p` (at most `left` bytes) and its code point; 0 when
        the bytes there are not one (overlong forms and surrogates included). */
    size_t utf8Sequence (const unsigned char* p, size_t left, uint32_t& codePoint)
    {
        size_t length = 0;
        const auto c = next (p, left, length);
        const bool writtenReplacement = length == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] == 0xBD;
        if (c == kReplacement && ! writtenReplacement)
            return 0;
        codePoint = static_cast<uint32_t> (c);
        return length;
    }

    bool isControl (uint32_t cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F); }

    void appendEscaped (std::string& out, unsigned char byte)
    {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
} // namespace

juce::String decodeUtf8Lenient (const uint8_t* bytes, size_t size, int maxCodePoints)
{
    std::vector<juce::juce_wchar> chars;
    size_t pos = 0;
    while (pos < size && bytes[pos] != 0 && static_cast<int> (chars.size()) < maxCodePoints)
        chars.push_back (next (bytes, size, pos));
    chars.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (chars.data()));
}

void copyUtf8Field (const juce::String& text, char* field, size_t capacity, CutMark mark) noexcept
{
    if (capacity == 0)
        return;
    std::memset (field, 0, capacity);

    try
    {
        // Decoded with the lenient decoder, so even a string that holds malformed bytes is
        // published as valid UTF-8. No more code points than bytes fit, and the one after them
        // tells whether a character starts where the room ends.
        const auto* bytes = reinterpret_cast<const uint8_t*> (text.toRawUTF8());
        const size_t size = std::strlen (text.toRawUTF8());
        std::u32string head;
        size_t pos = 0;
        while (pos < size && head.size() < capacity)
            head.push_back (static_cast<char32_t> (next (bytes, size, pos)));

        std::vector<size_t> offsets { 0 }; // byte offset of each code point, then the end
        for (const auto c : head)
            offsets.push_back (offsets.back() + encodedLength (static_cast<juce::juce_wchar> (c)));
        const bool cut = pos < size || offsets.back() > capacity - 1;
        const bool marked = cut && mark == CutMark::ellipsis && capacity >= sizeof (kEllipsis) + 1;
        const size_t room = capacity - 1 - (marked ? sizeof (kEllipsis) : 0);

        // A cut keeps whole characters as a reader sees them (a letter with its marks or vowel
        // signs, a whole emoji sequence): it falls at the last start that leaves the room.
        size_t kept = head.size();
        if (cut)
        {
            kept = 0;
            for (const auto start : text::clusterStarts (std::u32string_view (head)))
            {
                if (start >= head.size() || offsets[start] > room)
                    break;
                kept = start;
            }
        }
        for (size_t i = 0; i < kept; ++i)
            encode (static_cast<juce::juce_wchar> (head[i]), field + offsets[i]);
        if (marked)
            endWithEllipsis (field, offsets[kept], capacity);
    }
    catch (...)
    {
        // Out of memory: the field stays empty rather than half written.
        std::memset (field, 0, capacity);
    }
}

bool isValidUtf8 (const std::string& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
    for (size_t i = 0; i < bytes.size();)
    {
        uint32_t cp = 0;
        const auto n = utf8Sequence (p + i, bytes.size() - i, cp);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

juce::String printableName (const std::string& bytes)
{
    std::string out;
    out.reserve (bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
    for (size_t i = 0; i < bytes.size();)
    {
        uint32_t cp = 0;
        const auto n = utf8Sequence (p + i, bytes.size() - i, cp);
        if (n == 0 || isControl (cp))
        {
            for (size_t k = 0; k < std::max<size_t> (n, 1); ++k)
                appendEscaped (out, p[i + k]);
            i += std::max<size_t> (n, 1);
            continue;
        }
        out.append (bytes, i, n);
        i += n;
    }
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

juce::String printableText (const juce::String& text) { return printableName (text.toStdString()); }

juce::String wholeCharactersWithin (const juce::String& text, int limit)
{
    const auto most = static_cast<size_t> (std::max (0, limit));
    std::u32string head;
    for (auto p = text.getCharPointer(); ! p.isEmpty() && head.size() <= most;)
        head.push_back (static_cast<char32_t> (p.getAndAdvance()));
    if (head.size() <= most)
        return text;
    return text.substring (0, static_cast<int> (text::wholeClustersWithin (head, most)));
}
} // namespace lumerand::stage
