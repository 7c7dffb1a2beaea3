/*
 * Builds the process's one registry object on first use and binds it to the static in-process
 * table.
 */
#include "peers/InProcessRegistry.h"

#include "platform/Platform.h"

namespace lumerand::peers
{
InProcessRegistry& InProcessRegistry::instance()
{
    static InProcessRegistry registry;
    return registry;
}

InProcessRegistry::InProcessRegistry() noexcept
{
    auto& table = detail::gInProcessTable;
    // A zeroed table lacks the magic, so its header is written before bind.
    if (loadTableMagic (table.header) != kTableMagic)
        writeTableHeader (table.header, kSlotCount, static_cast<uint64_t> (platform::wallClockMs()),
                          static_cast<uint32_t> (platform::currentPid()));
    bind (&table, kSlotCount, false);
}
} // namespace lumerand::peers
