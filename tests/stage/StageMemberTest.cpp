/*
 * Drives stage members on a scripted clock and checks what they publish, what they write to a fake
 * host and its document, and when they adopt, follow, rejoin or place themselves. Input enters
 * through the fake track's parameters, its document or a command given to apply, and comes out as
 * the published state after a refresh. Timed tests either move stage.now and call timerCallback
 * themselves or let the stage run to a given time, with hand-made peers placed in stage.extra.
 * Facts about the stage are written straight into the member's fields under member.mutex, while
 * changes to the document are made under host.lock. Order matters throughout, because many results
 * depend on ages measured against stage.now.
 */
#include "stage/StageMember.h"

#include "stage/PlotLibrary.h"
#include "tests/stage/FakeTrack.h"
#include "tests/stage/ScriptedStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using namespace lumerand;
using lumerand::peers::CommandOp;
using lumerand::stage::StageMember;
using lumerand::stage::test::FakeTrack;
using lumerand::stage::test::ScriptedStage;

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

/** A fake track with its member on the scripted stage; the member's own timer is stopped so only
    the stage drives it. */
struct Track
{
    explicit Track (ScriptedStage& stage, bool standalone = false) : member (host, standalone, stage)
    {
        member.stopTimer();
    }

    /** What loading the track's saved state does to the member. */
    void restore (ScriptedStage& stage)
    {
        // A restored track counts as settled: with both pending flags cleared it neither places
        // itself nor takes over the stage's values the way a fresh one does.
        member.autoPlacePending.exchange (false);
        member.globalsPending.exchange (false);
        member.restored.exchange (true);
        // The hold ends 3000 ms after the load. A load at 500 therefore keeps the member from
        // following, or from having its own changes followed, until 3500, which is what the
        // timelines further down count on.
        member.holdUntilMs.exchange (stage.now + 3000);
    }

    // Copies the published state under the member's mutex, so the caller can read it afterwards
    // without a lock. It shows the last publication: a parameter set on the host appears here
    // after refreshState, apply or a timer callback has run.
    peers::PeerState state()
    {
        std::lock_guard lock (member.mutex);
        return member.published;
    }

    // Declared before the member, which is built on it. Members are destroyed in reverse order, so
    // the member is gone before the host it works on.
    FakeTrack host;
    StageMember member;
};

// Starts from a zeroed command, so the fields not named here hold zero rather than leftover stack
// contents.
peers::Command command (CommandOp op, uint32_t key = 0, float value = 0.0f)
{
    peers::Command c {};
    c.opcode = op;
    c.key = key;
    c.value = value;
    return c;
}

// For commands whose value field carries 32 raw bits instead of a number: the last four bytes of a
// text chunk, or the high half of a group id.
peers::Command commandBits (CommandOp op, uint32_t key, uint32_t bits)
{
    auto c = command (op, key);
    c.setValueBits (bits);
    return c;
}

uint32_t keyOf (const char* id) { return params::stageKeyOf (id); }

/** The setText commands that send a text of at most 35 bytes in 7-byte chunks. */
std::vector<peers::Command> textCommands (const std::string& bytes, uint32_t buffer)
{
    std::vector<peers::Command> out;
    uint8_t padded[35] {};
    std::memcpy (padded, bytes.data(), std::min<size_t> (bytes.size(), 35));
    // Rounds up to whole chunks: 16 bytes give 22 / 7 = 3. An empty text still sends one chunk of
    // zero bytes, so that it too has a chunk 0, the one that starts the buffer over.
    const size_t chunks = std::max<size_t> (1, (bytes.size() + 6) / 7);
    for (uint32_t c = 0; c < chunks; ++c)
    {
        const uint8_t* b = padded + c * 7;
        // The key holds the buffer from bit 28 up, the chunk number in bits 24 to 27 and the first
        // three bytes of text below. "Bass" into buffer 0 gives key 0x00426173, and its second "s"
        // travels in the value bits, followed by three padding zeros.
        const uint32_t key = buffer << 28 | c << 24 | uint32_t { b[0] } << 16 | uint32_t { b[1] } << 8 | b[2];
        uint32_t bits;
        // Copies the bytes in memory order. b + 3 need not be aligned for a 32-bit read, so the
        // bytes are not read through a cast pointer.
        std::memcpy (&bits, b + 3, 4);
        out.push_back (commandBits (CommandOp::setText, key, bits));
    }
    return out;
}

// Bounded by the size of the field, so a name that filled it without a terminating NUL would not
// be read past its end.
std::string nameOf (const peers::PeerState& s) { return std::string (s.name, strnlen (s.name, sizeof s.name)); }
} // namespace

// ---- the published state ---------------------------------------------------------------------

TEST (StageMember, PublishesTheTrackAndCountsRevisionsFromTheHighestOnStage)
{
    ScriptedStage stage;
    Track t (stage);
    {
        std::lock_guard lock (t.host.lock);
        t.host.document.name = "Lead Vox";
        t.host.document.role = "vocal";
        t.host.document.roleConfirmed = true;
        t.host.document.group = 0x1122334455667788ull;
        t.host.document.groupName = "Vocals";
    }
    t.host.stereo = true;
    t.host.setRaw ("x", -0.25f);
    t.host.setRaw ("bypass", 1.0f);
    t.host.setRaw ("monitor", 3.0f);
    t.host.setRaw ("air", 150.0f);
    // The member's timer is stopped, so nothing set above is published until this call.
    t.member.refreshState();

    auto s = t.state();
    EXPECT_EQ (s.uuid, peers::Uuid::fromBytes (t.host.document.uuid.getRawData()));
    EXPECT_EQ (s.pid, static_cast<uint32_t> (::getpid()));
    EXPECT_EQ (uint64_t { s.token }, t.member.token);
    EXPECT_EQ (s.wrapper, stage::wrapperVst3);
    EXPECT_EQ (s.role, 0);
    EXPECT_FLOAT_EQ (s.x, -0.25f);
    EXPECT_FLOAT_EQ (s.z, 0.1f);
    EXPECT_FLOAT_EQ (s.size, 100.0f);
    EXPECT_FLOAT_EQ (s.air, 150.0f);
    EXPECT_EQ (nameOf (s), "Lead Vox");
    EXPECT_STREQ (s.hostDescription, "Test Host");
    EXPECT_STREQ (s.groupName, "Vocals");
    EXPECT_EQ (uint64_t { s.group }, 0x1122334455667788ull); // a packed field: copy, never bind
    // The whole word is compared, not single bits, which also proves that the local-change flag is
    // absent after the first refresh. Bypass 1 and monitor 3 account for two of the flags, the
    // document and the stereo host for two more.
    const uint32_t expectedFlags = StageMember::flagAlways | StageMember::flagRoleConfirmed | StageMember::flagBypassed
                                 | StageMember::flagMonitoring | StageMember::flagStereo;
    EXPECT_EQ (s.flags, expectedFlags);

    // The first refresh publishes revision 1 without counting as a local change; neither do
    // changes outside the six stage-wide values.
    EXPECT_EQ (s.revision, 1u);
    EXPECT_EQ (s.changeHash, StageMember::stageHash (s));
    char stamp[32];
    // The stamp saved with the document is the revision in decimal, a colon and the hash of the
    // stage-wide values in hex without leading zeros.
    std::snprintf (stamp, sizeof stamp, "1:%x", s.changeHash);
    EXPECT_EQ (t.host.document.globalsStamp, juce::String (stamp));

    // A room change by the user is a local change: it goes above every revision on the stage.
    t.member.peersMaxRevision = 40;
    // The member's own revision is 1, but the highest seen on the stage is 40, so the change
    // becomes 41. Counting from its own number would give 2, which would rank below changes that
    // came before it.
    t.host.setRaw ("room", 3.0f);
    stage.now += 10;
    t.member.refreshState();
    s = t.state();
    EXPECT_EQ (s.revision, 41u);
    EXPECT_NE (s.flags & StageMember::flagLocalChange, 0u);
    EXPECT_EQ (t.member.lastLocalChangeMs, stage.now);

    // The local-change flag stands while the change is younger than 2000 ms: it is still set at
    // 1999 and gone at exactly 2000. The revision stays 41, since the end of the flag is not a
    // change.
    stage.now += 1999;
    t.member.refreshState();
    EXPECT_NE (t.state().flags & StageMember::flagLocalChange, 0u);
    stage.now += 1;
    t.member.refreshState();
    EXPECT_EQ (t.state().flags & StageMember::flagLocalChange, 0u);
    EXPECT_EQ (t.state().revision, 41u);
    EXPECT_GT (t.state().refreshSerial, s.refreshSerial);
}

