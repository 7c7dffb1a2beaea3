#pragma once

#include "ui/art/ArtSets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace lumerand::ui::art
{
/** Everything the art layer has decoded, resampled or rendered, kept for the life of the
    process so paint code pays for it once. Private to the art layer: created by the first
    function that needs it, deleted with the framework's shutdown objects. Message thread only. */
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

    /** The cache, created and published on first use. */
    static Cache& get();

    /** The live cache, or null before first use and after shutdown. */
    static std::atomic<Cache*> singletonHolder;

    /** True when `pixels` belong to a picture kept here (a set picture, a knob frame, a lit-text
        image or the mark), which must never be written into. */
    bool holdsPixels (const juce::ImagePixelData* pixels) const;

    std::vector<DeckSet> decks;     ///< built sets in ascending scale
    std::vector<HeaderSet> headers;
    std::vector<DrawerSet> drawers;
    std::vector<FooterSet> footers;
    std::vector<KnobSet> knobs;
    bool decksBuilt = false, headersBuilt = false, drawersBuilt = false, footersBuilt = false, knobsBuilt = false;

    /** (file name + "|" + pixel size, frame), least recently used first. */
    std::vector<std::pair<juce::String, juce::Image>> knobFrames;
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
