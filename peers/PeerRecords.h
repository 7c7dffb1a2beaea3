#pragma once
// Fixed-layout records that cross threads and processes on the shared stage: the published state
// of a member, the commands sent to it, and the slot table that carries both.
//
// Every record here is a plain little-endian byte layout with explicit offsets, checked below by
// static_assert, so two builds (or two processes) agree on every byte. Records read from a table
// are hostile input: readers verify the size word and the hash before use and bound every text.

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

namespace lumerand::peers
{
static_assert (std::endian::native == std::endian::little, "the shared formats are little-endian");

// ---- sizes and constants of the formats ------------------------------------------------------

inline constexpr uint32_t kStateVersion = 2;
/** The first record version that carries air; older records count it as 100. */
inline constexpr uint32_t kFirstAirVersion = 2;
inline constexpr uint32_t kStateSize = 512;
inline constexpr uint32_t kCommandSize = 56;
inline constexpr uint32_t kTableVersion = 2;
inline constexpr uint32_t kHeaderSize = 256;
inline constexpr uint32_t kSlotSize = 4928;
inline constexpr uint32_t kInboxCells = 32;
inline constexpr uint32_t kSlotCount = 256;
inline constexpr uint32_t kBandCount = 40;
/** Number of track roles a role byte can name; the last one ("other") stands for any other byte. */
inline constexpr uint8_t kRoleCount = 18;

/** Bytes of a table of `slots` slots (header included). */
constexpr uint64_t tableBytes (uint32_t slots) noexcept { return uint64_t { kHeaderSize } + uint64_t { slots } * kSlotSize; }

/** The eight ASCII bytes "OSTLSTG1" read as one little-endian word. */
inline constexpr uint64_t kTableMagic = [] {
    constexpr char text[] = "OSTLSTG1";
    uint64_t word = 0;
    for (int i = 7; i >= 0; --i)
        word = (word << 8) | static_cast<uint8_t> (text[i]);
    return word;
}();

inline constexpr uint64_t kFnvOffset64 = 0xcbf29ce484222325ull;
inline constexpr uint64_t kFnvPrime64 = 0x100000001b3ull;

// ---- records ---------------------------------------------------------------------------------
// Packed to 4 bytes: every field sits at the offset of the format (the 64-bit `group` of
// PeerState lies on a 4-byte boundary), and references to fields stay valid C++.
#pragma pack(push, 4)

/** A track uuid or stage id: the 16 bytes of the uuid, read as two little-endian words. All zero
    means none. */
struct Uuid
{
    uint64_t words[2] {};

    /** The uuid of 16 bytes in their usual order. */
    static Uuid fromBytes (const uint8_t* bytes) noexcept
    {
        Uuid u;
        std::memcpy (u.words, bytes, 16);
        return u;
    }
    /** Writes the 16 bytes in their usual order. */
    void toBytes (uint8_t* bytes) const noexcept { std::memcpy (bytes, words, 16); }
    bool isZero() const noexcept { return (words[0] | words[1]) == 0; }
    friend bool operator== (const Uuid&, const Uuid&) = default;
};

/** One member's published state (512 bytes). Reserved bytes are zero. */
struct PeerState
{
    uint32_t version;            ///< stamped by sealState
    uint32_t recordSize;         ///< stamped by sealState; a reader drops any other value
    Uuid uuid;                   ///< the track's id
    Uuid clonedFrom;             ///< the id the track was copied from; zero = none
    Uuid stageId;                ///< the member's stage; zero = none
    uint32_t pid;                ///< process of the member
    uint32_t reserved60;
    uint64_t token;              ///< the member's random incarnation token
    uint64_t createdMs;          ///< wall-clock ms at the member's construction
    uint64_t publishMs;          ///< uptime ms of the publishing service cycle
    uint32_t wrapper;            ///< plug-in wrapper code
    uint32_t flags;              ///< flag bits
    uint32_t colour;             ///< ARGB
    uint8_t role;                ///< role index (a hostile record may carry any byte)
    uint8_t reserved101[3];
    float x, z, width, aim;      ///< placement in parameter units
    float levelDb;               ///< input level
    uint32_t membersOnStage;
    uint32_t refreshSerial;      ///< +1 per rebuild of the record
    uint8_t reserved132[32];
    char hostDescription[32];    ///< at most 31 bytes and a NUL
    char name[32];               ///< track name, at most 31 bytes and a NUL
    float bandDb[kBandCount];    ///< band levels in dB
    uint64_t group;              ///< group id; 0 = none
    uint8_t reserved396[8];
    uint32_t changeHash;         ///< hash of the stage-wide values
    uint32_t revision;           ///< revision of the stage-wide values
    uint32_t hostPid;            ///< pid of the hosting application
    uint64_t hostStartUs;        ///< start time of the hosting application
    float room, size, bright, amount, seat, array, levelLock, output; ///< published stage values
    char groupName[24];          ///< at most 23 bytes and a NUL
    float erTrim, tailTrim, air; ///< air counts as 100 in records below version 2
    uint8_t reserved492[12];
    uint64_t seal;               ///< sealing hash of bytes 0..503
};

/** Opcodes of commands; a received opcode may hold any 16-bit value. */
enum class CommandOp : uint16_t
{
    setParam = 1,
    beginGesture = 2,
    endGesture = 3,
    touch = 4,
    holdFor = 5,
    setGroup = 6,
    storeScene = 7,
    recallScene = 8,
    setRole = 9,
    none = 10,
    setText = 11,
    setColour = 12,
    setMonitor = 13,
};

/** One command for a member (56 bytes). */
struct Command
{
    CommandOp opcode;            ///< what to do
    uint8_t reserved2[6];        ///< zero; covered by the checksum
    Uuid targetUuid;             ///< stamped by post
    uint64_t targetToken;        ///< stamped by post with the target slot's token
    uint64_t senderToken;        ///< token of the sending member
    uint32_t senderPid;          ///< pid of the sender
    uint32_t key;                ///< key or integer argument
    float value;                 ///< value (or a second 32-bit word, see valueBits)
    uint32_t checksum;           ///< stamped by post