// A project opened and saved again must keep its stamp, however many refreshes ran while the
// host built the track and restored it; a stamp that no longer matches the values is counted on.
TEST (StageMember, ARestoredTrackKeepsItsSavedStamp)
{
    ScriptedStage stage;
    Track saver (stage);
    // The first refresh publishes revision 1, the room change makes it 2 and the amount change 3,
    // hence the stamp that begins with "3:".
    saver.member.refreshState();
    saver.host.setRaw ("room", 2.0f);
    saver.member.refreshState();
    saver.host.setRaw ("amount", 40.0f);
    saver.member.refreshState();
    const auto savedStamp = saver.host.document.globalsStamp;
    ASSERT_TRUE (savedStamp.startsWith ("3:"));

    struct Case
    {
        const char* what;
        int refreshesBefore;     // refreshes of the fresh track before the host restores it
        juce::String stamp;      // the stamp in the loaded document
        bool valuesAsSaved;      // the loaded parameters are the ones the stamp was taken of
        juce::String expected;   // the stamp after the first refresh; empty: counted on
    };
    // The stamp is kept if it parses and its hash fits the loaded values. In the last three rows
    // it does not: amount 41 gives another hash than 40, "zz" is not a hex number, and an empty
    // stamp has nothing to compare.
    const Case cases[] = {
        { "restored before any refresh", 0, savedStamp, true, savedStamp },
        { "restored after one refresh", 1, savedStamp, true, savedStamp },
        { "restored after three refreshes", 3, savedStamp, true, savedStamp },
        { "values that differ from the stamp", 1, savedStamp, false, {} },
        { "a stamp that is not one", 1, "3:zz", true, {} },
        { "no stamp", 1, {}, true, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Track loaded (stage);
        for (int i = 0; i < c.refreshesBefore; ++i)
            loaded.member.refreshState();
        const auto revisionBefore = loaded.state().revision;
        {
            // Values, stamp and flag are all in place before the next refresh, because that
            // refresh hashes the values and compares them with the stamp. Had it run in between,
            // it would have counted the loaded values as a change and overwritten the stamp.
            std::lock_guard lock (loaded.host.lock);
            loaded.host.setRaw ("room", 2.0f);
            loaded.host.setRaw ("amount", c.valuesAsSaved ? 40.0f : 41.0f);
            loaded.host.document.globalsStamp = c.stamp;
            loaded.member.keepRestoredStamp.store (true);
        }
        loaded.member.refreshState();
        if (c.expected.isNotEmpty())
            EXPECT_EQ (loaded.host.document.globalsStamp, c.expected);
        else
            EXPECT_EQ (loaded.state().revision, revisionBefore + 1u);

        // Later changes count on from the kept revision as before.
        loaded.host.setRaw ("room", 4.0f);
        // Read before the refresh, so it is the revision that the restore led to: 3 where the
        // stamp was kept, 2 where it was counted on from 1. The new room then makes it 4 or 3.
        const auto kept = loaded.state().revision;
        loaded.member.refreshState();
        EXPECT_EQ (loaded.state().revision, kept + 1u);
    }
}

// The test computes the hash on its own, so a change of rounding, scale, byte order or field order
// in stageHash shows up here. Members compare such hashes with each other and with saved stamps,
// so the result has to stay the same between them.
TEST (StageMember, StageHashRoundsHalfAwayFromZeroAndIgnoresLevelValues)
{
    // FNV-1a over the integers, with the low byte of each first. The shift works on the unsigned
    // value, so -63, which is 0xFFFFFFC1, feeds C1, FF, FF, FF.
    const auto hashOf = [] (std::initializer_list<int32_t> ints) {
        uint32_t h = 0x811c9dc5u;
        for (int32_t v : ints)
            for (int b = 0; b < 4; ++b)
            {
                h ^= (static_cast<uint32_t> (v) >> (8 * b)) & 0xFFu;
                h *= 0x01000193u;
            }
        return h;
    };
    peers::PeerState s {};
    s.room = 2.0f;
    s.size = 100.0f;
    s.bright = -0.0625f;  // -62.5: half away from zero gives -63
    s.amount = 12.0625f;  // 12062.5 gives 12063
    s.seat = 30.0f;
    s.array = 1.0f;
    // The values go in as thousandths, in the order room, size, bright, amount, seat, array. A
    // different order would give a different hash for the same room.
    EXPECT_EQ (StageMember::stageHash (s), hashOf ({ 2000, 100000, -63, 12063, 30000, 1000 }));
    // Level lock and output belong to the track alone. Because they stay out of the hash, changing
    // them raises no revision and gives the other tracks nothing to follow.
    s.levelLock = 1.0f;
    s.output = -6.0f;
    EXPECT_EQ (StageMember::stageHash (s), hashOf ({ 2000, 100000, -63, 12063, 30000, 1000 }));
    s.bright = kNaN; // never from a parameter; must still be defined
    (void) StageMember::stageHash (s);
}

TEST (StageMember, ColourRule)
{
    state::Document doc;
    const auto hueOf = [] (uint32_t argb) { return juce::Colour (argb).getHue(); };
    const auto satOf = [] (uint32_t argb) { return juce::Colour (argb).getSaturation(); };

    // Saturation exactly 0.3 (r 100, g 70, b 70 at max 100): own hue, saturation raised to 0.35.
    doc.colour = juce::Colour (0xFF644646u);
    auto c = StageMember::publishedColour (doc);
    EXPECT_EQ (c >> 24, 0xFFu);
    EXPECT_NEAR (hueOf (c), 0.0f, 0.01f);
    EXPECT_NEAR (satOf (c), 0.35f, 0.01f);
    EXPECT_EQ (juce::Colour (c).getBrightness(), 1.0f);

    // Saturation 0.9 in blue: clamped to 0.7.
    doc.colour = juce::Colour (0xFF1919FFu);
    // The red and green parts are 25 of 255, a saturation of about 0.9. It is limited to 0.7 while
    // the hue stays at two thirds, which is blue.
    c = StageMember::publishedColour (doc);
    EXPECT_NEAR (hueOf (c), 2.0f / 3.0f, 0.01f);
    EXPECT_NEAR (satOf (c), 0.7f, 0.01f);

    // Grey, black, weakly saturated and "no colour" all fall through to the role's hue.
    doc.role = "bass";
    // 0xFF64504B is the near miss: its parts run from 75 to 100, a saturation of 0.25, just under
    // the 0.3 that was still accepted above. Grey and black have no saturation at all.
    for (uint32_t argb : { 0xFF808080u, 0xFF000000u, 0xFF64504Bu, state::Document::kNoColourArgb })
    {
        doc.colour = juce::Colour (argb);
        EXPECT_EQ (StageMember::publishedColour (doc), stage::kRoleHues[7]) << std::hex << argb;
    }

    // "other" or an unknown role: a spare hue chosen by the uuid, the same every time.
    for (const char* role : { "other", "Vocal", "" })
    {
        // The colour left by the loop above is "no colour", so the role decides here. Role names
        // are matched with their case: "Vocal" is as unknown as an empty role.
        doc.role = role;
        doc.uuid = juce::Uuid ("00112233445566778899aabbccddeeff");
        // The same hash over the sixteen uuid bytes gives the index: its low ten bits, 0 to 1023,
        // modulo the number of spare hues. Depending on the uuid alone, the colour needs no
        // agreement with other tracks and survives a reload.
        uint32_t h = 0x811c9dc5u;
        for (int i = 0; i < 16; ++i)
        {
            h ^= doc.uuid.getRawData()[i];
            h *= 0x01000193u;
        }
        EXPECT_EQ (StageMember::publishedColour (doc), stage::spareHue (static_cast<int> ((h & 0x3FF) % stage::kSpareHueOrder.size())).getARGB());
        EXPECT_NE (StageMember::publishedColour (doc), stage::kRoleHues.back());
    }
}

TEST (StageMember, UnknownRolePublishesRoleByteZero)
{
    ScriptedStage stage;
    Track t (stage);
    {
        std::lock_guard lock (t.host.lock);
        t.host.document.role = "didgeridoo";
    }
    t.member.refreshState();
    // Byte 0 is also what "vocal" publishes, so a reader of the state cannot tell an unknown role
    // from that one. A role set by command is then published by apply itself, with no separate
    // refresh.
    EXPECT_EQ (t.state().role, 0);
    t.member.apply (command (CommandOp::setRole, peers::kRoleCount - 1, 1.0f));
    EXPECT_EQ (t.state().role, peers::kRoleCount - 1);
}

TEST (StageMember, NamesAreCutAtCharacterBoundariesAndForeignTextIsReadLeniently)
{
    ScriptedStage stage;
    Track t (stage);

    // Sixteen two-byte characters are 32 bytes: they do not fit before the NUL, so the name is
    // cut to whole characters that leave room for the ellipsis that shows the cut.
    juce::String accents;
    // The name field takes 31 bytes and a NUL. The ellipsis needs 3 of them, which leaves 28, or
    // fourteen two-byte characters: 14 * 2 + 3 = 31.
    for (int i = 0; i < 16; ++i)
        accents += juce::String::charToString (0xE9);
    {
        std::lock_guard lock (t.host.lock);
        t.host.document.name = accents;
        // These 25 bytes are too many for the group name, which holds 23 and a NUL. What remains
        // is the 4-byte symbol, sixteen letters and the 3-byte ellipsis, 4 + 16 + 3 = 23.
        t.host.document.groupName = juce::String::charToString (0x1F3B8) + "abcdefghijklmnopqrstu"; // 4 + 21 bytes
    }
    // 31 digits fill the field exactly. The 3-byte character after them has no room and is dropped
    // whole, so no partial character is left at the end.
    t.host.hostDescription = "0123456789012345678901234567890" + juce::String::charToString (0x20AC);
    t.member.refreshState();
    auto s = t.state();
    const auto ellipsis = juce::String::charToString (0x2026);
    EXPECT_EQ (nameOf (s).size(), 31u);
    EXPECT_EQ (juce::String::fromUTF8 (s.name), accents.substring (0, 14) + ellipsis);
    EXPECT_EQ (juce::String::fromUTF8 (s.groupName), juce::String::charToString (0x1F3B8) + "abcdefghijklmnop" + ellipsis);
    // The host's description carries no mark: it is read, not shown.
    EXPECT_EQ (std::strlen (s.hostDescription), 31u);

    struct Case
    {
        const char* label;
        std::string bytes;
        juce::String expected;
    };
    const juce::String fffd = juce::String::charToString (0xFFFD);
    // What cannot be decoded becomes U+FFFD. A lead byte takes its continuation bytes with it, so
    // the three surrogate bytes and the four bytes beyond the Unicode range give one mark. 0xC0
    // cannot lead a character, so it and the stray byte after it give one mark apiece.
    const Case cases[] = {
        { "35 ASCII bytes keep 31 characters", std::string (35, 'a'), juce::String::repeatedString ("a", 31) },
        { "valid multi-byte", "Gr\xC3\xBC\xC3\x9F" "e", juce::String::fromUTF8 ("Gr\xC3\xBC\xC3\x9F" "e") },
        { "stray continuation byte", "a\x80z", "a" + fffd + "z" },
        { "cut inside a character", "ab\xE2\x82", "ab" + fffd },
        { "overlong form", "\xC0\xAFx", fffd + fffd + "x" },
        { "surrogate", "\xED\xA0\x80!", fffd + "!" },
        { "beyond U+10FFFF", "\xF4\x90\x80\x80", fffd },
    };
    for (const auto& c : cases)
    {
        // Chunk 0 empties the buffer, so the text of one case does not leak into the next. Buffer
        // 0 is the track's name.
        for (const auto& cmd : textCommands (c.bytes, 0))
            t.member.apply (cmd);
        std::lock_guard lock (t.host.lock);
        EXPECT_EQ (t.host.document.name, c.expected) << c.label;
        EXPECT_EQ (t.host.document.nameSource, state::Document::nameFromUser) << c.label;
    }
    // Whatever arrived, the published name is valid UTF-8.
    t.member.refreshState();
    s = t.state();
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (s.name, 32));
}

