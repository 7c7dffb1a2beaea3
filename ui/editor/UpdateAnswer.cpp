/*
 * Turns the body of an update reply into a version, a page link and a download link. The raw text
 * is checked for nesting depth before it reaches the recursive parser, and each field is then kept
 * only if its own rule accepts it, else left empty.
 */
#include "ui/editor/UpdateAnswer.h"

#include "ui/editor/UpdateLinks.h"
#include "ui/editor/UpdateVersions.h"

namespace ostrel::updates
{
namespace
{
// The framework's parser recurses once per nesting level; the body cap alone still allows
// enough brackets to exhaust a thread's stack.
constexpr int maxNesting = 32;

bool nestsTooDeep (const juce::String& text)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            // Brackets inside strings do not nest, and the character after a backslash is skipped
            // so that an escaped quote does not end the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            // Depth 32 still passes; the 33rd unclosed bracket stops the scan.
            if (++depth > maxNesting)
                return true;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return false;
}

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
    if (nestsTooDeep (body))
        return {};

    const auto json = juce::JSON::parse (body);
    if (! json.isObject())
        return {};

    const juce::String platform (platformName);
    // The first non-empty key wins before its text is judged: a malformed "latest" gives an empty
    // version and does not fall through to the later keys.
    juce::String latest = member (json, "latest");
    if (latest.isEmpty())
        latest = member (json, platform + "Version");
    if (latest.isEmpty())
        latest = member (json, "version");

    const auto download = json.getProperty ("download", {});
    return { keptIf (latest.trim(), isVersionText), keptIf (member (json, "page").trim(), isWebLink),
             download.isObject() ? keptIf (member (download, platform).trim(), isDownloadLink) : juce::String() };
}
} // namespace ostrel::updates
