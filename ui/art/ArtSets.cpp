#include "ui/art/ArtSets.h"

#include "ui/art/Cache.h"
#include "ui/art/ImageOps.h"
#include "ui/art/Resources.h"
#include "platform/Platform.h"

#include <algorithm>
#include <iterator>
#include <type_traits>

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
static_assert (std::size (kDensities) == kSetDensities.size());
static_assert (kDensities[0].scale == kSetDensities[0] && kDensities[1].scale == kSetDensities[1]);

/** Knob strips hold frames 0..60. */
constexpr int kLastKnobFrame = 60;
/** Sets above this scale use the dense knob strips. */
constexpr float kDenseKnobScale = 2.5f;
/** Most threads decoding one set's pictures: the largest picture bounds the time anyway. */
constexpr int kMostDecoders = 4;

/** A set's pictures at one density, decoded in parallel; each job writes its own member. */
template <typename Set>
Set decodedSet (const Density& density, const detail::PictureLoader& load)
{
    Set set;
    set.scale = density.scale;
    const int threads = std::min (platform::availableProcessors(), kMostDecoders);
    platform::runJobs ((int) Set::files.size(), threads, [&] (int i)
    {
        const auto& [name, member] = Set::files[(size_t) i];
        set.*member = load (juce::String (name) + density.setSuffix);
    });
    return set;
}

template <typename Set>
bool hasPlates (const Set& set)
{
    return std::all_of (Set::plates.begin(), Set::plates.end(), [&set] (auto member) { return (set.*member).isValid(); });
}

/** Slot `i` of the shelf decoded (by this thread, or awaited from the one decoding it), or null
    when its plates are missing. */
template <typename Set>
const Set* slot (Cache& cache, Shelf<Set>& shelf, size_t i)
{
    using S = Shelf<Set>;
    auto& state = shelf.states[i];
    int seen = state.load (std::memory_order_acquire);
    if (seen == S::untried)
    {
        std::unique_lock lock (cache.shelfLock);
        seen = state.load (std::memory_order_acquire);
        if (seen == S::untried)
        {
            state.store (S::decoding, std::memory_order_relaxed);
            lock.unlock();
            Set set;
            try
            {
                set = decodedSet<Set> (kDensities[i], [] (const juce::String& name) { return png (name); });
            }
            catch (...)
            {
                // Left to be tried again, and nobody left waiting for it.
                lock.lock();
                state.store (S::untried, std::memory_order_relaxed);
                cache.shelfChanged.notify_all();
                throw;
            }
            const bool built = hasPlates (set);
            lock.lock();
            if (built)
                shelf.sets[i] = std::move (set);
            seen = built ? S::ready : S::missing;
            state.store (seen, std::memory_order_release);
            cache.shelfChanged.notify_all();
        }
    }
    if (seen == S::decoding)
    {
        std::unique_lock lock (cache.shelfLock);
        cache.shelfChanged.wait (lock, [&state] { return state.load (std::memory_order_acquire) != S::decoding; });
        seen = state.load (std::memory_order_acquire);
        if (seen == S::untried) // the decoding thread failed: try it here
        {
            lock.unlock();
            return slot (cache, shelf, i);
        }
    }
    return seen == S::ready ? &shelf.sets[i] : nullptr;
}

/** The slot a pick at `density` looks at first: the first density at least density - 0.01, else
    the densest. */
size_t slotFor (float density)
{
    for (size_t i = 0; i < kSetDensities.size(); ++i)
        if (kSetDensities[i] >= density - 0.01f)
            return i;
    return kSetDensities.size() - 1;
}

/** pick() over the shelf, decoding only the slots it has to look at: the first density at least
    density - 0.01 whose set is built, else the densest built below that. */