TEST (StageMember, TextArrivesInChunksIntoTheRightBuffer)
{
    ScriptedStage stage;
    Track t (stage);
    const auto read = [&] (juce::String state::Document::*field) {
        std::lock_guard lock (t.host.lock);
        return t.host.document.*field;
    };

    // Sixteen bytes travel as 7 + 7 + 2. There is no closing command: the name is rewritten after
    // each chunk, which is why the first fourteen bytes can be read as a name before the last
    // chunk arrives.
    const auto parts = textCommands ("Backing Vocals L", 0); // chunks 0, 1, 2
    ASSERT_EQ (parts.size(), 3u);
    t.member.apply (parts[0]);
    t.member.apply (parts[1]);
    EXPECT_EQ (read (&state::Document::name), "Backing Vocals");
    t.member.apply (parts[2]);
    EXPECT_EQ (read (&state::Document::name), "Backing Vocals L");

    // A new chunk 0 starts over from an empty buffer.
    t.member.apply (textCommands ("Bass", 0)[0]);
    EXPECT_EQ (read (&state::Document::name), "Bass");

    // Malformed keys: chunk 5, or any of bits 29-31 set.
    auto bad = textCommands ("Nope", 0)[0];
    // Chunks are numbered 0 to 4, as five times seven bytes cover the longest text. Bit 28 alone
    // picks the buffer, so the three bits above it have to be zero. A malformed command is dropped
    // whole and leaves the existing text as it was.
    for (uint32_t key : { (bad.key & 0x00FFFFFFu) | 5u << 24, bad.key | 1u << 29, bad.key | 1u << 31 })
    {
        auto c = bad;
        c.key = key;
        t.member.apply (c);
        EXPECT_EQ (read (&state::Document::name), "Bass");
    }

    // Buffer 1 is the group's name. The two buffers are kept apart, so the track's name survives.
    for (const auto& c : textCommands ("Drums", 1))
        t.member.apply (c);
    EXPECT_EQ (read (&state::Document::groupName), "Drums");
    EXPECT_EQ (read (&state::Document::name), "Bass");
}

// ---- commands --------------------------------------------------------------------------------

