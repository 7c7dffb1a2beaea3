#pragma once
// Which files of a folder the player and the mix tool hand to the session as stems, and how their
// names are shown.
//
// A folder is listed by the system's own calls, so a name is taken whatever bytes it holds. The
// framework keeps paths as Unicode text and cannot name a file whose name is not UTF-8; such a
// file is reached through a link with a plain name in a private folder of this process, and shown
// by its own name with the bytes that are not text written as \xNN.
#include "stage/Utf8Text.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace lumerand::player
{
/** True for a name ending in ".wav", ".aif", ".aiff" or ".flac", in any case. */
bool hasStemExtension (const juce::File& file);

/** What a folder holds for a session. */
struct StemListing
{
    /** One regular audio file (or a link to one). */
    struct Stem
    {
        juce::File file;         ///< the path the framework opens
        juce::String shownPath;  ///< the path as the user knows it, printable
        uint64_t device = 0, inode = 0;
    };
    /** Regular files (or links to them) with a stem extension, sorted by shown path ignoring case. */
    std::vector<Stem> stems;
    /** Entries with a stem extension that are not regular files (pipes, sockets, devices, links
        to nothing): a session skips each with a warning, without counting it. */
    juce::Array<juce::File> notRegular;
    /** One line for every entry left out, stem-named or not: "<name>: <why>; skipped". */
    juce::StringArray skipped;
    /** Empty when the folder could be read, else why not. */
    juce::String error;

    juce::Array<juce::File> files() const;
};

/** Lists the entries directly inside the folder at `folderPath` (bytes as the system takes them;
    hidden entries included, sub-folders not entered). */
StemListing listStemFolder (const std::string& folderPath);

/** The stems of a folder and its stem-named entries that are not regular files (so the session
    warns about them), sorted by shown path ignoring case. A folder that cannot be read gives
    none, and its reason in `error` when given. */
juce::Array<juce::File> stemFilesIn (const juce::File& folder, juce::String* error = nullptr);

/** What an entry that is not a regular file or a folder is, for a message: "a named pipe",
    "a socket", "a device" or "not a regular file". */
const char* fileKindName (mode_t mode);

/** The name a listed file is shown by (printable; see printableName). */
juce::String stemFileName (const juce::File& file);
/** The same without its extension: the track name of the stem. */
juce::String stemTrackName (const juce::File& file);
/** The full path a listed file is shown by (printable). */
juce::String stemPathName (const juce::File& file);

// Names reach the terminal through the stage library's escaping, shared with the other tools.
using stage::printableName;
using stage::printableText;
} // namespace lumerand::player
