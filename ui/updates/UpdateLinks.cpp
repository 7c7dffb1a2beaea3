/*
 * Judges addresses by their text alone, without resolving or fetching anything. isWebLink and
 * isAllowedEndpoint share one test, isLinkWithScheme, which checks length, scheme, characters and
 * then the host part cut out by authorityAfter. isDownloadLink goes further and compares that host
 * part with the one of the configured site.
 */
#include "ui/updates/UpdateLinks.h"

#ifndef LUMERAND_UPDATE_SERVICE
 // Needs the https scheme and no trailing slash: paths are appended directly, and isDownloadLink
 // skips the scheme by its length.
 #define LUMERAND_UPDATE_SERVICE "https://lumerand.example"
#endif

namespace ostrel::updates
{
namespace
{
constexpr int maxLinkLength = 512;
constexpr const char* secureScheme = "https://";
constexpr const char* plainScheme = "http://";
constexpr const char* urlPunctuation = "-._~:/?#[]@!&+,;=%";
constexpr const char* loopbackHosts[] = { "127.0.0.1", "[::1]", "localhost" };

bool isUrlCharacter (juce::juce_wchar c)
{
    // strchr also finds the terminating zero, so c != 0 keeps a null character from passing.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || (c < 0x80 && c != 0 && std::strchr (urlPunctuation, (int) c) != nullptr);
}

bool hasOnlyUrlCharacters (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isUrlCharacter (*p))
            return false;
    return true;
}

/** The "host[:port]" part after the scheme, or empty when there is none or it carries anything
    else (a user part, an empty host, a stray character). */
juce::String authorityAfter (const juce::String& link, int schemeLength)
{
    const auto rest = link.substring (schemeLength);
    const int end = rest.indexOfAnyOf ("/?#");
    const auto authority = end < 0 ? rest : rest.substring (0, end);
    const auto host = authority.upToLastOccurrenceOf (":", false, false);
    const auto port = authority.fromLastOccurrenceOf (":", false, false);
    const bool bracketed = authority.startsWithChar ('[');

    if (authority.isEmpty() || authority.containsChar ('@'))
        return {};
    // An IPv6 address contains colons itself, so it must leave before the host:port rules below.
    if (bracketed)
        return authority.containsOnly ("[]:.0123456789abcdefABCDEF") ? authority : juce::String();
    // Without a colon, host and port both hold the whole text, hence the containsChar guards.
    // "a:1:2" passes here as host "a:1" but fails the host characters below.
    if (authority.containsChar (':') && (host.isEmpty() || port.isEmpty() || ! port.containsOnly ("0123456789")))
        return {};
    const auto hostPart = authority.containsChar (':') ? host : authority;
    if (hostPart.isEmpty() || ! hostPart.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-"))
        return {};
    return authority;
}

bool isLinkWithScheme (const juce::String& link, const char* scheme)
{
    return link.length() <= maxLinkLength && link.startsWith (scheme) && hasOnlyUrlCharacters (link)
        && authorityAfter (link, (int) std::strlen (scheme)).isNotEmpty();
}

bool isLoopbackHost (const juce::String& authority)
{
    // "[::1]:8080" becomes "[::1]" and "localhost:8080" becomes "localhost". The whole host is
    // then compared, so "localhost.example" does not match.
    const auto host = authority.startsWithChar ('[') ? authority.upToFirstOccurrenceOf ("]", true, false)
                                                     : authority.upToFirstOccurrenceOf (":", false, false);
    for (auto* h : loopbackHosts)
        if (host.equalsIgnoreCase (h))
            return true;
    return false;
}
} // namespace

juce::String siteAddress()    { return LUMERAND_UPDATE_SERVICE; }
juce::String serviceEndpoint() { return siteAddress() + "/api/updates"; }
juce::String downloadsPage()  { return siteAddress() + "/downloads"; }

bool isWebLink (const juce::String& link)
{
    return isLinkWithScheme (link, secureScheme);
}

bool isDownloadLink (const juce::String& link)
{
    const int schemeLength = (int) std::strlen (secureScheme);
    // The port takes part in the comparison: an explicit ":443" does not match a site written
    // without a port.
    return isWebLink (link)
        && authorityAfter (link, schemeLength).equalsIgnoreCase (authorityAfter (siteAddress(), schemeLength));
}

bool isAllowedEndpoint (const juce::String& endpoint, bool allowLoopbackHttp)
{
    if (isWebLink (endpoint))
        return true;
    return allowLoopbackHttp && isLinkWithScheme (endpoint, plainScheme)
        && isLoopbackHost (authorityAfter (endpoint, (int) std::strlen (plainScheme)));
}
} // namespace ostrel::updates
