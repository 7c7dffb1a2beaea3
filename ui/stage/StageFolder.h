#pragma once
// The search for an installed room folder, as a pure function of its inputs: the environment,
// the running code's files, the installed bundles and the shared data folders.

#include <juce_core/juce_core.h>

namespace lumerand::ui::stagefolder
{
/** What the search looks at, gathered once per lookup. */
struct Probe
{
    /** LUMERAND_STAGE_ASSETS; empty when unset. */
    juce::String envOverride;
    /** The file holding the running code: the program, or the plug-in's own shared object. */
    juce::File executable;
    /** Every image loaded into the process, in the process's order. */
    juce::StringArray loadedImages;
    /** The running version, which a bundle's "stage-version.txt" must name. */
    juce::String version;
    /** The installed plug-in bundles, in search order. */
    juce::Array<juce::File> installedBundles;
    /** The user's, then the machine's shared stage folders. */
    juce::Array<juce::File> sharedFolders;
    /** The pictures the build generated; empty where the program was built without them or
        runs from outside the build tree (installed). */
    juce::File buildRenders;
};

/** The folder found (empty when none) and the label of the step that found it. */
struct Resolved
{
    juce::File folder;
    juce::String how;
};

/** The probe of this process now. */
Probe gatherProbe();

/** The search, six steps in order, the first hit winning. Reads only the probe and the files. */
Resolved resolve (const Probe& probe, int room);

/** The room folders the search looks at, in its order, for a message when none holds the room. */
juce::StringArray searchedFolders (const Probe& probe, int room);

/** "room" and the number: room0, room1, ... */
juce::String roomFolderName (int room);

/** A bundle's stage folder: Contents/Resources/Stage. */
juce::File stageOf (const juce::File& bundle);

/** True when the stage folder's "stage-version.txt", trimmed, is exactly the version; never for
    an empty version or a missing file. */
bool isThisVersion (const juce::File& stageFolder, const juce::String& version);

/** The plug-in bundle a loaded image lies in: the nearest folder above it named as our bundle
    (case ignored) whose child on the way down is "Contents"; empty when there is none. */
juce::File bundleAbove (const juce::String& imagePath);

/** The log line of one lookup, without its line ending: local time with milliseconds and the
    offset from UTC ("Z" at none), the version, the room and what was found. */
juce::String logLine (juce::int64 millisSinceEpoch, const juce::String& version, int room, const Resolved& found);

/** Appends one log line when LUMERAND_STAGE_LOG names a file (starting with "/" or "~"); a path
    that is not a regular file, or cannot be written, loses the line silently. */
void appendToLog (const juce::String& line);
} // namespace lumerand::ui::stagefolder
