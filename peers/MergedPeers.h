#pragma once
// One view of every member that the process's tables report, rebuilt by the stage service once per
// cycle. A member found on several tables is listed once, with a bit per table that saw it.

#include "peers/PeerBus.h"

#include <array>
#include <cstdint>
#include <memory>

namespace lumerand::peers
{
/** One member of the merged view. */
struct MergedPeer
{
    PeerState state;             ///< as reported by the first table that saw the member
    uint8_t origin = 0;          ///< 0 first table; 1/2 second table (same/other process); 3/4 third
    uint8_t busMask = 0;         ///< bit b set when table b reported the member
    Verdict verdict = Verdict::current;
    uint32_t slot = 0;           ///< slot index in the first table that saw it
};

static_assert (sizeof (MergedPeer) == 520);

/** The merged view: a fixed block that is allocated once and refilled by `collect`. About 400 KB,
    so it lives on the heap (see `create`), never on a stack. */
class MergedPeers
{
public:
    static constexpr uint32_t kMaxEntries = 768;
    static constexpr uint32_t kIndexCells = 4096;
    static constexpr uint32_t kBusCount = 3;

    std::array<MergedPeer, kMaxEntries> entries {};
    uint32_t count = 0;
    /** Distinct members left out because the view was full. */
    uint32_t dropped = 0;
    /** Records each table reported, the caller's own member included. */
    std::array<uint32_t, kBusCount> seenPerBus {};
    /** Open-addressed index by (pid, token): entry number + 1, 0 = empty. */
    std::array<uint16_t, kIndexCells> index {};

    /** A view on the heap. */
    static std::unique_ptr<MergedPeers> create();

    /** Rebuilds the view from the snapshots of up to three tables (null or closed ones are passed
        over), leaving out the member whose pid and token equal the self pair. Snapshots leave out
        stale members and free dead slots. Allocates nothing. */
    void collect (PeerBus* bus0, PeerBus* bus1, PeerBus* bus2, uint32_t selfPid, uint64_t selfToken);

    /** The entry of a member, or null. */
    const MergedPeer* find (uint32_t pid, uint64_t token) const noexcept;

    /** Index cell where the search for a member starts. */
    static uint32_t homeCell (uint32_t pid, uint64_t token) noexcept
    {
        const uint64_t h = (uint64_t { pid } * 0x9e3779b97f4a7c15ull) ^ token;
        return static_cast<uint32_t> ((h ^ (h >> 29)) % kIndexCells);
    }

private:
    void add (const PeerRecord& record, uint32_t bus, uint32_t selfPid, uint64_t selfToken) noexcept;
};
} // namespace lumerand::peers