TEST (StageMember, ParameterCommandsReachTheHostWithTheirGestures)
{
    ScriptedStage stage;
    Track t (stage);
    auto& h = t.host;
    const auto x = keyOf ("x");

    struct Step
    {
        peers::Command cmd;
        std::vector<std::string> heard; // of "x" only
        float rawX;
    };
    // Values arrive normalised to 0..1 and x runs from -1 to 1, so 0.75 becomes -1 + 2 * 0.75 =
    // 0.5. Finite values outside are clamped, 7 to 1 and -3 to 0, while NaN and infinity are
    // dropped before a gesture begins. The steps build on one another: the value and the open
    // gesture carry over from row to row.
    const Step steps[] = {
        { command (CommandOp::setParam, x, 0.75f), { "begin x", "set x", "end x" }, 0.5f },
        { command (CommandOp::setParam, x, kNaN), {}, 0.5f },
        { command (CommandOp::setParam, x, std::numeric_limits<float>::infinity()), {}, 0.5f },
        { command (CommandOp::setParam, x, 7.0f), { "begin x", "set x", "end x" }, 1.0f },
        { command (CommandOp::beginGesture, x), { "begin x" }, 1.0f },
        { command (CommandOp::beginGesture, x), {}, 1.0f },              // already open
        { command (CommandOp::setParam, x, -3.0f), { "set x" }, -1.0f }, // inside the open gesture
        { command (CommandOp::endGesture, x), { "end x" }, -1.0f },
        { command (CommandOp::endGesture, x), {}, -1.0f },               // none open
        { command (CommandOp::setParam, 0xDEADBEEFu, 1.0f), {}, -1.0f }, // no such parameter
    };
    for (size_t i = 0; i < std::size (steps); ++i)
    {
        h.heard.clear();
        const auto serial = t.state().refreshSerial;
        t.member.apply (steps[i].cmd);
        EXPECT_EQ (h.heardOf ("x"), steps[i].heard) << "step " << i;
        EXPECT_FLOAT_EQ (h.raw ("x"), steps[i].rawX) << "step " << i;
        // A command republishes the state exactly once, even when it was ignored, so the sender
        // can see from the serial that it was handled.
        EXPECT_EQ (t.state().refreshSerial, serial + 1) << "step " << i;
    }
    EXPECT_EQ (h.heard.size(), 0u); // nothing else was touched

    // Monitor is set without a gesture, capped at its last mode.
    for (auto [key, mode] : { std::pair { 12u, 7.0f }, { 2u, 2.0f }, { 0u, 0.0f } })
    {
        // The mode comes in the key, not in the value: 12 is capped at 7. One message is heard for
        // the parameter, the set itself, with no begin or end around it.
        h.heard.clear();
        t.member.apply (command (CommandOp::setMonitor, key));
        EXPECT_FLOAT_EQ (h.raw ("monitor"), mode);
        EXPECT_EQ (h.openGestures ("monitor"), 0);
        EXPECT_EQ (h.heardOf ("monitor").size(), 1u);
    }
}

TEST (StageMember, AGestureLeftOpenEndsAfterTwoIdleSeconds)
{
    ScriptedStage stage;
    Track t (stage);
    t.member.apply (command (CommandOp::beginGesture, keyOf ("width")));
    // The use at 1500 ms restarts the idle time. At 3500 ms the gesture has been idle for exactly
    // 2000 and stays open; one millisecond more ends it. Without this limit a sender that
    // disappears would leave the host with a gesture that is never closed.
    stage.now += 1500;
    t.member.apply (command (CommandOp::setParam, keyOf ("width"), 0.5f)); // a use keeps it open
    stage.now += 2000;
    t.member.timerCallback();
    EXPECT_EQ (t.host.openGestures ("width"), 1);
    stage.now += 1;
    t.member.timerCallback();
    EXPECT_EQ (t.host.openGestures ("width"), 0);
    EXPECT_TRUE (t.member.openGestures.empty());
}

TEST (StageMember, ScenesGlideWithAGestureAndStopForACommandedValue)
{
    ScriptedStage stage;
    Track t (stage);
    auto& h = t.host;
    h.setRaw ("x", 0.5f);
    h.setRaw ("z", 0.8f);
    h.setRaw ("width", 40.0f);
    h.setRaw ("aim", 10.0f);
    h.setRaw ("levelLock", 1.0f);
    t.member.apply (command (CommandOp::storeScene, 2));
    // Slots run from 0 to 3. The check of scene 3 below shows that slot 4 is refused rather than
    // clamped to the last one.
    t.member.apply (command (CommandOp::storeScene, 4)); // no such slot
    {
        std::lock_guard lock (h.lock);
        const auto& s = h.document.scenes[2];
        EXPECT_TRUE (s.valid);
        EXPECT_FLOAT_EQ (s.x, 0.5f);
        EXPECT_FLOAT_EQ (s.z, 0.8f);
        EXPECT_FLOAT_EQ (s.width, 40.0f);
        EXPECT_FLOAT_EQ (s.aim, 10.0f);
        EXPECT_TRUE (s.levelLock);
        EXPECT_FALSE (h.document.scenes[3].valid);
    }

    // Puts the five scene values somewhere other than the stored scene, so that a recall is
    // visible in each of them, and forgets the calls heard so far.
    const auto home = [&] {
        h.setRaw ("x", -0.5f);
        h.setRaw ("z", 0.2f);
        h.setRaw ("width", 100.0f);
        h.setRaw ("aim", 0.0f);
        h.setRaw ("levelLock", 0.0f);
        h.heard.clear();
    };

    // Lengths that are zero, negative or not a number write at once, each in its own gesture.
    for (float seconds : { 0.0f, -1.0f, kNaN, -std::numeric_limits<float>::infinity() })
    {
        home();
        t.member.apply (command (CommandOp::recallScene, 2, seconds));
        EXPECT_TRUE (t.member.glides.empty()) << seconds;
        EXPECT_FLOAT_EQ (h.raw ("x"), 0.5f);
        EXPECT_FLOAT_EQ (h.raw ("aim"), 10.0f);
        EXPECT_FLOAT_EQ (h.raw ("levelLock"), 1.0f);
        EXPECT_EQ (h.heardOf ("x"), (std::vector<std::string> { "begin x", "set x", "end x" }));
        EXPECT_EQ (h.openGestures ("z"), 0);
    }

    // An empty slot or a slot number past the last does nothing.
    home();
    t.member.apply (command (CommandOp::recallScene, 1, 1.0f));
    t.member.apply (command (CommandOp::recallScene, 9, 1.0f));
    EXPECT_TRUE (h.heard.empty());

    // 45 s is capped at 30 s; halfway the eased value is halfway too.
    home();
    t.member.apply (command (CommandOp::recallScene, 2, 45.0f));
    // Position, depth, width and aim glide. The level lock is a switch with nothing between its
    // two values, so it is written at once and has no glide.
    ASSERT_EQ (t.member.glides.size(), 4u);
    EXPECT_EQ (t.member.glides[0].durationMs, 30000u);
    EXPECT_FLOAT_EQ (h.raw ("levelLock"), 1.0f); // written at once
    EXPECT_EQ (h.openGestures ("x"), 1);
    // Half of the 30000 ms have passed: x is -0.5 + 0.5 * 1.0 = 0 and z is 0.2 + 0.5 * 0.6 = 0.5.
    // The second half then ends on the stored values and closes the four gestures.
    stage.now += 15000;
    t.member.timerCallback();
    EXPECT_NEAR (h.raw ("x"), 0.0f, 1e-4f);
    EXPECT_NEAR (h.raw ("z"), 0.5f, 1e-4f);
    stage.now += 15000;
    t.member.timerCallback();
    EXPECT_TRUE (t.member.glides.empty());
    EXPECT_FLOAT_EQ (h.raw ("x"), 0.5f);
    EXPECT_FLOAT_EQ (h.raw ("width"), 40.0f);
    for (const char* id : { "x", "z", "width", "aim" })
        EXPECT_EQ (h.openGestures (id), 0) << id;

    // A commanded value stops the glide of that parameter at once; the others go on.
    home();
    t.member.apply (command (CommandOp::recallScene, 2, 10.0f));
    stage.now += 1000;
    t.member.timerCallback();
    // 0.9 is normalised and stands for x = 0.8. The command reuses the gesture that the glide had
    // opened, so the host does not hear a second begin.
    t.member.apply (command (CommandOp::setParam, keyOf ("x"), 0.9f));
    EXPECT_NEAR (h.raw ("x"), 0.8f, 1e-5f);
    EXPECT_EQ (t.member.glides.size(), 3u);
    stage.now += 1000;
    t.member.timerCallback();
    EXPECT_NEAR (h.raw ("x"), 0.8f, 1e-5f);
    EXPECT_EQ (h.openGestures ("x"), 1);   // still the glide's gesture, idle now
    // The gesture of x was last used by the command 3001 ms ago, beyond the 2000 ms idle limit, so
    // it ends. The glide of z is at 4001 of 10000 ms and keeps its own gesture in use.
    stage.now += 2001;
    t.member.timerCallback();
    EXPECT_EQ (h.openGestures ("x"), 0);
    EXPECT_EQ (h.openGestures ("z"), 1);   // gliding on
}

