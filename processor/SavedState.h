#pragma once
// The chunk a host stores for one track: its parameters and its stage document in one XML tree,
// wrapped the way the framework wraps XML state. Reading treats the chunk as hostile: a chunk
// that fails one of the four checks changes nothing; inside an accepted chunk every value that
// fails its rule falls back to its default and every number is limited to its range.

#include "track/StateDocument.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace lumerand::state
{
class SavedState
{
public:
    static constexpr int kStateVersion = 1;
    static constexpr int kDocumentVersion = 1;
    /** Largest stage size a chunk may bring back. */
    static constexpr int kMaxStageSize = 4096;
    /** Magic word of the framework's XML state wrapper. */
    static constexpr std::uint32_t kChunkMagic = 0x21324356u;
    /** Largest chunk read; our own are under 1 KB. */
    static constexpr int kMaxChunkBytes = 1 << 20;
    /** Magic word, length word and the closing zero byte. */
    static constexpr int kChunkOverhead = 9;
    /** Longest name or group name a chunk brings back, in characters, cut between whole
        characters as a host's names are: a chunk may carry one as long as its megabyte allows. */
    static constexpr int kMaxNameLength = 255;
    /** How long after a load the track's own changes do not count as local changes. */
    static constexpr std::uint64_t kRestoreHoldMs = 3000;

    /** How many tracks the stage member sees now and has seen at most during this run. */
    struct StageCounts
    {
        std::uint32_t membersOnStage = 1;
        std::uint32_t peakMembersOnStage = 1;
    };

    /** Everything a chunk is written from and read into. */
    struct Track
    {
        juce::AudioProcessorValueTreeState& parameters;
        Document& document;
        std::recursive_mutex& documentLock;
        /** The stage member's counters; called while the document lock is held. */
        std::function<StageCounts()> counts;
        /** Tells the stage member that saved state was loaded, and whether the loaded track stands
            placed; called once per accepted chunk, with the document lock held. */
        std::function<void (bool placed)> markRestored;
    };

    /** Replaces `dest` with the track's chunk. */
    static void write (Track& track, juce::MemoryBlock& dest);

    /** Reads a chunk into the track. Returns the refusal message, or an empty text when the chunk
        was accepted and applied. A refused chunk changes nothing. */
    static juce::String read (Track& track, const void* data, int sizeInBytes);

    // ---- pieces of the two, public for the checks of their rules ---------------------------

    /** Checks a chunk stored as the framework's base64 text ("<byte count>.<characters>", as an
        LV2 host keeps it) before anything decodes it: the refusal message, or empty when the count
        is plain decimal digits within kMaxChunkBytes and the characters are exactly the ones that
        count needs, all of the framework's alphabet. The text ends at `bytes` or a zero byte. The
        framework's decoder sizes its block from the count alone, so a negative or huge count
        would end the host. */
    static juce::String checkStateText (const char* text, std::size_t bytes);

    /** Unwraps and checks a chunk: the refusal message, or empty with `root` set. */
    static juce::String unwrap (const void* data, int sizeInBytes, std::unique_ptr<juce::XmlElement>& root);

    /** A document read from a "DOCUMENT" element; everything it lacks or garbles gets its default.
        Without a "placed" mark (states of earlier versions) it reads as not placed; `read` then
        tells the stage member that a track away from the default place stands placed. */
    static Document readDocument (const juce::XmlElement& element);

    /** The parameter tree's state with unsaved parameters left out and tail modes limited to the
        two saved ones. */
    static std::unique_ptr<juce::XmlElement> parametersXml (juce::AudioProcessorValueTreeState& parameters);

    /** An integer read like C's atoi (white space, sign, digits; no digits reads 0), but saturated
        to the int range where atoi would overflow. */
    static int readInt (const juce::String& text) noexcept;

    /** A numeric attribute; nothing when it is missing or not a finite number. */
    static std::optional<double> readNumber (const juce::XmlElement& element, juce::StringRef name);

    /** A colour "#RRGGBB" (exactly six hex digits) as an opaque ARGB word, else kNoColour. */
    static std::uint32_t readColour (const juce::String& text) noexcept;

    /** A group of exactly 16 hex digits, else 0. */
    static std::uint64_t readGroup (const juce::String& text) noexcept;

    /** The first child whose tag equals `tag` ignoring case, or null. */
    static const juce::XmlElement* childIgnoringCase (const juce::XmlElement& parent, juce::StringRef tag) noexcept;
};
} // namespace lumerand::state