    /** The value field as raw bits, for commands that carry a second integer there. */
    uint32_t valueBits() const noexcept { return std::bit_cast<uint32_t> (value); }
    void setValueBits (uint32_t bits) noexcept { value = std::bit_cast<float> (bits); }
};

#pragma pack(pop)

/** The role index of a record, with a byte outside the role table read as the last role. */
constexpr uint8_t roleIndexOf (const PeerState& state) noexcept
{
    return state.role < kRoleCount ? state.role : static_cast<uint8_t> (kRoleCount - 1);
}

// ---- table layout ----------------------------------------------------------------------------
// Table words are accessed only through std::atomic_ref (see TableBus): plain integer fields at
// naturally aligned offsets, no pointers, no locks and no containers, so the same bytes work in
// any process that maps them.

/** Header of a table (256 bytes). */
struct alignas (64) TableHeader
{
    uint64_t magic;              ///< "OSTLSTG1"; written last, with release order
    uint32_t version;            ///< 2
    uint32_t slotCount;
    uint32_t slotSize;           ///< 4928
    uint32_t headerSize;         ///< 256
    uint32_t stateSize;          ///< 512
    uint32_t commandSize;        ///< 56
    uint32_t inboxCells;         ///< 32
    uint32_t reserved36;
    uint64_t createdMs;          ///< wall-clock ms when the header was written
    uint32_t creatorPid;
    uint32_t reserved52;
    uint64_t attachCount;        ///< +1 per successful attach to a shared table
    uint64_t claimCount;         ///< +1 per successful claim
    uint64_t reclaimCount;       ///< +1 per dead slot freed by a snapshot
    uint64_t takeoverCount;      ///< +1 per claim of a slot that was not free
    uint8_t reserved88[168];
};

/** One inbox cell (128 bytes). */
struct alignas (64) InboxCell
{
    uint64_t seq;                ///< position protocol word (see below)
    uint64_t posterPid;          ///< pid of the process that posted into the cell
    uint64_t command[kCommandSize / 8]; ///< the Command's 56 bytes
    uint8_t reserved72[56];
};

/** One slot (4928 bytes): control word, state copy under a sequence lock, inbox of 32 cells. */
struct alignas (64) Slot
{
    uint64_t control;            ///< bits 0-7 SlotState, 8-39 owner pid, 40-63 generation
    uint64_t token;              ///< owner member's token
    uint64_t ownerStartUs;       ///< owner process start time; 0 when unknown
    uint64_t heartbeatMs;        ///< uptime ms of the owner's last sign of life
    uint64_t uuid[2];            ///< owner member's uuid; zero when released
    uint64_t createdMs;          ///< owner member's creation time (wall ms)
    uint64_t reserved56;
    uint32_t stateSeq;           ///< sequence lock of the state; odd while written
    uint8_t reserved68[60];
    uint64_t state[kStateSize / 8]; ///< the owner's PeerState
    uint64_t inboxHead;          ///< generation << 32 | next position to post
    uint8_t reserved648[56];
    uint64_t inboxTail;          ///< generation << 32 | next position to read (owner only)
    uint8_t reserved712[56];
    uint64_t postersInside;      ///< generation << 32 | posters inside the inbox
    uint8_t reserved776[56];
    InboxCell cells[kInboxCells];
};

/** A whole table of kSlotCount slots, as the in-process table holds it. */
struct alignas (64) TableStorage
{
    TableHeader header;
    Slot slots[kSlotCount];
};

/** State of a slot, bits 0-7 of its control word. Values above releasing are corrupt. */
enum class SlotState : uint8_t
{
    free = 0,
    claiming = 1,
    live = 2,
    releasing = 3,
};

// Control word fields.
inline constexpr uint64_t kGenerationMask = (1ull << 24) - 1;
constexpr SlotState controlState (uint64_t c) noexcept { return static_cast<SlotState> (c & 0xff); }
constexpr uint32_t controlPid (uint64_t c) noexcept { return static_cast<uint32_t> (c >> 8); }
constexpr uint64_t controlGeneration (uint64_t c) noexcept { return c >> 40; }
constexpr uint64_t makeControl (uint64_t generation, uint32_t pid, SlotState state) noexcept
{
    return (generation & kGenerationMask) << 40 | uint64_t { pid } << 8 | static_cast<uint8_t> (state);
}
/** Set in a cell's seq while a poster writes the cell. */
inline constexpr uint64_t kBusyBit = 1ull << 63;
/** A cell's seq once the slot was released. */
inline constexpr uint64_t kClosedCell = ~0ull;

// ---- verdicts and results --------------------------------------------------------------------

/** Result of posting a command. */
enum class PostResult : uint8_t
{
    delivered = 0,   ///< the command waits in the target's inbox
    notFound = 1,    ///< bus closed, or no live slot carries the uuid
    full = 2,        ///< 32 unread commands wait
    gone = 3,        ///< the slot was released or changed generation while posting
    raced = 4,       ///< the cell changed under the poster
    gaveUp = 5,      ///< no cell won within the attempt limit
};

/** How a snapshot judges a live slot. */
enum class Verdict : uint8_t
{
    current = 0,
    stale = 1,
    dead = 2,
};

namespace osproc
{
    /** What a process probe found. */
    enum class PidStatus : uint8_t
    {
        alive = 0,
        gone = 1,
        reused = 2,   ///< the pid now belongs to another process (other start time)
        zombie = 3,
        unknown = 4,  ///< exists, but cannot be examined
    };
} // namespace osproc

const char* toString (PostResult) noexcept;
const char* toString (Verdict) noexcept;
const char* toString (osproc::PidStatus) noexcept;

// ---- small records of the table operations ---------------------------------------------------

/** A claimed slot: its index, the generation of the ownership and who claimed it. */
struct SlotHandle
{
    int32_t slot = -1;           ///< -1 = none
    uint64_t generation = 0;
    uint32_t pid = 0;            ///< the claim's owner pid
    uint64_t token = 0;          ///< the claim's member token
};

/** What a claim writes into the slot besides the state. */
struct ClaimInfo
{
    Uuid uuid;
    uint32_t pid = 0;
    uint64_t token = 0;
    uint64_t ownerStartUs = 0;   ///< start time of the owner process; 0 when unknown
    uint64_t createdMs = 0;
};

/** The reader's memory of a stuck inbox cell between polls. */
struct InboxCursor
{
    uint64_t stuckPos = ~0ull;   ///< all ones = none
    uint64_t stuckSinceMs = 0;
};

/** One live slot as a snapshot reports it. */
struct PeerRecord
{
    PeerState state;
    uint32_t slot = 0;
    uint64_t generation = 0;
    Verdict verdict = Verdict::current;
    uint64_t ageMs = 0;
    osproc::PidStatus pidStatus = osproc::PidStatus::alive;
};

struct SnapshotOptions
{
    bool includeStale = false;   ///< also report slots whose heartbeat is old
    bool reclaimDead = false;    ///< free slots judged dead
};

/** A non-owning reference to a callable: a context pointer and a function taking it first.
    Never allocates; the callable must outlive the call it is passed to. */
template <typename Signature>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R (Args...)>
{
public:
    template <typename F>
        requires (! std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
    FunctionRef (F&& f) noexcept
        : context (const_cast<void*> (static_cast<const void*> (std::addressof (f)))),
          function ([] (void* c, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*> (c)) (std::forward<Args> (args)...);
          })
    {
    }

    R operator() (Args... args) const { return function (context, std::forward<Args> (args)...); }

    void* context;
    R (*function) (void*, Args...);
};

// ---- seal, checksum and bounded texts --------------------------------------------------------

/** Stamps version 2 and size 512 and stores the seal over bytes 0..503. */
void sealState (PeerState& state) noexcept;
/** The seal that bytes 0..503 of the record call for. */
uint64_t computeSeal (const PeerState& state) noexcept;
/** True when the size word is 512 and the seal matches (the version is not tested). */
bool stateIsValid (const PeerState& state) noexcept;
/** The checksum of bytes 0..51 of a command. */
uint32_t commandChecksum (const Command& command) noexcept;
/** True when the stored checksum matches. */
bool commandIsValid (const Command& command) noexcept;
/** The air value a reader takes: 100 for records older than kFirstAirVersion, the field from
    then on, so later versions keep reading it. */
float effectiveAir (const PeerState& state) noexcept;

/** The text of a fixed char field: up to the first NUL, or the whole field when a hostile record
    carries no NUL (a writer always leaves one). */
template <size_t N>
std::string_view fieldText (const char (&field)[N]) noexcept
{
    size_t n = 0;
    while (n < N && field[n] != '\0')
        ++n;
    return { field, n };
}

/** Writes at most N - 1 bytes of text into a fixed char field and fills the rest with NULs. */
template <size_t N>
void setFieldText (char (&field)[N], std::string_view text) noexcept
{
    static_assert (N > 0);
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy (field, text.data(), n);
    std::memset (field + n, 0, N - n);
}

// ---- header of a table -----------------------------------------------------------------------

/** Writes version, counts and sizes, createdMs and creator pid, then the magic last with release
    order, so a reader that sees the magic sees every other field. */
void writeTableHeader (TableHeader& header, uint32_t slotCount, uint64_t createdMs, uint32_t creatorPid) noexcept;
/** The magic word, loaded with acquire order. */
uint64_t loadTableMagic (const TableHeader& header) noexcept;

// ---- layout checks ---------------------------------------------------------------------------

static_assert (sizeof (Uuid) == 16);
static_assert (sizeof (PeerState) == kStateSize);
static_assert (offsetof (PeerState, version) == 0);
static_assert (offsetof (PeerState, recordSize) == 4);
static_assert (offsetof (PeerState, uuid) == 8);
static_assert (offsetof (PeerState, clonedFrom) == 24);
static_assert (offsetof (PeerState, stageId) == 40);
static_assert (offsetof (PeerState, pid) == 56);
static_assert (offsetof (PeerState, reserved60) == 60);
static_assert (offsetof (PeerState, token) == 64);
static_assert (offsetof (PeerState, createdMs) == 72);
static_assert (offsetof (PeerState, publishMs) == 80);
static_assert (offsetof (PeerState, wrapper) == 88);
static_assert (offsetof (PeerState, flags) == 92);
static_assert (offsetof (PeerState, colour) == 96);
static_assert (offsetof (PeerState, role) == 100);
static_assert (offsetof (PeerState, reserved101) == 101);
static_assert (offsetof (PeerState, x) == 104);
static_assert (offsetof (PeerState, z) == 108);
static_assert (offsetof (PeerState, width) == 112);
static_assert (offsetof (PeerState, aim) == 116);
static_assert (offsetof (PeerState, levelDb) == 120);
static_assert (offsetof (PeerState, membersOnStage) == 124);
static_assert (offsetof (PeerState, refreshSerial) == 128);
static_assert (offsetof (PeerState, reserved132) == 132);
static_assert (offsetof (PeerState, hostDescription) == 164);
static_assert (offsetof (PeerState, name) == 196);
static_assert (offsetof (PeerState, bandDb) == 228);
static_assert (offsetof (PeerState, group) == 388);
static_assert (offsetof (PeerState, reserved396) == 396);
static_assert (offsetof (PeerState, changeHash) == 404);
static_assert (offsetof (PeerState, revision) == 408);
static_assert (offsetof (PeerState, hostPid) == 412);
static_assert (offsetof (PeerState, hostStartUs) == 416);
static_assert (offsetof (PeerState, room) == 424);
static_assert (offsetof (PeerState, size) == 428);
static_assert (offsetof (PeerState, bright) == 432);
static_assert (offsetof (PeerState, amount) == 436);
static_assert (offsetof (PeerState, seat) == 440);
static_assert (offsetof (PeerState, array) == 444);
static_assert (offsetof (PeerState, levelLock) == 448);
static_assert (offsetof (PeerState, output) == 452);
static_assert (offsetof (PeerState, groupName) == 456);
static_assert (offsetof (PeerState, erTrim) == 480);
static_assert (offsetof (PeerState, tailTrim) == 484);
static_assert (offsetof (PeerState, air) == 488);
static_assert (offsetof (PeerState, reserved492) == 492);
static_assert (offsetof (PeerState, seal) == 504);

static_assert (sizeof (CommandOp) == 2);
static_assert (sizeof (Command) == kCommandSize);
static_assert (offsetof (Command, opcode) == 0);
static_assert (offsetof (Command, reserved2) == 2);
static_assert (offsetof (Command, targetUuid) == 8);
static_assert (offsetof (Command, targetToken) == 24);
static_assert (offsetof (Command, senderToken) == 32);
static_assert (offsetof (Command, senderPid) == 40);
static_assert (offsetof (Command, key) == 44);
static_assert (offsetof (Command, value) == 48);
static_assert (offsetof (Command, checksum) == 52);

static_assert (sizeof (TableHeader) == kHeaderSize);
static_assert (offsetof (TableHeader, magic) == 0);
static_assert (offsetof (TableHeader, version) == 8);
static_assert (offsetof (TableHeader, slotCount) == 12);
static_assert (offsetof (TableHeader, slotSize) == 16);
static_assert (offsetof (TableHeader, headerSize) == 20);
static_assert (offsetof (TableHeader, stateSize) == 24);
static_assert (offsetof (TableHeader, commandSize) == 28);
static_assert (offsetof (TableHeader, inboxCells) == 32);
static_assert (offsetof (TableHeader, reserved36) == 36);
static_assert (offsetof (TableHeader, createdMs) == 40);
static_assert (offsetof (TableHeader, creatorPid) == 48);
static_assert (offsetof (TableHeader, reserved52) == 52);
static_assert (offsetof (TableHeader, attachCount) == 56);
static_assert (offsetof (TableHeader, claimCount) == 64);
static_assert (offsetof (TableHeader, reclaimCount) == 72);
static_assert (offsetof (TableHeader, takeoverCount) == 80);
static_assert (offsetof (TableHeader, reserved88) == 88);

static_assert (sizeof (InboxCell) == 128);
static_assert (offsetof (InboxCell, seq) == 0);
static_assert (offsetof (InboxCell, posterPid) == 8);
static_assert (offsetof (InboxCell, command) == 16);
static_assert (offsetof (InboxCell, reserved72) == 72);

static_assert (sizeof (Slot) == kSlotSize);
static_assert (offsetof (Slot, control) == 0);
static_assert (offsetof (Slot, token) == 8);
static_assert (offsetof (Slot, ownerStartUs) == 16);
static_assert (offsetof (Slot, heartbeatMs) == 24);
static_assert (offsetof (Slot, uuid) == 32);
static_assert (offsetof (Slot, createdMs) == 48);
static_assert (offsetof (Slot, reserved56) == 56);
static_assert (offsetof (Slot, stateSeq) == 64);
static_assert (offsetof (Slot, reserved68) == 68);
static_assert (offsetof (Slot, state) == 128);
static_assert (offsetof (Slot, inboxHead) == 640);
static_assert (offsetof (Slot, inboxTail) == 704);
static_assert (offsetof (Slot, postersInside) == 768);
static_assert (offsetof (Slot, cells) == 832);
// Head, tail and poster count each own a 64-byte line, so posters and the reader never share one.
static_assert (offsetof (Slot, inboxHead) % 64 == 0 && offsetof (Slot, inboxTail) % 64 == 0
               && offsetof (Slot, postersInside) % 64 == 0);

static_assert (sizeof (TableStorage) == tableBytes (kSlotCount));
static_assert (tableBytes (kSlotCount) == 1'261'824);
static_assert (offsetof (TableStorage, slots) == kHeaderSize);

static_assert (std::is_trivially_copyable_v<PeerState> && std::is_standard_layout_v<PeerState>);
static_assert (std::is_trivially_copyable_v<Command> && std::is_standard_layout_v<Command>);
static_assert (std::is_trivial_v<TableStorage> && std::is_standard_layout_v<TableStorage>);
static_assert (std::atomic_ref<uint64_t>::is_always_lock_free && std::atomic_ref<uint32_t>::is_always_lock_free,
               "table words must be lock-free to be shared between processes");
static_assert (std::atomic_ref<uint64_t>::required_alignment <= 8 && std::atomic_ref<uint32_t>::required_alignment <= 4);
} // namespace lumerand::peers
