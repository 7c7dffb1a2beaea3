#pragma once
// Shared fixtures of the peer table tests: table memory, states, claims and commands.

#include "platform/Platform.h"
#include "peers/PeerRecords.h"
#include "peers/TableBus.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace lumerand::peers::test
{
/** Zeroed, page-aligned memory for a table; MAP_SHARED survives fork, so a child process and its
    parent see the same bytes, as two processes that map one segment do. */
class TableMemory
{
public:
    explicit TableMemory (uint32_t slots = kSlotCount)
        : slotCount (slots), bytes (static_cast<size_t> (tableBytes (slots)))
    {
        base = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            base = nullptr;
        if (base != nullptr)
            writeTableHeader (*header(), slotCount, 1, static_cast<uint32_t> (::getpid()));
    }
    ~TableMemory()
    {
        if (base != nullptr)
            ::munmap (base, bytes);
    }
    TableMemory (const TableMemory&) = delete;
    TableMemory& operator= (const TableMemory&) = delete;

    TableHeader* header() const { return static_cast<TableHeader*> (base); }
    Slot& slot (uint32_t i) const { return reinterpret_cast<Slot*> (static_cast<uint8_t*> (base) + kHeaderSize)[i]; }

    uint32_t slotCount;
    size_t bytes;
    void* base = nullptr;
};

inline Uuid uuidOf (uint64_t n) { Uuid u; u.words[0] = n; u.words[1] = n * 0x9e3779b97f4a7c15ull + 1; return u; }

/** A sealed state of a member whose fields all derive from one number. */
inline PeerState stateFor (const Uuid& uuid, uint64_t token, uint32_t pid = static_cast<uint32_t> (::getpid()))
{
    PeerState s {};
    s.uuid = uuid;
    s.pid = pid;
    s.token = token;
    s.createdMs = 1000 + token;
    s.x = 0.25f;
    s.z = 0.5f;
    setFieldText (s.name, "member");
    sealState (s);
    return s;
}

inline ClaimInfo claimFor (const Uuid& uuid, uint64_t token, uint32_t pid = static_cast<uint32_t> (::getpid()),
                           uint64_t startUs = platform::processStartMicros (::getpid()))
{
    ClaimInfo info;
    info.uuid = uuid;
    info.pid = pid;
    info.token = token;
    info.ownerStartUs = startUs;
    info.createdMs = 1000 + token;
    return info;
}

inline Command commandWith (uint32_t key, float value = 0.0f, CommandOp op = CommandOp::setParam)
{
    Command c {};
    c.opcode = op;
    c.key = key;
    c.value = value;
    c.senderPid = static_cast<uint32_t> (::getpid());
    c.senderToken = 77;
    return c;
}

/** Polls everything waiting (several calls when more than one poll's worth waits). */
inline std::vector<Command> drain (PeerBus& bus, SlotHandle handle, InboxCursor& cursor)
{
    std::vector<Command> out;
    for (int i = 0; i < 64; ++i)
        if (bus.poll (handle, cursor, [&] (const Command& c) { out.push_back (c); }) == 0)
            break;
    return out;
}

inline std::vector<PeerRecord> records (PeerBus& bus, SnapshotOptions options = {})
{
    std::vector<PeerRecord> out;
    bus.snapshot ([&] (const PeerRecord& r) { out.push_back (r); }, options);
    return out;
}
} // namespace lumerand::peers::test