TEST (StageMember, DocumentCommands)
{
    ScriptedStage stage;
    Track t (stage);
    auto& doc = t.host.document;

    // A 64-bit group id does not fit in one field: the key carries its low half and the value bits
    // carry the high half.
    t.member.apply (commandBits (CommandOp::setGroup, 0x55667788u, 0x11223344u));
    EXPECT_EQ (doc.group, 0x1122334455667788ull);
    for (const auto& c : textCommands ("Keys", 1))
        t.member.apply (c);
    EXPECT_EQ (doc.groupName, "Keys");
    // Group 0 means no group, so the name goes with it. A name left behind would otherwise be
    // shown for a track that belongs to none.
    t.member.apply (commandBits (CommandOp::setGroup, 0, 0));
    EXPECT_EQ (doc.group, 0u);
    EXPECT_TRUE (doc.groupName.isEmpty());

    t.member.apply (command (CommandOp::setRole, 7, 1.0f));
    EXPECT_EQ (doc.role, "bass");
    EXPECT_TRUE (doc.roleConfirmed);
    // The index picks the role and the value says whether it is confirmed; NaN counts as not
    // confirmed. The index just past the last role is refused and leaves the document unchanged.
    t.member.apply (command (CommandOp::setRole, peers::kRoleCount - 1, kNaN));
    EXPECT_EQ (doc.role, "other");
    EXPECT_FALSE (doc.roleConfirmed);
    t.member.apply (command (CommandOp::setRole, peers::kRoleCount, 1.0f));
    EXPECT_EQ (doc.role, "other");

    t.member.apply (command (CommandOp::setColour, 0x12345678u));
    EXPECT_EQ (doc.colour.getARGB(), 0x12345678u);

    t.member.apply (command (CommandOp::touch));
    t.member.apply (command (CommandOp::touch));
    EXPECT_EQ (t.member.touchCount, 2u);

    // Unknown opcodes change nothing but still republish.
    const auto before = t.state();
    for (uint16_t op : { 0, 10, 14, 0xFFFF })
        t.member.apply (command (static_cast<CommandOp> (op), 3, 1.0f));
    const auto after = t.state();
    EXPECT_EQ (after.refreshSerial, before.refreshSerial + 4);
    EXPECT_EQ (std::memcmp (&after.flags, &before.flags, 4), 0);
    EXPECT_EQ (doc.colour.getARGB(), 0x12345678u);
}

TEST (StageMember, HoldForIsBoundedWhateverTheValue)
{
    ScriptedStage stage;
    Track t (stage);
    struct Case
    {
        float seconds;
        uint64_t expectedMs;
    };
    // A huge but finite length is cut to the maximum, while infinity and NaN count as no hold at
    // all. The limit has to come before the conversion to whole milliseconds, as converting a
    // float that the integer type cannot hold is undefined.
    const Case cases[] = {
        { 1.5f, 1500 },
        { 0.0f, 0 },
        { -4.0f, 0 },
        { kNaN, 0 },
        { std::numeric_limits<float>::infinity(), 0 },
        { 1e30f, static_cast<uint64_t> (StageMember::kMaxHoldSeconds * 1000.0) },
        { std::numeric_limits<float>::max(), static_cast<uint64_t> (StageMember::kMaxHoldSeconds * 1000.0) },
    };
    for (const auto& c : cases)
    {
        t.member.apply (command (CommandOp::holdFor, 0, c.seconds));
        EXPECT_EQ (t.member.holdForUntilMs, stage.now + c.expectedMs) << c.seconds;
    }
    // It is recorded only: no hold of the stage follows from it.
    EXPECT_EQ (t.state().flags & StageMember::flagHolding, 0u);
}

// ---- identity --------------------------------------------------------------------------------

TEST (StageMember, ACopiedUuidIsRenewedOnlyWhileTheFactIsAboutIt)
{
    ScriptedStage stage;
    Track t (stage);
    const auto original = t.host.document.uuid;
    // Plays the part of the stage, which reports that a uuid is in use twice. factsUuid says which
    // uuid the report was made about, and the member compares it with its current one before
    // acting.
    const auto setFacts = [&] (const juce::Uuid& about) {
        std::lock_guard lock (t.member.mutex);
        t.member.factsUuid = peers::Uuid::fromBytes (about.getRawData());
        t.member.cloneDetected = true;
    };

    // A fact about another uuid (taken before this one was minted) is dropped.
    setFacts (juce::Uuid());
    t.member.timerCallback();
    EXPECT_EQ (t.host.document.uuid, original);
    EXPECT_FALSE (t.member.cloneDetected);

    setFacts (original);
    t.member.timerCallback();
    const auto minted = t.host.document.uuid;
    EXPECT_NE (minted, original);
    EXPECT_EQ (t.host.document.clonedFrom, original);
    // The new id is a random one in the standard form: version 4 in the high half of byte 6, and
    // the bits 10 at the top of byte 8.
    EXPECT_EQ (minted.getRawData()[6] & 0xF0, 0x40);
    EXPECT_EQ (minted.getRawData()[8] & 0xC0, 0x80);
    EXPECT_TRUE (t.member.mintedOwnUuid);
    auto s = t.state();
    EXPECT_NE (s.flags & StageMember::flagMintedUuid, 0u);
    EXPECT_EQ (s.uuid, peers::Uuid::fromBytes (minted.getRawData()));
    EXPECT_EQ (s.clonedFrom, peers::Uuid::fromBytes (original.getRawData()));

    // The service may still hold a copy fact for the old uuid: it must not mint a second time.
    setFacts (original);
    t.member.timerCallback();
    EXPECT_EQ (t.host.document.uuid, minted);
    EXPECT_EQ (t.host.document.clonedFrom, original);
}

