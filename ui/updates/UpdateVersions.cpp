/*
 * Orders two version texts part by part, and separately tests whether a text has the form of a
 * version. The comparison does not call that test, so it copes with empty, padded or odd parts
 * itself.
 */
#include "ui/updates/UpdateVersions.h"

namespace ostrel::updates
{
namespace
{
constexpr int maxVersionLength = 32;

juce::StringArray splitAtDots (const juce::String& version)
{
    juce::StringArray parts;
    juce::String rest = version.trim();
    for (;;)
    {
        // A dot at either end or two in a row leave an empty part: "1..2" gives "1", "" and "2".
        const int dot = rest.indexOfChar ('.');
        if (dot < 0)
            break;
        parts.add (rest.substring (0, dot));
        rest = rest.substring (dot + 1);
    }
    parts.add (rest);
    return parts;
}

bool isDigits (const juce::String& s)
{
    return s.isNotEmpty() && s.containsOnly ("0123456789");
}

/** Whole numbers of any length: without their leading zeros, the longer one is larger, and equal
    lengths compare digit by digit. */
int compareNumbers (const juce::String& a, const juce::String& b)
{
    // Digits are never converted, so no length can overflow. "010" becomes "10" and beats "9" by
    // length; "0" and "00" both become empty and are equal.
    const auto x = a.trimCharactersAtStart ("0");
    const auto y = b.trimCharactersAtStart ("0");
    if (x.length() != y.length())
        return x.length() < y.length() ? -1 : 1;
    return x.compare (y);
}

int compareParts (const juce::String& a, const juce::String& b)
{
    if (isDigits (a) && isDigits (b))
        return compareNumbers (a, b);
    return a.compare (b);
}
} // namespace

bool isNewerVersion (const juce::String& latest, const juce::String& current)
{
    if (latest.trim().isEmpty() || current.trim().isEmpty())
        return false;

    const auto l = splitAtDots (latest);
    const auto c = splitAtDots (current);
    const int count = std::max (l.size(), c.size());

    for (int i = 0; i < count; ++i)
    {
        const auto a = i < l.size() ? l[i].trim() : juce::String ("0");
        const auto b = i < c.size() ? c[i].trim() : juce::String ("0");
        // For "1.10.0" against "1.9.5" the second pair decides, 10 over 9, and the third is not
        // read. "1.2" against "1.2.0" runs out of differences and is not newer.
        if (const int order = compareParts (a, b); order != 0)
            return order > 0;
    }
    return false;
}

bool isVersionText (const juce::String& text)
{
    // The length test comes before reading the first character, and the list keeps that character
    // within ASCII.
    return text.isNotEmpty() && text.length() <= maxVersionLength
        && text.containsOnly ("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-+_")
        && juce::CharacterFunctions::isLetterOrDigit (text[0]);
}
} // namespace ostrel::updates
