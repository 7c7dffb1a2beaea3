#include "ui/art/Cache.h"

namespace lumerand::ui::art
{
std::atomic<Cache*> Cache::singletonHolder { nullptr };

Cache::~Cache()
{
    auto* self = this;
    singletonHolder.compare_exchange_strong (self, nullptr);
}

namespace
{
template <typename Set>
bool setsHold (const std::vector<Set>& sets, const juce::ImagePixelData* pixels)
{
    for (const auto& set : sets)
        for (const auto& [name, member] : Set::files)
            if ((set.*member).getPixelData() == pixels)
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
    for (const auto& entry : knobFrames)
        if (entry.second.getPixelData() == pixels)
            return true;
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
    auto* cache = new Cache();
    singletonHolder.exchange (cache);
    return *cache;
}
} // namespace lumerand::ui::art