template <typename Set>
const Set& picked (Shelf<Set>& shelf, float density, const Set& none)
{
    auto& cache = Cache::get();
    const float t = density - 0.01f;
    for (size_t i = 0; i < kSetDensities.size(); ++i)
        if (kSetDensities[i] >= t)
            if (const auto* set = slot (cache, shelf, i))
                return *set;
    for (size_t i = kSetDensities.size(); i-- > 0;)
        if (kSetDensities[i] < t)
            if (const auto* set = slot (cache, shelf, i))
                return *set;
    return none;
}

template <typename Set>
std::vector<Set> buildSets (const detail::PictureLoader& load)
{
    std::vector<Set> sets;
    for (const auto& density : kDensities)
        if (auto set = decodedSet<Set> (density, load); hasPlates (set))
            sets.push_back (std::move (set));
    return sets;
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
    return picked (Cache::get().decks, density, none);
}

const HeaderSet& headerFor (float density)
{
    static const HeaderSet none;
    return picked (Cache::get().headers, density, none);
}

const FooterSet& footerFor (float density)
{
    static const FooterSet none;
    return picked (Cache::get().footers, density, none);
}

const DrawerSet& drawerFor (float density)
{
    static const DrawerSet none;
    return picked (Cache::get().drawers, density, none);
}

