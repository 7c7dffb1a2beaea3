#include "ui/art/ArtSets.h"

#include "ui/art/Cache.h"
#include "ui/art/ImageOps.h"
#include "ui/art/Resources.h"

#include <algorithm>

namespace lumerand::ui::art
{
namespace
{
/** The densities the art is drawn at, with their file suffixes, densest last. */
struct Density
{
    float scale;
    const char* setSuffix;  // after a set picture's base name
    const char* knobSuffix; // after a knob frame's name
};
constexpr Density kDensities[] = { { 2.0f, "@2x.png", "_x2.png" }, { 3.6f, "@3.6x.png", "_x36.png" } };

/** Knob strips hold frames 0..60. */
constexpr int kLastKnobFrame = 60;
/** Sets above this scale use the dense knob strips. */
constexpr float kDenseKnobScale = 2.5f;

template <typename Set>
std::vector<Set> buildSets (const detail::PictureLoader& load)
{
    std::vector<Set> sets;
    for (const auto& density : kDensities)
    {
        Set set;
        set.scale = density.scale;
        for (const auto& [name, member] : Set::files)
            set.*member = load (juce::String (name) + density.setSuffix);
        const bool platesDecoded =
            std::all_of (Set::plates.begin(), Set::plates.end(), [&set] (auto member) { return (set.*member).isValid(); });
        if (platesDecoded)
            sets.push_back (std::move (set));
    }
    return sets;
}

/** Builds a kind once per process (a missing plate is not retried) and picks from it. */
template <typename Set>
const Set& builtAndPicked (std::vector<Set>& sets, bool& built, float density, const Set& none)
{
    if (! built)
    {
        sets = buildSets<Set> ([] (const juce::String& name) { return png (name); });
        built = true;
    }
    return pick (sets, density, none);
}
} // namespace

namespace detail
{
std::vector<DeckSet> buildDeckSets (const PictureLoader& load) { return buildSets<DeckSet> (load); }
std::vector<HeaderSet> buildHeaderSets (const PictureLoader& load) { return buildSets<HeaderSet> (load); }
std::vector<FooterSet> buildFooterSets (const PictureLoader& load) { return buildSets<FooterSet> (load); }
std::vector<DrawerSet> buildDrawerSets (const PictureLoader& load) { return buildSets<DrawerSet> (load); }
} // namespace detail

const DeckSet& deckFor (float density)
{
    static const DeckSet none;
    auto& cache = Cache::get();
    return builtAndPicked (cache.decks, cache.decksBuilt, density, none);
}

const HeaderSet& headerFor (float density)
{
    static const HeaderSet none;
    auto& cache = Cache::get();
    return builtAndPicked (cache.headers, cache.headersBuilt, density, none);
}

const FooterSet& footerFor (float density)
{
    static const FooterSet none;
    auto& cache = Cache::get();
    return builtAndPicked (cache.footers, cache.footersBuilt, density, none);
}

const DrawerSet& drawerFor (float density)
{
    static const DrawerSet none;
    auto& cache = Cache::get();
    return builtAndPicked (cache.drawers, cache.drawersBuilt, density, none);
}

const KnobSet& knobsFor (float density)
{
    static const KnobSet none;
    auto& cache = Cache::get();
    if (! cache.knobsBuilt)
    {
        // Only the body strip's first frame is probed; the lens strips ship with it.
        for (const auto& d : kDensities)
        {
            int size = 0;
            if (resourceFor (juce::String ("knob_secondary_000") + d.knobSuffix, size) != nullptr)
                cache.knobs.push_back ({ d.scale, true });
        }
        cache.knobsBuilt = true;
    }
    return pick (cache.knobs, density, none);
}

juce::Image knobFrame (const KnobSet& set, const char* stripName, int frame, int pixelSize)
{
    if (pixelSize <= 0 || ! set.available || stripName == nullptr)
        return {};

    const int clamped = std::clamp (frame, 0, kLastKnobFrame);
    const auto fileName = juce::String (stripName) + "_" + juce::String (clamped).paddedLeft ('0', 3)
                          + (set.scale > kDenseKnobScale ? "_x36.png" : "_x2.png");
    const auto key = fileName + "|" + juce::String (pixelSize);

    auto& frames = Cache::get().knobFrames;
    const auto found = std::find_if (frames.begin(), frames.end(), [&key] (const auto& e) { return e.first == key; });
    if (found != frames.end())
    {
        std::rotate (found, found + 1, frames.end());
        return frames.back().second;
    }

    const auto decoded = png (fileName);
    if (! decoded.isValid())
        return {};
    auto image = scaledByArea (decoded, pixelSize, pixelSize);
    if (frames.size() >= Cache::kMaxKnobFrames)
        frames.erase (frames.begin());
    frames.emplace_back (key, image);
    return image;
}
} // namespace lumerand::ui::art