TEST (StageMember, StageIdIsTakenOnlyWhenMissingAndALonelyRestoredTrackMovesAfterThreeSeconds)
{
    ScriptedStage stage;
    Track t (stage);
    const auto self = peers::Uuid::fromBytes (t.host.document.uuid.getRawData());
    // juce::Uuid() makes a new random id, not a null one, so the two offers differ from each other
    // and from the stage the track is on.
    const auto offerA = peers::Uuid::fromBytes (juce::Uuid().getRawData());
    const auto offerB = peers::Uuid::fromBytes (juce::Uuid().getRawData());
    const auto offer = [&] (const peers::Uuid& id) {
        std::lock_guard lock (t.member.mutex);
        t.member.factsUuid = self;
        t.member.stageIdOffer = id;
        t.member.hasStageIdOffer = true;
    };
    const auto stageId = [&] { return peers::Uuid::fromBytes (t.host.document.stageId.getRawData()); };

    // The document has no stage id yet, so the first offer is taken and used up. The second finds
    // one in place and is ignored, which keeps a track from hopping between stages with each
    // offer.
    offer (offerA);
    t.member.timerCallback();
    EXPECT_EQ (stageId(), offerA);
    EXPECT_FALSE (t.member.hasStageIdOffer);
    offer (offerB);
    t.member.timerCallback();
    EXPECT_EQ (stageId(), offerA);

    // A candidate stage is taken only by a restored track that stays alone for 3000 ms.
    {
        std::lock_guard lock (t.member.mutex);
        t.member.candidateStageId = offerB;
        t.member.hasCandidate = true;
    }
    stage.runUntil (4000);
    EXPECT_EQ (stageId(), offerA) << "a fresh track never moves";

    t.restore (stage);
    // runUntil counts from the start of the stage, while stage.now is an absolute time that begins
    // at kStartMs. The difference turns the current time into something runUntil understands.
    const uint64_t start = stage.now - ScriptedStage::kStartMs;
    t.member.membersOnStage = 2;
    stage.runUntil (start + 4000);
    EXPECT_EQ (stageId(), offerA) << "not alone";

    t.member.membersOnStage = 1;
    const uint64_t aloneFrom = stage.now;
    // The hold after the restore ended at start + 3000, so by now being alone is the open
    // condition. It began at start + 4000 and has lasted 2900 ms, just short of the 3000 needed.
    stage.runUntil (start + 4000 + 2900);
    EXPECT_EQ (stageId(), offerA);
    // A single tick in company at about start + 6900 resets the wait. At start + 9900 the new wait
    // is still short of 3000 ms, and by start + 10200 it is over.
    t.member.membersOnStage = 2; // company for a moment restarts the wait
    stage.tick();
    t.member.membersOnStage = 1;
    stage.runUntil (start + 4000 + 5900);
    EXPECT_EQ (stageId(), offerA);
    stage.runUntil (start + 4000 + 6200);
    EXPECT_EQ (stageId(), offerB);
    EXPECT_GE (stage.now - aloneFrom, 3000u);
}

// ---- keeping one stage -----------------------------------------------------------------------

namespace
{
/** One row of a stage timeline: at `atMs`, track `track` does something, or the rooms shown by
    the three tracks are checked (NaN: not checked). */
struct Event
{
    // A change uses track and room, a load uses track alone, and an expectation uses rooms. The
    // three helpers below fill the unused fields with zeros.
    enum Kind { change, load, expect } kind;
    uint64_t atMs;
    int track = 0;
    float room = 0.0f;
    std::array<float, 3> rooms {};
};

Event changeAt (uint64_t t, int track, float room) { return { Event::change, t, track, room, {} }; }
Event loadAt (uint64_t t, int track) { return { Event::load, t, track, 0.0f, {} }; }
Event expectAt (uint64_t t, float a, float b, float c) { return { Event::expect, t, 0, 0.0f, { a, b, c } }; }

struct Timeline
{
    const char* label;
    std::vector<Event> events; // in time order
};

// A peer of the same host standing at a fresh track's default values, so a test sets just the
// fields it is about. changeHash stays zero: a test that needs it to match has to compute it after
// the last value is set.
peers::PeerState handMadePeer (ScriptedStage& stage, uint32_t pid, uint64_t createdMs)
{
    peers::PeerState s {};
    s.uuid = peers::Uuid::fromBytes (juce::Uuid().getRawData());
    s.pid = pid;
    s.token = 0x5eed0000u + pid;
    s.createdMs = createdMs;
    s.hostPid = stage.host;
    s.hostStartUs = stage.hostStart;
    s.flags = StageMember::flagAlways;
    s.x = 0.0f;
    s.z = 0.1f;
    s.width = 100.0f;
    s.size = 100.0f;
    s.amount = 20.0f;
    s.seat = 30.0f;
    s.revision = 1;
    s.role = peers::kRoleCount - 1;
    return s;
}
} // namespace

TEST (StageMember, FollowsTheSingleTrackThatChangedTheRoom)
{
    // Following waits for 250 ms of stillness, so a change at 1000 arrives after 1250, and in the
    // second row the last change at 1300 arrives after 1550. With two changers, the change from
    // 1000 has to lose its flag at 3000 before the one from 1100 is followed. After a load at 500
    // the hold lasts until 3500; by then the change from 1000 is older than 2000 ms and is not
    // caught up on.
    const Timeline timelines[] = {
        { "one change is followed after 250 ms of stillness",
          { changeAt (1000, 0, 3), expectAt (1200, 3, 0, 0), expectAt (1400, 3, 3, 3), expectAt (5000, 3, 3, 3) } },
        { "a track still changing is not followed yet",
          { changeAt (1000, 0, 3), changeAt (1150, 0, 4), changeAt (1300, 0, 5),
            expectAt (1500, 5, 0, 0), expectAt (1700, 5, 5, 5) } },
        { "two changers at once: nobody follows until the earlier one's change has aged",
          { changeAt (1000, 0, 3), changeAt (1100, 1, 5), expectAt (1500, 3, 5, 0), expectAt (3000, 3, 5, 0),
            expectAt (3200, 5, 5, 5) } },
        { "a track that changed itself follows only once its own change has aged 2000 ms",
          { changeAt (1000, 0, 3), expectAt (1500, 3, 3, 3), changeAt (2000, 1, 2),
            expectAt (2400, 3, 2, 2), expectAt (3100, 2, 2, 2) } },
        { "a track that just loaded its state does not follow for 3000 ms",
          { loadAt (500, 2), changeAt (1000, 0, 3), expectAt (1500, 3, 3, 0), expectAt (5000, 3, 3, 0) } },
        { "a change while loading is nobody's to follow; a later one is",
          { loadAt (500, 2), changeAt (1000, 2, 6), expectAt (1500, 0, 0, 6), expectAt (3400, 0, 0, 6),
            changeAt (4000, 2, 7), expectAt (4400, 7, 7, 7) } },
        { "followers keep the changer's revision and do not echo it back",
          { changeAt (1000, 1, 4), expectAt (1400, 4, 4, 4), changeAt (1600, 1, 1), expectAt (2000, 1, 1, 1),
            expectAt (6000, 1, 1, 1) } },
    };

    for (const auto& tl : timelines)
    {
        ScriptedStage stage;
        std::vector<std::unique_ptr<Track>> tracks;
        for (int i = 0; i < 3; ++i)
            tracks.push_back (std::make_unique<Track> (stage));

        for (const auto& e : tl.events)
        {
            // The time before the event runs first, so a change made at 1000 can be seen from the
            // next tick on, and an expectation sees what the ticks up to its own time have done.
            stage.runUntil (e.atMs);
            auto& t = *tracks[static_cast<size_t> (e.track)];
            if (e.kind == Event::change)
                t.host.setRaw ("room", e.room);
            else if (e.kind == Event::load)
                t.restore (stage);
            else
            {
                for (size_t i = 0; i < 3; ++i)
                {
                    if (! std::isnan (e.rooms[i]))
                    {
                        EXPECT_FLOAT_EQ (tracks[i]->host.raw ("room"), e.rooms[i])
                            << tl.label << ": track " << i << " at " << e.atMs << " ms";
                    }
                }
            }
        }

        // Whatever happened, no follower made a local change of its own.
        for (auto& t : tracks)
            EXPECT_LE (t->member.revision, 1u + 3u * static_cast<uint32_t> (tl.events.size())) << tl.label;
    }
}

