#include "ui/art/Cache.h"

namespace lumerand::ui::art
{
std::atomic<Cache*> Cache::singletonHolder { nullptr };

Cache::~Cache()
{
    auto* self = this;
    singletonHolder.compare_exchange_strong (self, nullptr);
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
