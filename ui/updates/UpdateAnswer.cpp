/*
 * Turns the update service's reply into an Answer: the text's shape is measured before it is
 * parsed, and each value read from it must pass its rule function. Failure shows only as empty
 * fields, not as an error.
 */
#include "ui/updates/UpdateAnswer.h"

#include "ui/updates/UpdateLinks.h"
#include "ui/updates/UpdateVersions.h"

#include "platform/Platform.h"

namespace ostrel::updates
{
namespace
{
juce::String member (const juce::var& object, const juce::String& name)
{
    return object.getProperty (juce::Identifier (name), {}).toString();
}

juce::String keptIf (const juce::String& value, bool (*rule) (const juce::String&))
{
    return rule (value) ? value : juce::String();
}
} // namespace

Answer parseAnswer (const juce::String& body)
{
    // The body cap alone still allows enough brackets to exhaust a thread's stack.
    const auto utf8 = body.toStdString();
    if (lumerand::platform::jsonShape (utf8, lumerand::platform::kJsonMaxDepth, lumerand::platform::kJsonMaxKeys)
        != lumerand::platform::JsonShape::fits)
        return {};

    const auto json = juce::JSON::parse (body);
    if (! json.isObject())
        return {};

    const juce::String platform (platformName);
    // Without "latest", a reply with both "linuxVersion" and "version" gives the value of
    // "linuxVersion".
    juce::String latest = member (json, "latest");
    if (latest.isEmpty())
        latest = member (json, platform + "Version");
    if (latest.isEmpty())
        latest = member (json, "version");

    // Only an object is asked for the platform's member, so a plain text under "download" leaves
    // the field empty.
    const auto download = json.getProperty ("download", {});
    return { keptIf (latest.trim(), isVersionText), keptIf (member (json, "page").trim(), isWebLink),
             download.isObject() ? keptIf (member (download, platform).trim(), isDownloadLink) : juce::String() };
}
} // namespace ostrel::updates
