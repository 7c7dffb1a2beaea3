#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

namespace tessel8::ui
{
namespace detail
{
/** The per-user interface settings file "OstrelUI.settings": the tooltip switch, the update
    switch and the update checker's cached results. One object per process, reached only through
    the shared handle `tessel8::ui::Settings`, which destroys it (writing pending changes) when the
    last handle goes.

    On Linux the file lives in "Ostrel Audio" under the user's configuration folder
    ($XDG_CONFIG_HOME, default ~/.config) rather than the framework's default of a folder straight
    in the home directory. The folder is taken when the object is built, so a later object follows
    a changed environment. */
class SharedSettingsFile : public juce::ApplicationProperties
{
public:
    /** Sets the storage parameters only; the files are opened by the first `getUserSettings()`. */
    SharedSettingsFile();

    /** The storage parameters this object uses (the folder as resolved now). */
    static juce::PropertiesFile::Options storageOptions();
};
} // namespace detail

/** Shared handle to the process's settings object. */
using Settings = juce::SharedResourcePointer<detail::SharedSettingsFile>;
} // namespace tessel8::ui
