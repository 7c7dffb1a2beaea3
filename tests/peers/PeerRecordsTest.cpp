// Byte formats of the shared records: frozen hash vectors and the rule that a damaged record is
// never accepted.

#include "peers/PeerRecords.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace lumerand::peers;

namespace
{
Uuid bytesUuid (uint8_t first)
{
    uint8_t b[16];
    for (int i = 0; i < 16; ++i)
        b[i] = static_cast<uint8_t> (first + i);
    return Uuid::fromBytes (b);
}

/** A record with every kind of field set; its seal is frozen below (computed by a separate
    implementation of the hash over the same bytes). */
PeerState fixtureState()
{
    PeerState s {};
    s.uuid = bytesUuid (0);
    s.stageId = bytesUuid (16);
    s.pid = 4242;
    s.token = 0x0123456789abcdefull;
    s.createdMs = 1700000000123ull;
    s.publishMs = 987654;
    s.wrapper = 4;
    s.flags = 0x408;
    s.colour = 0xff336699u;
    s.role = 7;
    s.x = 0.25f;
    s.z = 0.5f;
    s.width = 80.0f;
    s.aim = 10.0f;
    s.levelDb = -18.5f;
    s.membersOnStage = 3;
    s.refreshSerial = 17;
    setFieldText (s.hostDescription, "Standalone");
    setFieldText (s.name, "Lead Vocal");
    for (int i = 0; i < 40; ++i)
        s.bandDb[i] = -100.0f + static_cast<float> (i);
    s.group = 0x1122334455667788ull;
    s.changeHash = 0xdeadbeefu;
    s.revision = 12;
    s.hostPid = 4200;
    s.hostStartUs = 1700000000000000ull;
    s.room = 2.0f;
    s.size = 1.1f;
    s.bright = 0.9f;
    s.amount = 60.0f;
    s.seat = 30.0f;
    s.array = 1.0f;
    s.levelLock = 1.0f;
    s.output = -3.0f;
    setFieldText (s.groupName, "Vox");
    s.erTrim = 0.5f;
    s.tailTrim = -1.5f;
    s.air = 75.0f;
    return s;
}

Command fixtureCommand()
{
    Command c {};
    c.opcode = CommandOp::setParam;
    c.targetUuid = bytesUuid (0);
    c.targetToken = 0x0123456789abcdefull;
    c.senderToken = 0xfedcba9876543210ull;
    c.senderPid = 777;
    c.key = 0x9e3779b9u;
    c.value = 0.75f;
    return c;
}
} // namespace

TEST (PeerRecords, FrozenSealChecksumAndMagic)
{
    auto s = fixtureState();
    sealState (s);
    EXPECT_EQ (s.version, 2u);
    EXPECT_EQ (s.recordSize, 512u);
    EXPECT_EQ (s.seal, 0x9d2f4b550b875a4cull);
    EXPECT_TRUE (stateIsValid (s));

    auto c = fixtureCommand();
    EXPECT_EQ (commandChecksum (c), 0x7006eca1u);
    c.checksum = commandChecksum (c);
    EXPECT_TRUE (commandIsValid (c));

    char magic[8];
    std::memcpy (magic, &kTableMagic, 8);
    EXPECT_EQ (std::string (magic, 8), "OSTLSTG1");
}

TEST (PeerRecords, FieldBytesAreLittleEndianAtTheirOffsets)
{
    auto s = fixtureState();
    const auto* b = reinterpret_cast<const uint8_t*> (&s);
    // The 64-bit group sits on a 4-byte boundary, least significant byte first.
    EXPECT_EQ (b[388], 0x88);
    EXPECT_EQ (b[395], 0x11);
    EXPECT_EQ (b[8], 0x00);
    EXPECT_EQ (b[23], 0x0f);
    EXPECT_EQ (b[100], 7);
    EXPECT_EQ (std::memcmp (b + 196, "Lead Vocal\0", 11), 0);
}

