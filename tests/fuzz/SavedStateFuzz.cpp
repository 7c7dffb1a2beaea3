// libFuzzer entry: feeds every input to the saved-state reader of a track with the real parameter
// tree, then saves the track again. An input that starts with '<' is taken as the XML text and
// wrapped as the framework wraps it, so mutations spend their time on the text; any other input
// is taken as a whole chunk, wrapper included. Whatever the input, the reader must return (no
// hang, no crash, nothing the checkers report) and a save after an accepted chunk must read back.

#include "processor/SavedState.h"
#include "tests/support/QuietProcessor.h"
#include "track/Parameters.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
using lumerand::state::Document;
using lumerand::state::SavedState;

struct FuzzTrack
{
    struct Holder : lumerand::test::QuietProcessor
    {
        juce::AudioProcessorValueTreeState parameters { *this, nullptr, "PARAMETERS", lumerand::params::createLayout() };
    };

    Holder holder;
    Document document;
    std::recursive_mutex lock;
    SavedState::Track track { holder.parameters, document, lock, [] { return SavedState::StageCounts {}; }, [] (bool) {} };
};

std::vector<char> wrapped (const uint8_t* text, size_t size)
{
    std::vector<char> chunk (8 + size + 1, 0);
    const uint32_t words[2] = { SavedState::kChunkMagic, static_cast<uint32_t> (size) };
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < 4; ++i)
            chunk[static_cast<size_t> (4 * w + i)] = static_cast<char> ((words[w] >> (8 * i)) & 0xFF);
    std::memcpy (chunk.data() + 8, text, size);
    return chunk;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Kept for the whole run and never destroyed: the framework's own objects go at its shutdown,
    // which must not run again from the exit handlers.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    static auto* track = new FuzzTrack();
    (void) juce;

    const auto chunk = size > 0 && data[0] == '<' ? wrapped (data, size)
                                                  : std::vector<char> (data, data + size);
    if (chunk.size() > static_cast<size_t> (SavedState::kMaxChunkBytes) + 64)
        return -1;
    const auto refusal = SavedState::read (track->track, chunk.data(), static_cast<int> (chunk.size()));
    if (refusal.isNotEmpty())
        return 0;

    juce::MemoryBlock saved;
    SavedState::write (track->track, saved);
    FuzzTrack again;
    if (SavedState::read (again.track, saved.getData(), static_cast<int> (saved.getSize())).isNotEmpty())
        std::abort();  // our own save must always read back
    return 0;
}
