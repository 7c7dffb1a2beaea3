// The framework declares its X window system only to units that ask for the X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "ui/look/WindowTitles.h"

#include "platform/Platform.h"

#include <map>

namespace lumerand::ui
{
namespace
{
/** The title last written to each window still on the desktop, by the framework's id of its peer
    (never reused, unlike a native handle). */
std::map<juce::uint32, juce::String>& written()
{
    static std::map<juce::uint32, juce::String> titles;
    return titles;
}

void* frameworkDisplay()
{
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowing != nullptr ? windowing->getDisplay() : nullptr;
}

void publish (juce::ComponentPeer& peer, const juce::String& title, std::map<juce::uint32, juce::String>& now)
{
    const auto id = peer.getUniqueID();
    const auto& before = written();
    if (const auto was = before.find (id); was != before.end() && was->second == title)
    {
        now[id] = title;
        return;
    }
    if (platform::setWindowTitle (frameworkDisplay(), (unsigned long) (juce::pointer_sized_uint) peer.getNativeHandle(),
                                  title.toRawUTF8()))
        now[id] = title;
}
} // namespace

void publishWindowTitles()
{
    if (frameworkDisplay() == nullptr)
        return;
    std::map<juce::uint32, juce::String> now;
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
    {
        auto* peer = juce::ComponentPeer::getPeer (i);
        if (peer == nullptr)
            continue;
        if (const auto title = peer->getComponent().getName(); title.isNotEmpty())
            publish (*peer, title, now);
        else if (const auto kept = written().find (peer->getUniqueID()); kept != written().end())
            now.insert (*kept); // named by publishWindowTitle
    }
    written() = std::move (now);
}

void publishWindowTitle (juce::Component& inside, const juce::String& title)
{
    auto* peer = inside.getPeer();
    if (peer == nullptr || frameworkDisplay() == nullptr)
        return;
    const auto own = peer->getComponent().getName();
    auto now = written();
    publish (*peer, own.isNotEmpty() ? own : title, now);
    written() = std::move (now);
}
} // namespace lumerand::ui
