#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tessel8::ui
{
/** The modifier keys the knobs answer to, which depend on the plug-in host. */
struct HostModifiers
{
    /** Held while dragging: the knob moves slower and does not snap. */
    juce::ModifierKeys fine;
    /** Held alone on a press: the knob returns to its default value. */
    juce::ModifierKeys reset;
};

/** Decided once per process: in Pro Tools the fine key is Command and the reset key Alt (that
    host keeps Command-click for itself); everywhere else fine is Shift and reset is Command,
    which is the Ctrl key on Linux. */
const HostModifiers& hostModifiers();
} // namespace tessel8::ui
