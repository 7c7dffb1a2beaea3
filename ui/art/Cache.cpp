/*
 * Publishes one shared cache through an atomic pointer and tells pixel-writing code whether an
 * image's pixels belong to it. The pointer is filled by a compare-exchange in get(), and the
 * destructor joins the warm-up threads before it withdraws the pointer and the members go.
 */
#include "ui/art/Cache.h"

namespace lumerand::ui::art
{
std::atomic<Cache*> Cache::singletonHolder { nullptr };

Cache::~Cache()
{
    for (auto& warmer : warmers)
        warmer.join();
    // Clears the holder only when it points here: an instance that lost the race in get() is
    // deleted too and must leave the winner published.
    auto* self = this;
    singletonHolder.compare_exchange_strong (self, nullptr);
}

namespace
{
template <typename Set>
bool setsHold (const Shelf<Set>& shelf, const juce::ImagePixelData* pixels)
{
    // Slots not yet ready are skipped, since another thread may be writing their pictures.
    for (size_t i = 0; i < shelf.sets.size(); ++i)
        if (shelf.states[i].load (std::memory_order_acquire) == Shelf<Set>::ready)
            for (const auto& [name, member] : Set::files)
                if ((shelf.sets[i].*member).getPixelData() == pixels)
                    return true;
    return false;
}
} // namespace

bool Cache::holdsPixels (const juce::ImagePixelData* pixels) const
{
    if (pixels == nullptr)
        return false;
    if (mark.getPixelData() == pixels)
        return true;
    {
        const std::lock_guard lock (knobLock);
        for (const auto& entry : knobFrames)
            if (entry.second.getPixelData() == pixels)
                return true;
    }
    for (const auto& entry : litText)
        if (entry.second.getPixelData() == pixels)
            return true;
    return setsHold (decks, pixels) || setsHold (headers, pixels) || setsHold (footers, pixels)
           || setsHold (drawers, pixels);
}

Cache& Cache::get()
{
    if (auto* cache = singletonHolder.load())
        return *cache;
    // Threads asking at once each make one; the first published wins, the others go again.
    auto* cache = new Cache();
    Cache* none = nullptr;
    if (singletonHolder.compare_exchange_strong (none, cache))
        return *cache;
    delete cache;
    // The failed exchange stored the winner's pointer in `none`.
    return *none;
}
} // namespace lumerand::ui::art