TEST (StageMember, AdoptionAndFollowingPassOverPlayerAndIgnoredTracks)
{
    ScriptedStage stage;
    Track a (stage);
    stage.runUntil (1000);
    a.host.setRaw ("room", 4.0f);
    a.host.setRaw ("seat", 55.0f);
    stage.runUntil (1100);
    const uint32_t revisionA = a.state().revision;

    // Peers that the one-time adoption must not take although their revisions are higher.
    auto player = handMadePeer (stage, 90001, a.member.createdMs);
    // The four peers have higher revisions than track a, falling from +10 to +7, and four
    // different rooms. If one of the exclusions failed, the room found on the fresh track would
    // tell which peer had been taken.
    player.flags |= StageMember::flagStandalone;
    player.revision = revisionA + 10;
    player.room = 9.0f;
    auto ignored = handMadePeer (stage, 90002, a.member.createdMs);
    ignored.flags |= StageMember::flagIgnored;
    ignored.revision = revisionA + 9;
    ignored.room = 8.0f;
    auto otherStage = handMadePeer (stage, 90003, a.member.createdMs);
    otherStage.stageId = peers::Uuid::fromBytes (juce::Uuid().getRawData());
    otherStage.revision = revisionA + 8;
    otherStage.room = 7.0f;
    auto otherHost = handMadePeer (stage, 90004, a.member.createdMs);
    otherHost.hostPid = stage.host + 1;
    otherHost.revision = revisionA + 7;
    otherHost.room = 6.0f;
    // Done after the values are set, because the hash is taken from them. Earlier, it would
    // describe a room that the peer does not show.
    for (auto* p : { &player, &ignored, &otherStage, &otherHost })
        p->changeHash = StageMember::stageHash (*p);
    // The list holds copies. Editing player or ignored afterwards has no effect on the stage until
    // they are assigned again, as happens further down.
    stage.extra = { player, ignored, otherStage, otherHost };

    Track fresh (stage);
    Track loaded (stage);
    loaded.restore (stage);
    Track inPlayer (stage, true);
    // One stage for the tracks here, so that the peer on another stage is told apart.
    const auto ourStage = juce::Uuid();
    for (auto* t : { &a, &fresh, &loaded, &inPlayer })
    {
        std::lock_guard lock (t->host.lock);
        t->host.document.stageId = ourStage;
    }
    const uint64_t born = stage.now - ScriptedStage::kStartMs;

    // A fresh track waits before it takes the stage's values, to get to know the tracks on it
    // first: not yet at 600 ms after its birth, but by 800 ms.
    stage.runUntil (born + 600);
    EXPECT_FLOAT_EQ (fresh.host.raw ("room"), 0.0f) << "too early";
    stage.runUntil (born + 800);
    EXPECT_FLOAT_EQ (fresh.host.raw ("room"), 4.0f);
    EXPECT_FLOAT_EQ (fresh.host.raw ("seat"), 55.0f);
    // The values are taken together with their revision. With a number of its own the fresh track
    // would look like a newer source, and the others would have to weigh a change that nobody
    // made.
    EXPECT_EQ (fresh.state().revision, revisionA);
    EXPECT_EQ (fresh.state().flags & StageMember::flagLocalChange, 0u) << "adopting is not a change of one's own";
    // Neither may adopt: the loaded track brought its own values with it, and the one in the
    // player does not take part in the stage.
    EXPECT_FLOAT_EQ (loaded.host.raw ("room"), 0.0f);
    EXPECT_FLOAT_EQ (inPlayer.host.raw ("room"), 0.0f);

    // Two ignored tracks carrying local changes never make anyone follow them.
    for (auto* p : { &ignored, &player })
    {
        p->flags |= StageMember::flagLocalChange;
        p->revision += 20;
    }
    stage.extra = { player, ignored };
    stage.runUntil (born + 2000);
    EXPECT_FLOAT_EQ (a.host.raw ("room"), 4.0f);
    EXPECT_FLOAT_EQ (fresh.host.raw ("room"), 4.0f);

    // The player's track changes nothing on the stage either way.
    stage.extra.clear();
    // A real change still gets through to the fresh track, so the silence before was due to the
    // peers being passed over and not to a member that had stopped following.
    a.host.setRaw ("room", 2.0f);
    stage.runUntil (born + 3000);
    EXPECT_FLOAT_EQ (fresh.host.raw ("room"), 2.0f);
    EXPECT_FLOAT_EQ (inPlayer.host.raw ("room"), 0.0f);
    EXPECT_FLOAT_EQ (inPlayer.host.raw ("x"), 0.0f) << "never placed";
    EXPECT_NE (inPlayer.state().flags & StageMember::flagStandalone, 0u);
    inPlayer.host.setRaw ("room", 5.0f);
    stage.runUntil (born + 4000);
    EXPECT_FLOAT_EQ (a.host.raw ("room"), 2.0f);
}

TEST (StageMember, FollowingValuesThatCannotBeTakenIsNoChangeOfOnesOwn)
{
    ScriptedStage stage;
    Track t (stage);
    stage.runUntil (1000);

    auto hostile = handMadePeer (stage, 92000, t.member.createdMs - 1000);
    hostile.flags |= StageMember::flagLocalChange;
    hostile.room = kNaN;
    hostile.revision = 50;
    hostile.changeHash = 0x12345678u;
    stage.extra = { hostile };
    stage.runUntil (1100);
    // The peer is first seen with revision 50 and then raised, so the change happens while the
    // member is watching. The 400 ms that follow are more than the 250 ms of stillness that
    // following waits for.
    stage.extra[0].revision = 51;
    stage.runUntil (1500);

    EXPECT_EQ (t.member.seenStamps.size(), 1u);
    EXPECT_EQ (t.member.seenStamps[0].baselineRevision, 51u) << "it was followed";
    // The NaN room is not written, so the member's own hash cannot match the one the peer claims.
    // That mismatch must not be taken for a change by the user: it would raise the revision and
    // send the other tracks after this one.
    EXPECT_FLOAT_EQ (t.host.raw ("room"), 0.0f);
    EXPECT_EQ (t.state().flags & StageMember::flagLocalChange, 0u);
    EXPECT_EQ (t.member.lastLocalChangeMs, 0u);
}