void warmUp (float density)
{
    auto& cache = Cache::get();
    const auto i = slotFor (density);
    if (cache.warmed[i])
        return;
    cache.warmed[i] = true;
    const auto untried = [i] (const auto& shelf)
    {
        return shelf.states[i].load() == std::decay_t<decltype (shelf)>::untried;
    };
    if (! untried (cache.headers) && ! untried (cache.decks) && ! untried (cache.drawers))
        return;
    cache.warmers.emplace_back ([&cache, i]
    {
        try
        {
            // The kinds side by side: each is as slow as its largest picture, which one thread decodes.
            platform::runJobs (3, 3, [&cache, i] (int kind)
            {
                if (kind == 0)
                    slot (cache, cache.headers, i);
                else if (kind == 1)
                    slot (cache, cache.decks, i);
                else
                    slot (cache, cache.drawers, i);
            });
        }
        catch (...)
        {
            // Out of memory or threads: the paint decodes what is missing itself.
        }
    });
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

namespace
{
/** Most warm-up threads kept before the oldest are joined: they finished long before. */
constexpr size_t kMostWarmers = 8;

/** The knob frame's file, or empty when knobFrame gives a null image for these arguments. */
juce::String knobFileName (const KnobSet& set, const char* stripName, int frame, int pixelSize)
{
    if (pixelSize <= 0 || ! set.available || stripName == nullptr)
        return {};
    const int clamped = std::clamp (frame, 0, kLastKnobFrame);
    return juce::String (stripName) + "_" + juce::String (clamped).paddedLeft ('0', 3)
           + (set.scale > kDenseKnobScale ? "_x36.png" : "_x2.png");
}

juce::String knobKey (const juce::String& fileName, int pixelSize)
{
    return fileName + "|" + juce::String (pixelSize);
}

juce::Image decodedKnobFrame (const juce::String& fileName, int pixelSize)
{
    const auto decoded = png (fileName);
    return decoded.isValid() ? scaledByArea (decoded, pixelSize, pixelSize) : juce::Image();
}

bool knobPending (const Cache& cache, const juce::String& key)
{
    return std::find (cache.knobsPending.begin(), cache.knobsPending.end(), key) != cache.knobsPending.end();
}

/** The kept frame for `key`, now the most recently used, or null. Under `knobLock`. */
const juce::Image* keptKnobFrame (Cache& cache, const juce::String& key)
{
    auto& frames = cache.knobFrames;
    const auto found = std::find_if (frames.begin(), frames.end(), [&key] (const auto& e) { return e.first == key; });
    if (found == frames.end())
        return nullptr;
    std::rotate (found, found + 1, frames.end());
    return &frames.back().second;
}

/** Keeps `image` under `key` unless a frame is kept there already. Under `knobLock`. */
void keepKnobFrame (Cache& cache, const juce::String& key, const juce::Image& image)
{
    if (keptKnobFrame (cache, key) != nullptr)
        return;
    auto& frames = cache.knobFrames;
    if (frames.size() >= Cache::kMaxKnobFrames)
        frames.erase (frames.begin());
    frames.emplace_back (key, image);
}
} // namespace

juce::Image knobFrame (const KnobSet& set, const char* stripName, int frame, int pixelSize)
{
    const auto fileName = knobFileName (set, stripName, frame, pixelSize);
    if (fileName.isEmpty())
        return {};
    const auto key = knobKey (fileName, pixelSize);
    auto& cache = Cache::get();
    {
        std::unique_lock lock (cache.knobLock);
        cache.knobStored.wait (lock, [&] { return ! knobPending (cache, key); });
        if (const auto* kept = keptKnobFrame (cache, key))
            return *kept;
        if (cache.knobsMissing.count (key) != 0)
            return {};
    }
    const auto image = decodedKnobFrame (fileName, pixelSize);
    const std::lock_guard lock (cache.knobLock);
    if (! image.isValid())
    {
        cache.knobsMissing.insert (key);
        return {};
    }
    keepKnobFrame (cache, key, image);
    return image;
}

void warmKnobFrames (const KnobSet& set, const std::vector<KnobFrameWanted>& wanted)
{
    auto& cache = Cache::get();
    std::vector<std::pair<juce::String, int>> jobs; // (file name, pixel size)
    {
        const std::lock_guard lock (cache.knobLock);
        for (const auto& w : wanted)
        {
            const auto fileName = knobFileName (set, w.stripName, w.frame, w.pixelSize);
            const auto key = knobKey (fileName, w.pixelSize);
            const bool known = std::find_if (cache.knobFrames.begin(), cache.knobFrames.end(),
                                             [&key] (const auto& e) { return e.first == key; })
                               != cache.knobFrames.end();
            if (fileName.isEmpty() || known || knobPending (cache, key) || cache.knobsMissing.count (key) != 0)
                continue;
            cache.knobsPending.push_back (key);
            jobs.emplace_back (fileName, w.pixelSize);
        }
    }
    if (jobs.empty())
        return;

    // Whatever happens to a job, its key stops being pending, so nobody waits for it forever.
    const auto settle = [&cache] (const juce::String& key, const juce::Image* image)
    {
        const std::lock_guard lock (cache.knobLock);
        if (image != nullptr && image->isValid())
            keepKnobFrame (cache, key, *image);
        else if (image != nullptr)
            cache.knobsMissing.insert (key);
        cache.knobsPending.erase (std::remove (cache.knobsPending.begin(), cache.knobsPending.end(), key),
                                  cache.knobsPending.end());
        cache.knobStored.notify_all();
    };
    if (cache.warmers.size() >= kMostWarmers)
    {
        cache.warmers.front().join();
        cache.warmers.erase (cache.warmers.begin());
    }
    try
    {
        cache.warmers.emplace_back ([jobs, settle]
        {
            std::vector<char> done (jobs.size(), 0);
            try
            {
                const int threads = std::min ({ platform::availableProcessors(), kMostDecoders, (int) jobs.size() });
                platform::runJobs ((int) jobs.size(), threads, [&] (int i)
                {
                    const auto& [fileName, size] = jobs[(size_t) i];
                    const auto image = decodedKnobFrame (fileName, size);
                    settle (knobKey (fileName, size), &image);
                    done[(size_t) i] = 1;
                });
            }
            catch (...)
            {
                // Out of memory or threads: the paint decodes what is missing itself.
            }
            for (size_t i = 0; i < jobs.size(); ++i)
                if (done[i] == 0)
                    settle (knobKey (jobs[i].first, jobs[i].second), nullptr);
        });
    }
    catch (...)
    {
        for (const auto& [fileName, size] : jobs)
            settle (knobKey (fileName, size), nullptr);
    }
}
} // namespace lumerand::ui::art
