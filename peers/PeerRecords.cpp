/*
 * Computes and checks the hashes over state records and commands, turns enum values into text and
 * publishes a table's header. A writer calls sealState after its last change to a record, since
 * the seal covers bytes 0..503 as they stand at that moment; stateIsValid recomputes it on the
 * reading side. Commands follow the same pattern with a 32-bit checksum. Table headers carry no
 * hash: their magic word, stored last, marks them complete.
 */
#include "peers/PeerRecords.h"

namespace lumerand::peers
{
namespace
{
    constexpr size_t kSealedWords = offsetof (PeerState, seal) / 8;       // 63 words, bytes 0..503
    constexpr size_t kChecksumWords = offsetof (Command, value) / 8;      // 6 words, bytes 0..47
    constexpr size_t kChecksumBytesEnd = offsetof (Command, checksum);    // then bytes 48..51

    uint64_t wordAt (const void* base, size_t index) noexcept
    {
        // Records are packed to 4 bytes, so one may start off an 8-byte boundary; memcpy reads the
        // word without needing alignment.
        uint64_t w;
        std::memcpy (&w, static_cast<const uint8_t*> (base) + index * 8, 8);
        return w;
    }
} // namespace

uint64_t computeSeal (const PeerState& state) noexcept
{
    // FNV-1a over whole 64-bit words: an eighth of the multiplications of the byte-wise hash, and
    // every bit of every field still reaches the result.
    uint64_t h = kFnvOffset64;
    for (size_t i = 0; i < kSealedWords; ++i)
        h = (h ^ wordAt (&state, i)) * kFnvPrime64;
    // Multiplication carries only upwards, so the low bits of h miss the high bits of the words;
    // the shift folds bits 29 and up back down.
    return h ^ (h >> 29);
}

void sealState (PeerState& state) noexcept
{
    // Both stamps lie in the sealed bytes, so they must be set before the seal is computed.
    state.version = kStateVersion;
    state.recordSize = kStateSize;
    state.seal = computeSeal (state);
}

bool stateIsValid (const PeerState& state) noexcept
{
    return state.recordSize == kStateSize && computeSeal (state) == state.seal;
}

uint32_t commandChecksum (const Command& command) noexcept
{
    uint64_t h = kFnvOffset64;
    for (size_t i = 0; i < kChecksumWords; ++i)
        h = (h ^ wordAt (&command, i)) * kFnvPrime64;
    const auto* bytes = reinterpret_cast<const uint8_t*> (&command);
    // The six whole words end at byte 48; the four bytes of value follow singly, and the checksum
    // at byte 52 stays out of its own hash.
    for (size_t i = kChecksumWords * 8; i < kChecksumBytesEnd; ++i)
        h = (h ^ bytes[i]) * kFnvPrime64;
    h ^= h >> 29;
    // Folding the halves together lets the 32-bit result draw on all 64 bits.
    return static_cast<uint32_t> (h >> 32) ^ static_cast<uint32_t> (h);
}

bool commandIsValid (const Command& command) noexcept
{
    return commandChecksum (command) == command.checksum;
}

float effectiveAir (const PeerState& state) noexcept
{
    return state.version < kFirstAirVersion ? 100.0f : state.air;
}

const char* toString (PostResult r) noexcept
{
    switch (r)
    {
        case PostResult::delivered: return "delivered";
        case PostResult::notFound:  return "notFound";
        case PostResult::full:      return "full";
        case PostResult::gone:      return "gone";
        case PostResult::raced:     return "raced";
        case PostResult::gaveUp:    return "gaveUp";
    }
    return "?";
}

const char* toString (Verdict v) noexcept
{
    switch (v)
    {
        case Verdict::current: return "current";
        case Verdict::stale:   return "stale";
        case Verdict::dead:    return "dead";
    }
    return "?";
}

const char* toString (osproc::PidStatus s) noexcept
{
    switch (s)
    {
        case osproc::PidStatus::alive:   return "alive";
        case osproc::PidStatus::gone:    return "gone";
        case osproc::PidStatus::reused:  return "reused";
        case osproc::PidStatus::zombie:  return "zombie";
        case osproc::PidStatus::unknown: return "unknown";
    }
    return "?";
}

void writeTableHeader (TableHeader& header, uint32_t slotCount, uint64_t createdMs, uint32_t creatorPid) noexcept
{
    // Another process may read (or repair) the header at the same time: every word goes through
    // an atomic store, and the magic goes last so that its presence vouches for the rest.
    const auto store32 = [] (uint32_t& field, uint32_t v) { std::atomic_ref<uint32_t> (field).store (v, std::memory_order_relaxed); };
    // The attach, claim, reclaim and takeover counters are not written here, so rewriting a header
    // keeps their totals.
    store32 (header.version, kTableVersion);
    store32 (header.slotCount, slotCount);
    store32 (header.slotSize, kSlotSize);
    store32 (header.headerSize, kHeaderSize);
    store32 (header.stateSize, kStateSize);
    store32 (header.commandSize, kCommandSize);
    store32 (header.inboxCells, kInboxCells);
    std::atomic_ref<uint64_t> (header.createdMs).store (createdMs, std::memory_order_relaxed);
    store32 (header.creatorPid, creatorPid);
    std::atomic_ref<uint64_t> (header.magic).store (kTableMagic, std::memory_order_release);
}

uint64_t loadTableMagic (const TableHeader& header) noexcept
{
    // The cast gives atomic_ref the non-const object it is declared for; only a load follows, so
    // the header is not modified.
    return std::atomic_ref<uint64_t> (const_cast<uint64_t&> (header.magic)).load (std::memory_order_acquire);
}
} // namespace lumerand::peers
