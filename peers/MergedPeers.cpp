/*
 * Merges the snapshots of up to three tables into one fixed array, with a hash index over (pid,
 * token) to spot a member seen twice. collect clears the view and walks the tables in argument
 * order; add then lists each new member or marks the table's bit on a known one. find follows the
 * same probe path as add. Nothing here locks, so collect and find must not overlap on one view.
 */
#include "peers/MergedPeers.h"

namespace lumerand::peers
{
static_assert (MergedPeers::kMaxEntries < MergedPeers::kIndexCells,
               "the index must keep an empty cell so every probe ends");
static_assert (MergedPeers::kMaxEntries < 0xffff, "entry numbers + 1 must fit the index cells");

std::unique_ptr<MergedPeers> MergedPeers::create()
{
    return std::make_unique<MergedPeers>();
}

void MergedPeers::collect (PeerBus* bus0, PeerBus* bus1, PeerBus* bus2, uint32_t selfPid, uint64_t selfToken)
{
    count = 0;
    dropped = 0;
    seenPerBus.fill (0);
    index.fill (0);

    PeerBus* const buses[kBusCount] = { bus0, bus1, bus2 };
    const SnapshotOptions options { .includeStale = false, .reclaimDead = true };
    for (uint32_t b = 0; b < kBusCount; ++b)
    {
        auto* bus = buses[b];
        if (bus == nullptr || ! bus->isOpen())
            continue;
        auto onRecord = [this, b, selfPid, selfToken] (const PeerRecord& record) { add (record, b, selfPid, selfToken); };
        bus->snapshot (onRecord, options);
    }
}

void MergedPeers::add (const PeerRecord& record, uint32_t bus, uint32_t selfPid, uint64_t selfToken) noexcept
{
    ++seenPerBus[bus];
    const uint32_t pid = record.state.pid;
    const uint64_t token = record.state.token;
    if (pid == selfPid && token == selfToken)
        return;

    for (uint32_t cell = homeCell (pid, token);; cell = (cell + 1) % kIndexCells)
    {
        const uint16_t slotOfEntry = index[cell];
        if (slotOfEntry == 0)
        {
            // Fullness matters only for a new member: one already listed is matched before an
            // empty cell is reached and still gains its table bit.
            if (count >= kMaxEntries)
            {
                ++dropped;
                return;
            }
            auto& entry = entries[count];
            entry.state = record.state;
            entry.verdict = record.verdict;
            entry.slot = record.slot;
            entry.busMask = static_cast<uint8_t> (1u << bus);
            const uint8_t sameProcess = pid == selfPid ? 1 : 0;
            // Table 1 gives 2 - 1 = 1 for the own process and 2 for another; table 2 gives 3 and
            // 4.
            entry.origin = bus == 0 ? 0 : static_cast<uint8_t> (2 * bus - sameProcess);
            // count rises first, so entry 0 is stored as 1 and 0 stays free to mean empty.
            index[cell] = static_cast<uint16_t> (++count);
            return;
        }
        auto& entry = entries[slotOfEntry - 1u];
        if (entry.state.pid == pid && entry.state.token == token)
        {
            // The first table to report a member keeps its state; later ones only add their bit.
            entry.busMask = static_cast<uint8_t> (entry.busMask | (1u << bus));
            return;
        }
    }
}

const MergedPeer* MergedPeers::find (uint32_t pid, uint64_t token) const noexcept
{
    for (uint32_t cell = homeCell (pid, token);; cell = (cell + 1) % kIndexCells)
    {
        const uint16_t slotOfEntry = index[cell];
        // Cells are not emptied between collects, so the first empty cell proves the member
        // absent.
        if (slotOfEntry == 0)
            return nullptr;
        const auto& entry = entries[slotOfEntry - 1u];
        if (entry.state.pid == pid && entry.state.token == token)
            return &entry;
    }
}
} // namespace lumerand::peers