TEST (StageMember, AFreshTrackPlacesItselfOnceOnAFreePlace)
{
    struct Case
    {
        const char* label;
        const char* role;
        bool movedFirst;          // the user moved the track before it settled
        int otherNewcomer;        // 0 none, -1 a newcomer of the same ms sorting first, +1 sorting after
        bool occupied;            // an older track stands on the track's plot place
        float x, z, width;        // expected place (x NaN: not placed)
    };
    // The first place comes from the role's spot in the plot. When that is taken, the depth moves
    // from 0.42 to 0.30: depth differences count 1.5 times, so 0.12 becomes 0.18, enough for the
    // spacing of 0.16 tested further down.
    const Case cases[] = {
        { "bass goes to the plot's bass place", "bass", false, 0, false, 0.0f, 0.5f, 50.0f },
        { "a moved track stays", "bass", true, 0, false, kNaN, 0.0f, 0.0f },
        { "the earlier uuid takes the place", "bgv", false, +1, false, -0.55f, 0.42f, 70.0f },
        { "the later uuid takes the nearest free grid point", "bgv", false, -1, false, -0.55f, 0.30f, 70.0f },
        { "an older track's place is taken already", "bgv", false, 0, true, -0.55f, 0.30f, 70.0f },
    };

    for (const auto& c : cases)
    {
        ScriptedStage stage;
        auto t = std::make_unique<Track> (stage);
        {
            std::lock_guard lock (t->host.lock);
            t->host.document.role = c.role;
        }
        // A parameter moved off its default before the track has settled is taken as the user's
        // choice, and placing is given up for good.
        if (c.movedFirst)
            t->host.setRaw ("x", 0.3f);
        const auto self = t->state();
        uint8_t selfBytes[16];
        self.uuid.toBytes (selfBytes);

        if (c.otherNewcomer != 0)
        {
            auto peer = handMadePeer (stage, 91000, self.createdMs);
            peer.role = 1; // bgv
            uint8_t bytes[16];
            // Both tracks have the same creation time, so the uuid decides: zero bytes sort before
            // the track's own id, 0xFF bytes after it. The peer stays at the default place, so the
            // track must work out the place this newcomer is entitled to and cannot just read it
            // off its state.
            std::memset (bytes, c.otherNewcomer < 0 ? 0x00 : 0xFF, 16);
            peer.uuid = peers::Uuid::fromBytes (bytes);
            stage.extra.push_back (peer);
        }
        if (c.occupied)
        {
            // Created a minute earlier, this peer is no newcomer, so the place it shows is what
            // counts as taken. Its role is another one, which makes no difference to the place
            // being occupied.
            auto peer = handMadePeer (stage, 91001, self.createdMs - 60000);
            peer.x = -0.55f;
            peer.z = 0.42f;
            stage.extra.push_back (peer);
        }

        stage.runUntil (2000);
        if (std::isnan (c.x))
        {
            EXPECT_FLOAT_EQ (t->host.raw ("x"), 0.3f) << c.label;
            EXPECT_FLOAT_EQ (t->host.raw ("z"), 0.1f) << c.label;
        }
        else
        {
            EXPECT_NEAR (t->host.raw ("x"), c.x, 1e-4f) << c.label;
            EXPECT_NEAR (t->host.raw ("z"), c.z, 1e-4f) << c.label;
            EXPECT_NEAR (t->host.raw ("width"), c.width, 1e-3f) << c.label;
        }
        // The flag is cleared in the moved case too. Left standing, it would let the track be
        // placed later, when the user has put it back at the default.
        EXPECT_FALSE (t->member.autoPlacePending.load()) << c.label;

        // Once only: put back at the default place, it stays there.
        t->host.setRaw ("x", 0.0f);
        t->host.setRaw ("z", 0.1f);
        stage.runUntil (3000);
        EXPECT_FLOAT_EQ (t->host.raw ("x"), 0.0f) << c.label;
    }
}

TEST (StageMember, NewcomersOfOneHostSpreadOverDistinctPlaces)
{
    ScriptedStage stage;
    std::vector<std::unique_ptr<Track>> tracks;
    for (int i = 0; i < 6; ++i)
    {
        tracks.push_back (std::make_unique<Track> (stage));
        std::lock_guard lock (tracks.back()->host.lock);
        tracks.back()->host.document.role = "guitar";
    }
    // The six tracks share one role and so want the same spot. Each decides for itself, and they
    // come out apart because they go through the newcomers in the same order.
    stage.runUntil (1500);
    for (size_t i = 0; i < tracks.size(); ++i)
        for (size_t j = i + 1; j < tracks.size(); ++j)
        {
            // Distance as the placing counts it: depth weighs one and a half times as much as the
            // sideways position. The small allowance covers float rounding of places that lie
            // exactly 0.16 apart.
            const double d = std::hypot (tracks[i]->host.raw ("x") - tracks[j]->host.raw ("x"),
                                         1.5 * (tracks[i]->host.raw ("z") - tracks[j]->host.raw ("z")));
            EXPECT_GE (d, 0.16 - 1e-6) << i << " and " << j;
        }
}

// A track on the stage minted in this run, told that its host's restored tracks are on another,
// moves there once that has held for 3000 ms. A track that brought no values of its own takes the
// stage's, as one added to it would; a restored one, or one the user changed, keeps its own.
TEST (StageMember, ATrackOnThisRunsStageJoinsTheSavedStageAfterThreeSeconds)
{
    struct Case
    {
        const char* label;
        bool restored;
        bool changedRoom;         // the user set room 2 before the move
        bool factsOfOtherStage;   // the facts were computed while it stood on another stage
        bool moves;
        float roomAfter;
    };
    const Case cases[] = {
        { "a new or refused track joins and takes the stage's room", false, false, false, true, 4.0f },
        { "a restored track joins and keeps its room", true, false, false, true, 0.0f },
        { "a track the user changed keeps its room", false, true, false, true, 2.0f },
        { "facts about another stage move nothing", false, false, true, false, 0.0f },
    };
    for (const auto& c : cases)
    {
        ScriptedStage stage;
        Track t (stage);
        const auto runStage = juce::Uuid();
        const auto savedStage = juce::Uuid();
        {
            std::lock_guard lock (t.host.lock);
            t.host.document.stageId = runStage;
        }
        if (c.restored)
            t.restore (stage);
        // Stands for the track that came back with the saved stage. Its room 4 and revision 10 are
        // what a track without values of its own takes over after the move.
        auto restoredPeer = handMadePeer (stage, 92000, t.member.createdMs - 1000);
        restoredPeer.stageId = peers::Uuid::fromBytes (savedStage.getRawData());
        restoredPeer.room = 4.0f;
        restoredPeer.revision = 10;
        restoredPeer.changeHash = StageMember::stageHash (restoredPeer);
        stage.extra = { restoredPeer };

        stage.runUntil (1000);
        // Set 3000 ms before the offer begins, so the change has long lost its local-change flag
        // by the time of the move. The member has to remember that the user once changed
        // something.
        if (c.changedRoom)
            t.host.setRaw ("room", 2.0f);
        stage.runUntil (4000);   // the hold of a restored track is over

        // The facts name the stage they were computed for. In the last case that is a random other
        // id, so they do not apply to the stage the track is on.
        const auto from = peers::Uuid::fromBytes ((c.factsOfOtherStage ? juce::Uuid() : runStage).getRawData());
        const uint64_t offeredAt = stage.now;
        const auto stageId = [&] {
            std::lock_guard lock (t.host.lock);
            return t.host.document.stageId;
        };
        // Gives the facts again before each tick, so that the saved stage is reported without a
        // gap while the wait runs. The loop ends with the move, or after 5000 ms in the case where
        // no move may come.
        while (stageId() == runStage && stage.now < offeredAt + 5000)
        {
            {
                std::lock_guard lock (t.member.mutex);
                t.member.factsUuid = peers::Uuid::fromBytes (t.host.document.uuid.getRawData());
                t.member.hasSavedStage = true;
                t.member.savedStageId = restoredPeer.stageId;
                t.member.savedStageFrom = from;
            }
            stage.tick();
            stage.now += StageMember::kTickMs;
        }
        EXPECT_EQ (stageId(), c.moves ? savedStage : runStage) << c.label;
        if (c.moves)
        {
            // The move may not come before the full wait, and it has to come within 200 ms after
            // it, which leaves room for the tick that notices.
            EXPECT_GE (stage.now - offeredAt, StageMember::kRejoinMs) << c.label;
            EXPECT_LT (stage.now - offeredAt, StageMember::kRejoinMs + 200) << c.label;
        }
        // Another 500 ms for what follows the move, since the stage's values are taken after
        // joining it. The start time is subtracted because runUntil counts from the start of the
        // stage.
        stage.runUntil (stage.now - ScriptedStage::kStartMs + 500);
        EXPECT_FLOAT_EQ (t.host.raw ("room"), c.roomAfter) << c.label;
        EXPECT_EQ (t.state().flags & StageMember::flagLocalChange, 0u) << c.label << ": taking the stage's room is no change of its own";
    }
}