TEST (PeerRecords, ADamagedStateIsNeverValid)
{
    auto sealed = fixtureState();
    sealState (sealed);

    // Every single byte of the sealed range matters, not just the fields in use.
    for (size_t i = 0; i < 504; ++i)
    {
        auto s = sealed;
        reinterpret_cast<uint8_t*> (&s)[i] ^= 0x01;
        EXPECT_FALSE (stateIsValid (s)) << "byte " << i;
    }

    auto badSeal = sealed;
    badSeal.seal ^= 1ull << 63;
    EXPECT_FALSE (stateIsValid (badSeal));

    // A record of another size is dropped even when its seal was computed over it.
    auto otherSize = sealed;
    otherSize.recordSize = 504;
    otherSize.seal = computeSeal (otherSize);
    EXPECT_FALSE (stateIsValid (otherSize));

    // The version is not part of validity; readers treat older records by version.
    auto older = sealed;
    older.version = 1;
    older.seal = computeSeal (older);
    EXPECT_TRUE (stateIsValid (older));
    EXPECT_EQ (effectiveAir (older), 100.0f);
    EXPECT_EQ (effectiveAir (sealed), 75.0f);
}

TEST (PeerRecords, AirIsReadFromEveryVersionThatCarriesIt)
{
    // Records of version 1 had no air; every version from 2 on carries it, including the ones
    // after the current version.
    auto s = fixtureState();
    s.air = 75.0f;
    for (const auto& [version, air] : { std::pair<uint32_t, float> { 0, 100.0f }, { 1, 100.0f }, { 2, 75.0f },
                                        { kStateVersion + 1, 75.0f }, { 0xffffffffu, 75.0f } })
    {
        s.version = version;
        EXPECT_EQ (effectiveAir (s), air) << version;
    }
}

TEST (PeerRecords, ADamagedCommandIsNeverValid)
{
    auto c = fixtureCommand();
    c.checksum = commandChecksum (c);
    for (size_t i = 0; i < 52; ++i)
    {
        for (uint8_t bit : { uint8_t { 0x01 }, uint8_t { 0x80 } })
        {
            auto d = c;
            reinterpret_cast<uint8_t*> (&d)[i] ^= bit;
            EXPECT_FALSE (commandIsValid (d)) << "byte " << i;
        }
    }
    auto d = c;
    d.checksum ^= 0x10000u;
    EXPECT_FALSE (commandIsValid (d));
}

TEST (PeerRecords, TextsAreBoundedByTheirFields)
{
    PeerState s {};
    // A hostile record without any NUL: the reader stops at the field's end.
    std::memset (s.name, 'A', sizeof s.name);
    std::memset (s.hostDescription, 'B', sizeof s.hostDescription);
    EXPECT_EQ (fieldText (s.name), std::string (32, 'A'));
    EXPECT_EQ (fieldText (s.groupName), "");

    setFieldText (s.groupName, "a group name longer than twenty-three");
    EXPECT_EQ (fieldText (s.groupName), "a group name longer tha");
    EXPECT_EQ (s.groupName[23], '\0');
    // The field's tail is NUL-filled, so the record (and its seal) does not carry stale bytes.
    setFieldText (s.name, "ab");
    for (size_t i = 2; i < sizeof s.name; ++i)
        EXPECT_EQ (s.name[i], '\0');
    EXPECT_EQ (fieldText (s.name), "ab");
}

TEST (PeerRecords, UuidKeepsItsBytesInOrder)
{
    uint8_t in[16], out[16];
    for (int i = 0; i < 16; ++i)
        in[i] = static_cast<uint8_t> (0xf0 - i);
    const auto u = Uuid::fromBytes (in);
    u.toBytes (out);
    EXPECT_EQ (std::memcmp (in, out, 16), 0);
    EXPECT_FALSE (u.isZero());
    EXPECT_TRUE (Uuid {}.isZero());
    EXPECT_EQ (u, Uuid::fromBytes (in));
}

TEST (PeerRecords, HostileEnumsAreReadSafely)
{
    PeerState s {};
    constexpr uint8_t last = kRoleCount - 1; // "other"
    for (const auto& [byte, index] : { std::pair<uint8_t, uint8_t> { 0, 0 }, { last, last }, { kRoleCount, last }, { 255, last } })
    {
        s.role = byte;
        EXPECT_EQ (roleIndexOf (s), index) << int (byte);
    }
}
