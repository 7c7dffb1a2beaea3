#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace ostrel::updates
{
/** Opens web links in the user's browser. The framework's own document opener hands the link to
    a shell command line unescaped; here `xdg-open` is started directly with the link as its one
    argument, and only links that pass isWebLink are given to it at all. */
class LinkOpener
{
public:
    LinkOpener() = default;

    /** Starts `xdg-open link` (found on PATH) without waiting for it; false when the link is
        refused or the program cannot be started. */
    bool open (const juce::String& link);

private:
    /** Collects the exit status of finished openers so that none stays behind as a zombie. */
    void reapFinished();

    std::vector<std::unique_ptr<juce::ChildProcess>> started;

    JUCE_DECLARE_NON_COPYABLE (LinkOpener)
};
} // namespace ostrel::updates
