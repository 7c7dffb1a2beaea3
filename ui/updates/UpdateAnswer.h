#pragma once

#include <juce_core/juce_core.h>

namespace ostrel::updates
{
/** What the checker keeps of one answer of the update service. */
struct Answer
{
    juce::String latest;   ///< the newest version, version-like; empty when the answer named none
    juce::String page;     ///< a page link, a web link or empty
    juce::String download; ///< this platform's download link, on the maker's site, or empty
};

/** The platform value of the request and the key of the download link and version members. */
inline constexpr const char* platformName = "linux";

/** Reads the service's JSON object. "latest", else "<platform>Version", else "version" gives the
    version; "page" the page link; "download" (an object) its "<platform>" member. Every member is
    read as text and trimmed, and only short version-like and link-like values are kept: anything
    else leaves that field empty. A body that is not a JSON object, nests more than 32 arrays
    and objects deep or holds more than 4096 keys (the limits of every untrusted JSON text, in
    platform/Platform.h) gives an empty answer. */
Answer parseAnswer (const juce::String& body);
} // namespace ostrel::updates
