#include "ui/updates/UpdateLinkOpener.h"

#include "ui/updates/UpdateLinks.h"

namespace ostrel::updates
{
namespace
{
constexpr const char* opener = "xdg-open";
// No pipes: the browser that the opener may start inherits its output, and nobody reads it.
constexpr int noStreams = 0;
} // namespace

bool LinkOpener::open (const juce::String& link)
{
    reapFinished();
    if (! isWebLink (link))
        return false;

    auto process = std::make_unique<juce::ChildProcess>();
    if (! process->start (juce::StringArray { opener, link }, noStreams))
        return false;
    started.push_back (std::move (process));
    return true;
}

void LinkOpener::reapFinished()
{
    std::erase_if (started, [] (const auto& p) { return ! p->isRunning(); });
}
} // namespace ostrel::updates
