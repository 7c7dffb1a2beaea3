#pragma once

#include <juce_core/juce_core.h>

/** Addresses of the maker's site and the rules every outside link must pass before the program
    sends it anywhere. Links arrive from the update service and from the settings file, and end up
    on a browser's command line, so only plain https addresses made of URL characters pass. */
namespace ostrel::updates
{
/** The maker's site of this build, "https://host" (the build setting LUMERAND_UPDATE_SERVICE). */
juce::String siteAddress();
/** The update service: the site followed by "/api/updates". */
juce::String serviceEndpoint();
/** The page "Download" falls back to: the site followed by "/downloads". */
juce::String downloadsPage();

/** An absolute "https://" link of at most 512 characters, with a plain host (no user part),
    made only of letters, digits and the URL characters - . _ ~ : / ? # [ ] @ ! & + , ; = %.
    Whitespace, quotes, "$", parentheses, backslashes, control and non-ASCII characters fail. */
bool isWebLink (const juce::String& link);
/** A web link whose host (and port) is the maker's site. */
bool isDownloadLink (const juce::String& link);
/** An address the checker may ask: a web link, or, when `allowLoopbackHttp`, a plain "http://"
    address of 127.0.0.1, [::1] or localhost made of the same characters. */
bool isAllowedEndpoint (const juce::String& endpoint, bool allowLoopbackHttp);
} // namespace ostrel::updates
