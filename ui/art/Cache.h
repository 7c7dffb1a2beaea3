#pragma once

#include "ui/art/ArtSets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace lumerand::ui::art
{
/** One kind's sets, a slot per density of `kSetDensities`, each decoded at most once per
    process, on first use. A slot never moves, so a reference to its set stays valid until
    shutdown. A slot's set is written only while its state is `decoding` and read only once it
    is `ready` (release/acquire on the state). */
template <typename Set>
struct Shelf
{
    enum State : int
    {
        untried,  ///< never asked for
        decoding, ///< one thread is decoding it; others wait on the cache's `shelfChanged`
        ready,    ///< decoded with its plates: `sets[i]` is final
        missing   ///< a plate did not decode: there is no set at this density
    };
    std::array<Set, kSetDensities.size()> sets {};
    std::array<std::atomic<int>, kSetDensities.size()> states {};
};

/** Everything the art layer has decoded, resampled or rendered, kept for the life of the
    process so paint code pays for it once. Private to the art layer: created by the first
    function that needs it, deleted with the framework's shutdown objects. Message thread only,
    but for the shelves, which any thread may fill and read (the warm-up thread does), and the
    knob frames, which the warm-up threads store under `knobLock`. */
class Cache : public juce::DeletedAtShutdown
{
public:
    /** Most knob frames kept; the least recently used goes first. A sweep of one knob passes
        every frame of its body strip and of its lens strip (61 each), and all six knobs share
        those strips at one size, so this holds both films whole plus a few idle-lens frames and
        a drag never decodes. At most 128 x size x size x 4 bytes: 4.7 MB for the 96-pixel knobs
        of a 1x display, 42 MB at 3x. */
    static constexpr size_t kMaxKnobFrames = 128;
    /** At this many lit-text images the map is emptied before the next one is stored. */
    static constexpr size_t kMaxLitText = 257;

    Cache() = default;
    ~Cache() override;

    /** The cache, created and published on first use (by one thread, when several ask at once). */
    static Cache& get();

    /** The live cache, or null before first use and after shutdown. */
    static std::atomic<Cache*> singletonHolder;

    /** True when `pixels` belong to a picture kept here (a set picture, a knob frame, a lit-text
        image or the mark), which must never be written into. */
    bool holdsPixels (const juce::ImagePixelData* pixels) const;

    Shelf<DeckSet> decks;
    Shelf<HeaderSet> headers;
    Shelf<DrawerSet> drawers;
    Shelf<FooterSet> footers;
    /** Guards the shelves' hand-over from `decoding` to `ready` or `missing`. */
    std::mutex shelfLock;
    std::condition_variable shelfChanged;
    /** Threads decoding ahead of a first paint (warmUp, at most one per density, and
        warmKnobFrames); joined before anything here is deleted. `warmed` marks the densities a
        set warm-up was started for. */
    std::vector<std::thread> warmers;
    std::array<bool, kSetDensities.size()> warmed {};

    std::vector<KnobSet> knobs;
    bool knobsBuilt = false;

    /** (file name + "|" + pixel size, frame), least recently used first. */
    std::vector<std::pair<juce::String, juce::Image>> knobFrames;
    /** Keys of the knob frames a warm-up thread is decoding now. */
    std::vector<juce::String> knobsPending;
    /** Keys of knob frames whose file gave no picture: the art is built in, so it never will. */
    std::set<juce::String> knobsMissing;
    /** Guards `knobFrames`, `knobsPending` and `knobsMissing`, which warm-up threads fill too. */
    mutable std::mutex knobLock;
    std::condition_variable knobStored;
    /** Typefaces by font file name; null marks a file that gave none (tried again next time). */
    std::map<juce::String, juce::ReferenceCountedObjectPtr<juce::Typeface>> faces;
    /** Finished lit-text images by their key. */
    std::map<juce::String, juce::Image> litText;
    juce::Image mark;
    std::unique_ptr<juce::Drawable> wordmark;
    bool lockupLoaded = false;

private:
    JUCE_DECLARE_NON_COPYABLE (Cache)
};
} // namespace lumerand::ui::art
