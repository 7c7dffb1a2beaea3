#pragma once
// Offline export of a session's mix: the whole timeline rendered through every stem's processor,
// as playback would sound, written as a stereo 24-bit WAV file at the stems' rate.

#include "player/StemSession.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace lumerand::player
{
/** Bits per sample of an exported file. */
inline constexpr int kExportBits = 24;
/** Block size of the offline render. */
inline constexpr int kExportBlock = 512;

/** The software name an exported file carries in its INFO chunk: the mark by which the mix tool
    knows a mix it (or the player) wrote and never reads it back as a stem. */
inline constexpr const char* kExportMark = "Lumerand Vistarium mix";

/** The file an export writes for a chosen name: its extension replaced by (or given) ".wav". */
juce::File exportTarget (const juce::File& chosen);

/** The file the player's export writes for a name chosen in its dialog: exportTarget, unless a
    file in that folder has the same name ignoring case (the same file on a volume that ignores
    case, a look-alike anywhere else): then that file, so the question before replacing is asked
    about it. */
juce::File exportFileFor (const juce::File& chosen);

/** Renders the whole song from its start into `mix` (resized to two channels of the session's
    length). The session must not be rendering elsewhere (detach the audio callback first). The
    loop region and the playing flag are restored; the playhead ends at the song's start. The
    stems render on up to session.threadsFor (stems) threads (a pool made for this render, and
    the calling thread), span by span; the mix is playback's to the bit on any number. */
void renderMix (StemSession& session, juce::AudioBuffer<float>& mix);

/** Why an export may not go to `target`: it names something other than a regular file or a
    folder (a named pipe, a device, a socket), which the export would replace or block on. Empty
    for a regular file or a new name. Never opens the target. */
juce::String specialFileProblem (const juce::File& target);

/** The file an export to `target` replaces: `target` itself, or when it is a symbolic link the
    file at the end of its links, so the mix is written through the link and the link stays. */
juce::File writtenFile (const juce::File& target);

/** Why the mix cannot go to `target`, the file written for the name `chosen` (see exportTarget),
    judged without opening anything; empty when it can. Refused: a special file by either name
    (specialFileProblem), a link to nothing or in a circle, a folder, a missing folder, a file the
    user may not write (a read-only file is kept, never replaced by a new one), a folder the user
    may not write into, and any place inside /dev, /proc or /sys, where nothing is ever created.
    Links are judged by the file they lead to (writtenFile). */
juce::String exportProblem (const juce::File& chosen, const juce::File& target);

/** Writes `mix` as a stereo 24-bit WAV file at `rate`, marked with kExportMark and carrying no
    other chunk than its format and samples; a target exportProblem refuses is refused, before
    the write and again before the rename. The data goes to a temporary file beside
    writtenFile (target) that replaces it only when every write, the sync and the close
    succeeded, so a failure leaves an existing file as it was; a replaced file keeps its
    permissions. Returns empty on success, else the reason ("no space left on the device" when
    that is it). */
juce::String writeMix (const juce::AudioBuffer<float>& mix, double rate, const juce::File& target);

/** The file is a WAV file carrying kExportMark. */
bool isExportedMix (const juce::File& file);

/** renderMix then writeMix at the session's rate; returns empty on success, else the reason. */
juce::String exportMix (StemSession& session, const juce::File& target);
} // namespace lumerand::player
