/*
 * Checks that a track's parameters and document survive being written to a binary state chunk and
 * read back, and that chunks which cannot be accepted leave the track as it was. Each test builds
 * a TestTrack, which bundles the parameter tree, document, lock and callbacks that SavedState
 * works on. Input comes either from the writer itself or from XML text that stateWith composes and
 * chunkOf wraps in the binary header. Reading returns an empty string on acceptance and a message
 * on refusal, and an accepted chunk calls the restored callback once. Most tests therefore check
 * the returned text, the callback count and the resulting values together.
 */
#include "processor/SavedState.h"
#include "processor/StateXmlReader.h"
#include "tests/support/QuietProcessor.h"
#include "track/Parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace lumerand;
using state::Document;
using state::SavedState;

namespace
{
/** The parameters a saved state holds: all but those the table leaves out. */
int savedCount()
{
    // Counted from the table at run time, so a parameter added to or removed from the saved set
    // changes the expected element count without an edit here.
    return (int) std::count_if (params::specs.begin(), params::specs.end(), [] (const auto& spec) { return spec.saved; });
}

// The smallest processor that owns the real parameter tree; the saved state needs nothing else.
class ParameterHolder : public lumerand::test::QuietProcessor
{
public:
    ParameterHolder() = default;
    // The tree registers its parameters with the processor passed as *this, which works because
    // the base class is already constructed when members are initialised. The null argument means
    // no undo manager. The type name "PARAMETERS" is also the tag the tests look for in the saved
    // XML.
    juce::AudioProcessorValueTreeState parameters { *this, nullptr, "PARAMETERS", params::createLayout() };

};

// One track: parameters, document, lock and the stage member's counters and restore marks.
struct TestTrack
{
    ParameterHolder holder;
    Document document;
    std::recursive_mutex lock;
    // Read by the lambda at the time of each call, so a test may change the counts after
    // construction and the next save sees the new ones.
    SavedState::StageCounts counts;
    // Counts the calls of the restored callback: one after a single accepted load, none after a
    // refused one. A test that loads twice into the same track would see two.
    int restoredCalls = 0;
    // Holds the argument of the last callback. It means something only when restoredCalls is above
    // zero, since false is also its starting value.
    bool restoredPlaced = false;
    SavedState::Track track { holder.parameters, document, lock, [this] { return counts; },
                              [this] (bool placed) {
                                  ++restoredCalls;
                                  restoredPlaced = placed;
                              } };

    // Reads the live value in plain units, not the normalised one. The id must exist in the
    // layout, because the returned pointer is used without a check.
    float value (const char* id) const
    {
        return holder.parameters.getRawParameterValue (id)->load();
    }

    // Takes plain units, such as 40 for an aim of 40, and converts them, because the
    // host-notifying setter works on the 0 to 1 scale. The id must exist in the layout here too.
    void set (const char* id, float plain)
    {
        auto* p = holder.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    // Parses the written chunk with the framework's own decoder and not with SavedState::read, so
    // a mistake shared by the project's writer and reader cannot hide itself. The result is null
    // if the framework does not accept the wrapper.
    std::unique_ptr<juce::XmlElement> save()
    {
        juce::MemoryBlock block;
        SavedState::write (track, block);
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    }

    // Returns what the reader returns: an empty string when the chunk was accepted, otherwise the
    // reason for the refusal. The size passed on includes the header and the closing zero.
    juce::String load (const std::vector<char>& chunk)
    {
        return SavedState::read (track, chunk.data(), static_cast<int> (chunk.size()));
    }
};

// A chunk around an XML text, the way the framework wraps it.
std::vector<char> chunkOf (const std::string& xml, int lengthWord = -1)
{
    // Everything starts as zero, so the last byte is already the terminator and the copy below
    // must not reach it. A text of 300 bytes gives a chunk of 309.
    std::vector<char> bytes (8 + xml.size() + 1, 0);
    const std::uint32_t magic = SavedState::kChunkMagic;
    const std::uint32_t length = lengthWord >= 0 ? static_cast<std::uint32_t> (lengthWord) : static_cast<std::uint32_t> (xml.size());
    // Writes both words with the low byte first, whatever the byte order of the machine running
    // the test. A length of 300, or 0x12C, becomes the bytes 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
    {
        bytes[static_cast<size_t> (i)] = static_cast<char> ((magic >> (8 * i)) & 0xFF);
        bytes[static_cast<size_t> (4 + i)] = static_cast<char> ((length >> (8 * i)) & 0xFF);
    }
    std::memcpy (bytes.data() + 8, xml.data(), xml.size());
    return bytes;
}

// Pastes its arguments in unescaped, so a caller supplies its own quoting and can also produce
// malformed XML on purpose. Both versions are 1 and a DOCUMENT element is present in every result;
// a test that needs other versions or no document writes its XML by hand.
std::string stateWith (const std::string& documentAttributes, const std::string& documentChildren = {},
                       const std::string& parameters = "<PARAMETERS/>")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><LUMERAND stateVersion=\"1\" documentVersion=\"1\">" + parameters
         + "<DOCUMENT " + documentAttributes + ">" + documentChildren + "</DOCUMENT></LUMERAND>";
}

// 32 lower-case hex digits without dashes, the form in which the tests expect toString to give a
// uuid back, so the two can be compared as text.
constexpr const char* kUuid = "0123456789abcdef0123456789abcdef";
} // namespace

// Optional attributes appear only when they hold something. A new track therefore writes four
// document attributes, while the SCENES element is present even though it is empty. Attribute and
// element order are checked by index, so reordering the writer's output fails here.
TEST (SavedState, FreshTrackWritesOnlyWhatItHolds)
{
    TestTrack t;
    const auto root = t.save();
    // The assertion ends the test on a null result, which the lines below would otherwise
    // dereference.
    ASSERT_NE (root, nullptr);

    EXPECT_EQ (root->getTagName(), "LUMERAND");
    EXPECT_EQ (root->getNumAttributes(), 2);
    EXPECT_EQ (root->getAttributeName (0), "stateVersion");
    EXPECT_EQ (root->getAttributeValue (0), "1");
    EXPECT_EQ (root->getAttributeName (1), "documentVersion");
    EXPECT_EQ (root->getAttributeValue (1), "1");

    ASSERT_EQ (root->getNumChildElements(), 2);
    EXPECT_EQ (root->getChildElement (0)->getTagName(), "PARAMETERS");
    const auto* doc = root->getChildElement (1);
    EXPECT_EQ (doc->getTagName(), "DOCUMENT");

    const juce::StringArray expectedNames { "uuid", "role", "nameSource", "colour" };
    juce::StringArray names;
    for (int i = 0; i < doc->getNumAttributes(); ++i)
        names.add (doc->getAttributeName (i));
    EXPECT_EQ (names, expectedNames);
    EXPECT_EQ (doc->getStringAttribute ("uuid"), t.document.uuid.toString());
    EXPECT_EQ (doc->getStringAttribute ("uuid").length(), 32);
    EXPECT_EQ (doc->getStringAttribute ("role"), "other");
    EXPECT_EQ (doc->getStringAttribute ("nameSource"), "none");
    EXPECT_EQ (doc->getStringAttribute ("colour"), "#8A8F98");

    ASSERT_EQ (doc->getNumChildElements(), 1);
    EXPECT_EQ (doc->getChildElement (0)->getTagName(), "SCENES");
    EXPECT_EQ (doc->getChildElement (0)->getNumChildElements(), 0);
}

// Checks the raw bytes without any decoder: header words with the low byte first, text without a
// line break, and one closing zero that the length word does not count.
TEST (SavedState, ChunkIsTheFrameworkWrapperAroundOneLine)
{
    TestTrack t;
    juce::MemoryBlock block;
    SavedState::write (t.track, block);

    // Nine bytes are the header of eight plus the closing zero. Stopping here on anything shorter
    // keeps the fixed offsets below inside the block.
    ASSERT_GE (block.getSize(), 9u);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    // The top byte is widened to an unsigned type before the shift, because a byte of 0x80 or more
    // moved up by 24 would not fit a signed int.
    EXPECT_EQ (bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t> (bytes[3]) << 24), SavedState::kChunkMagic);
    const std::uint32_t length = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (static_cast<std::uint32_t> (bytes[7]) << 24);
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const std::string text (reinterpret_cast<const char*> (bytes + 8), length);
    EXPECT_EQ (text.rfind ("<?xml", 0), 0u);
    EXPECT_EQ (text.find ('\n'), std::string::npos);
}

// Sets each optional attribute, then checks the XML first and the document rebuilt from it second.
// The first half fixes names, order and spelling, which a round trip alone would not notice if
// writer and reader changed together.
TEST (SavedState, WrittenDocumentCarriesEveryFieldAndReadsBackEqual)
{
    TestTrack t;
    t.document.clonedFrom = juce::Uuid (juce::String (kUuid));
    t.document.stageId = juce::Uuid (juce::String ("fedcba9876543210fedcba9876543210"));
    t.document.role = "bass";
    t.document.roleConfirmed = true;
    t.document.name = juce::String (juce::CharPointer_UTF8 ("B\xc3\xa4ss & \"Sub\""));
    t.document.nameSource = Document::nameFromUser;
    t.document.colour = juce::Colour (0x80123456u); // alpha never travels
    // The highest bit is set, so a conversion through a signed 64-bit number would show up, and
    // the low digits are mostly zero, so dropped padding would too.
    t.document.group = 0xF00000000000000Bull;
    // An empty group name is still written here: the group is not zero, and groupName appears in
    // the expected attribute list below.
    t.document.groupName = {};
    t.document.globalsStamp = "17:abcdef01";
    t.document.lastStageSize = 4;
    t.document.placed = true;
    // Slots 1 and 3 are filled and 0 and 2 left invalid. Only the valid ones are written, as the
    // letters B and D, so the letter carries the slot number and the position among the SCENE
    // elements does not.
    t.document.scenes[1] = { true, -0.25f, 0.75f, 33.3f, 12.5f, true };
    t.document.scenes[3] = { true, 0.5f, 0.0f, 0.0f, 100.0f, false };

    const auto root = t.save();
    const auto* doc = root->getChildElement (1);
    const juce::StringArray expectedNames { "uuid", "clonedFrom", "stageId", "role", "roleConfirmed", "name", "nameSource",
                                            "colour", "group", "groupName", "globalsStamp", "lastStageSize", "placed" };
    juce::StringArray names;
    for (int i = 0; i < doc->getNumAttributes(); ++i)
        names.add (doc->getAttributeName (i));
    EXPECT_EQ (names, expectedNames);
    EXPECT_EQ (doc->getStringAttribute ("colour"), "#123456");
    EXPECT_EQ (doc->getStringAttribute ("group"), "f00000000000000b");
    EXPECT_EQ (doc->getStringAttribute ("nameSource"), "user");
    const auto* scenes = doc->getChildByName ("SCENES");
    ASSERT_EQ (scenes->getNumChildElements(), 2);
    EXPECT_EQ (scenes->getChildElement (0)->getStringAttribute ("slot"), "B");
    EXPECT_EQ (scenes->getChildElement (1)->getStringAttribute ("slot"), "D");

    // Reads the element directly, without the chunk or its version checks, so a failure below
    // points at the document's own attributes.
    const auto back = SavedState::readDocument (*doc);
    EXPECT_EQ (back.uuid, t.document.uuid);
    EXPECT_EQ (back.clonedFrom, t.document.clonedFrom);
    EXPECT_EQ (back.stageId, t.document.stageId);
    EXPECT_EQ (back.role, "bass");
    EXPECT_TRUE (back.roleConfirmed);
    EXPECT_EQ (back.name, t.document.name);
    EXPECT_EQ (back.nameSource, Document::nameFromUser);
    // The alpha of 0x80 was dropped on writing, and the colour comes back opaque: 0x80123456 is
    // saved as #123456 and read as 0xFF123456.
    EXPECT_EQ (back.colour.getARGB(), 0xFF123456u);
    EXPECT_EQ (back.group, t.document.group);
    EXPECT_EQ (back.groupName, "");
    EXPECT_EQ (back.globalsStamp, "17:abcdef01");
    EXPECT_EQ (back.lastStageSize, 4);
    EXPECT_TRUE (back.placed);
    for (size_t i = 0; i < 4; ++i)
    {
        const auto& a = back.scenes[i];
        const auto& b = t.document.scenes[i];
        EXPECT_EQ (a.valid, b.valid) << i;
        // An invalid slot is not written, so its numbers have nothing to be compared with; only
        // the valid flag has to agree.
        if (! b.valid)
            continue;
        // Compared without tolerance, so the text must carry enough digits to give back the same
        // float, also for a value such as 33.3 that has no exact binary form.
        EXPECT_EQ (a.x, b.x);
        EXPECT_EQ (a.z, b.z);
        EXPECT_EQ (a.width, b.width);
        EXPECT_EQ (a.aim, b.aim);
        EXPECT_EQ (a.levelLock, b.levelLock);
    }
}

TEST (SavedState, StageSizeFollowsWhatTheMemberHasSeen)
{
    // Pairs the size held by the document with the counts reported by the stage member. Members is
    // the number present now and peak the highest number seen. With 5, 1 and 3 the track is alone
    // after having had company, so the attribute is left out; with 5, 1 and 1 the loaded 5 is
    // passed on.
    struct Case
    {
        int documentSize;
        std::uint32_t members, peak;
        juce::String expected; // empty: attribute absent
    };
    const Case cases[] {
        { 0, 3, 3, "3" },  // on a stage of three: records three, whatever the document held
        { 7, 3, 3, "3" },
        { 5, 1, 3, "" },   // alone now after having seen three: records nothing
        { 5, 1, 1, "5" },  // never met another track: passes on what it loaded
        { 0, 1, 1, "" },
        { 0, 2, 2, "2" },
    };
    for (const auto& c : cases)
    {
        TestTrack t;
        t.document.lastStageSize = c.documentSize;
        t.counts = { c.members, c.peak };
        const auto root = t.save();
        const auto* doc = root->getChildElement (1);
        EXPECT_EQ (doc->getStringAttribute ("lastStageSize"), c.expected)
            << c.documentSize << " " << c.members << "/" << c.peak;
        // A missing attribute and an empty one both read as an empty string above, so presence is
        // checked separately.
        EXPECT_EQ (doc->hasAttribute ("lastStageSize"), c.expected.isNotEmpty());
    }
}

// Runs through the four tail modes. Modes 0 and 1 are written as they are, while 2 and 3 are
// written as 0. The replacement happens only in the saved copy; the live mode still reads 2 or 3
// after the save.
TEST (SavedState, ParametersLeaveOutMonitorAndLimitTailMode)
{
    for (const float mode : { 0.0f, 1.0f, 2.0f, 3.0f })
    {
        TestTrack t;
        t.set ("monitor", 4.0f);
        t.set ("tailMode", mode);
        t.set ("x", -0.5f);
        const auto root = t.save();
        const auto* parameters = root->getChildByName ("PARAMETERS");
        ASSERT_NE (parameters, nullptr);
        EXPECT_EQ (parameters->getChildByAttribute ("id", "monitor"), nullptr);
        // Together with the missing monitor entry, this shows that parameters are written even
        // when they sit at their defaults: only three were set, yet the whole saved set is there.
        EXPECT_EQ (parameters->getNumChildElements(), savedCount());
        const auto* tail = parameters->getChildByAttribute ("id", "tailMode");
        ASSERT_NE (tail, nullptr);
        EXPECT_EQ (tail->getDoubleAttribute ("value"), mode <= 1.0f ? mode : 0.0) << mode;
        EXPECT_EQ (parameters->getChildByAttribute ("id", "x")->getDoubleAttribute ("value"), -0.5);
        // Saving never changes the live parameters.
        EXPECT_EQ (t.value ("tailMode"), mode);
        EXPECT_EQ (t.value ("monitor"), 4.0f);
    }
}

// Leading blanks and one sign are accepted, digits are read up to the first other character, and
// text without digits gives 0. So "3.9" gives 3 and "- 3" gives 0, because the blank after the
// sign ends the number. Values past either end of int stop at that end instead of wrapping.
TEST (SavedState, IntegersReadLikeAtoiButSaturate)
{
    const std::pair<const char*, int> cases[] {
        { "42", 42 }, { "  \t-17", -17 }, { "+8x", 8 }, { "x8", 0 }, { "", 0 }, { "- 3", 0 }, { "3.9", 3 },
        { "2147483647", 2147483647 }, { "2147483648", 2147483647 }, { "99999999999999999999999", 2147483647 },
        { "-2147483648", -2147483647 - 1 }, { "-99999999999999999999", -2147483647 - 1 }, { "0001", 1 },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (SavedState::readInt (text), expected) << "'" << text << "'";
}

// Every accepted fixture is loaded into a track whose document and parameters were first moved
// away from their defaults, so a check also sees what the load replaced.
TEST (SavedState, DocumentFixtures)
{
    // One fixture: text pasted into the DOCUMENT element as attributes and children, and a check
    // run on the document after the load. The text is not escaped, so the quotes belong to the
    // fixture.
    struct Case
    {
        const char* what;
        std::string attributes;
        std::string children;
        std::function<void (const Document&)> check;
    };
    // Most bad values fall back to a default instead of refusing the chunk, so every row here
    // expects an accepted load. Some attributes depend on others: roleConfirmed counts only with a
    // known or missing role, and groupName is read only with a valid group. A confirmation of "
    // 7abc" reads as 7, which is not zero, so it is true.
    const Case cases[] {
        { "role with a capital letter is not a key, so it is not confirmed either",
          "role=\"Vocal\" roleConfirmed=\"1\"", "",
          [] (const Document& d) { EXPECT_EQ (d.role, "other"); EXPECT_FALSE (d.roleConfirmed); } },
        { "known role, confirmation read as an integer",
          "role=\"kick\" roleConfirmed=\" 7abc\"", "",
          [] (const Document& d) { EXPECT_EQ (d.role, "kick"); EXPECT_TRUE (d.roleConfirmed); } },
        { "missing role reads other, and other may be confirmed",
          "roleConfirmed=\"1\"", "",
          [] (const Document& d) { EXPECT_EQ (d.role, "other"); EXPECT_TRUE (d.roleConfirmed); } },
        { "confirmation of zero", "role=\"bass\" roleConfirmed=\"0\"", "",
          [] (const Document& d) { EXPECT_EQ (d.role, "bass"); EXPECT_FALSE (d.roleConfirmed); } },
        { "colour with hash and six digits", "colour=\"#ff00ff\"", "",
          [] (const Document& d) { EXPECT_EQ (d.colour.getARGB(), 0xFFFF00FFu); } },
        { "colour without hash", "colour=\"ff00ff\"", "",
          [] (const Document& d) { EXPECT_EQ (d.colour.getARGB(), Document::kNoColourArgb); } },
        { "colour with eight digits", "colour=\"#ff00ff00\"", "",
          [] (const Document& d) { EXPECT_EQ (d.colour.getARGB(), Document::kNoColourArgb); } },
        { "colour with a non-digit would otherwise shift into the alpha byte", "colour=\"#12345g\"", "",
          [] (const Document& d) { EXPECT_EQ (d.colour.getARGB(), Document::kNoColourArgb); } },
        { "colour of five digits", "colour=\"#12345\"", "",
          [] (const Document& d) { EXPECT_EQ (d.colour.getARGB(), Document::kNoColourArgb); } },
        { "group of sixteen digits brings its name", "group=\"00000000000000ab\" groupName=\"Drums\"", "",
          [] (const Document& d) { EXPECT_EQ (d.group, 0xABu); EXPECT_EQ (d.groupName, "Drums"); } },
        { "upper-case group digits", "group=\"FFFFFFFFFFFFFFFF\" groupName=\"All\"", "",
          [] (const Document& d) { EXPECT_EQ (d.group, ~0ull); EXPECT_EQ (d.groupName, "All"); } },
        { "short group is none, and its name is not read", "group=\"ab\" groupName=\"Drums\"", "",
          [] (const Document& d) { EXPECT_EQ (d.group, 0u); EXPECT_EQ (d.groupName, ""); } },
        { "group with a g", "group=\"00000000000000ag\" groupName=\"Drums\"", "",
          [] (const Document& d) { EXPECT_EQ (d.group, 0u); EXPECT_EQ (d.groupName, ""); } },
        { "stage size above the limit", "lastStageSize=\"99999\"", "",
          [] (const Document& d) { EXPECT_EQ (d.lastStageSize, 4096); } },
        { "stage size that overflows an int", "lastStageSize=\"99999999999999999999999\"", "",
          [] (const Document& d) { EXPECT_EQ (d.lastStageSize, 4096); } },
        { "negative stage size", "lastStageSize=\"-3\"", "",
          [] (const Document& d) { EXPECT_EQ (d.lastStageSize, 0); } },
        { "empty uuid mints one, missing links are zero", "uuid=\"\"", "",
          [] (const Document& d) {
              EXPECT_FALSE (d.uuid.isNull());
              // The track held exactly this uuid before the load, so the check shows that a new
              // one was made and the previous one not kept.
              EXPECT_NE (d.uuid, juce::Uuid (juce::String (kUuid)));
              EXPECT_TRUE (d.clonedFrom.isNull());
              EXPECT_TRUE (d.stageId.isNull());
          } },
        { "zero uuid mints one", "uuid=\"00000000000000000000000000000000\"", "",
          [] (const Document& d) { EXPECT_FALSE (d.uuid.isNull()); } },
        { "uuid, clone and stage read back", std::string ("uuid=\"") + kUuid + "\" clonedFrom=\"" + kUuid + "\" stageId=\"{-}\"", "",
          [] (const Document& d) {
              EXPECT_EQ (d.uuid.toString(), kUuid);
              EXPECT_EQ (d.clonedFrom.toString(), kUuid);
              EXPECT_TRUE (d.stageId.isNull());
          } },
        { "name sources are whole words matched exactly", "name=\"Lead\" nameSource=\"Host\"", "",
          [] (const Document& d) { EXPECT_EQ (d.name, "Lead"); EXPECT_EQ (d.nameSource, 0); } },
        { "host name source", "name=\"Lead\" nameSource=\"host\" globalsStamp=\"3:ff\"", "",
          [] (const Document& d) { EXPECT_EQ (d.nameSource, 1); EXPECT_EQ (d.globalsStamp, "3:ff"); } },
        { "an empty document is all defaults", "", "",
          [] (const Document& d) {
              EXPECT_EQ (d.role, "other");
              EXPECT_EQ (d.name, "");
              EXPECT_EQ (d.colour.getARGB(), Document::kNoColourArgb);
              EXPECT_EQ (d.lastStageSize, 0);
              for (const auto& s : d.scenes)
                  EXPECT_FALSE (s.valid);
          } },
        { "scene slots are capital letters; values are limited; missing ones take defaults", "",
          "<SCENES><SCENE slot=\"a\" x=\"0.5\"/><SCENE slot=\"A\" x=\"5\" width=\"-4\" aim=\"250\" levelLock=\"2\"/>"
          "<scene slot=\"C\" z=\"-1\" levelLock=\"0\"/><SCENE slot=\"E\"/><SCENE slot=\"AB\"/></SCENES>",
          [] (const Document& d) {
              // The row holds two similar slots: the lower-case "a" is ignored, and only "A" fills
              // slot 0. Its x of 5 is limited to 1, its width of -4 to 0 and its aim of 250 to
              // 100, while the missing z takes 0.1.
              EXPECT_TRUE (d.scenes[0].valid);
              EXPECT_EQ (d.scenes[0].x, 1.0f);
              EXPECT_EQ (d.scenes[0].z, 0.1f);
              EXPECT_EQ (d.scenes[0].width, 0.0f);
              EXPECT_EQ (d.scenes[0].aim, 100.0f);
              EXPECT_TRUE (d.scenes[0].levelLock);
              EXPECT_FALSE (d.scenes[1].valid);
              // The tag is written in lower case here and still counts: tags ignore case, slot
              // letters do not. The z of -1 is limited to 0, which differs from the 0.1 that a
              // missing z gets.
              EXPECT_TRUE (d.scenes[2].valid);
              EXPECT_EQ (d.scenes[2].x, 0.0f);
              EXPECT_EQ (d.scenes[2].z, 0.0f);
              EXPECT_EQ (d.scenes[2].width, 100.0f);
              EXPECT_FALSE (d.scenes[2].levelLock);
              // This slot was marked valid before the load, so false also proves that slots the
              // chunk does not name are cleared.
              EXPECT_FALSE (d.scenes[3].valid);
          } },
        { "numbers that are not finite count as missing; a later slot replaces an earlier one", "",
          "<Scenes><SCENE slot=\"B\" x=\"0.3\"/><SCENE slot=\"B\" x=\"nan\" z=\"inf\" width=\"-inf\" aim=\"1e999\"/></Scenes>",
          [] (const Document& d) {
              EXPECT_TRUE (d.scenes[1].valid);
              // The earlier SCENE for the same slot had an x of 0.3. The result is the default 0,
              // so the later element replaces the slot as a whole and does not fall back to the
              // earlier value.
              EXPECT_EQ (d.scenes[1].x, 0.0f);
              EXPECT_EQ (d.scenes[1].z, 0.1f);
              EXPECT_EQ (d.scenes[1].width, 100.0f);
              EXPECT_EQ (d.scenes[1].aim, 0.0f);
          } },
        { "only the first SCENES child is read", "",
          "<SCENES/><SCENES><SCENE slot=\"D\"/></SCENES>",
          [] (const Document& d) { EXPECT_FALSE (d.scenes[3].valid); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestTrack t;
        t.document.uuid = juce::Uuid (juce::String (kUuid));
        t.document.name = "before";
        t.document.lastStageSize = 9;
        t.document.scenes[3].valid = true;
        EXPECT_EQ (t.load (chunkOf (stateWith (c.attributes, c.children))), "");
        EXPECT_EQ (t.restoredCalls, 1);
        // The document belongs to this lock, so the check takes it as other users of the track
        // would. The load has returned by now, so the lock is free.
        const std::lock_guard lock (t.lock);
        c.check (t.document);
    }
}

// Covers limiting, missing numbers, parameters left out of the chunk and parameters that are never
// restored, all in one load. Three parameters are moved from their defaults first, so that a reset
// can be told from a value nobody touched.
TEST (SavedState, ParameterFixtures)
{
    TestTrack t;
    t.set ("monitor", 4.0f);
    t.set ("aim", 40.0f);
    t.set ("bypass", 1.0f);
    // The lower-case element name is deliberate input as well: it must be found like the
    // upper-case one that the writer produces.
    const auto chunk = chunkOf (stateWith ("", "",
        "<parameters>"
        "<PARAM id=\"x\" value=\"5\"/>"          // limited to the range
        "<PARAM id=\"size\" value=\"-1e9\"/>"
        "<PARAM id=\"z\" value=\"nan\"/>"        // no number: the default
        "<PARAM id=\"width\" value=\"inf\"/>"
        "<PARAM id=\"output\" value=\"-7.5\"/>"
        "<PARAM id=\"tailMode\" value=\"3\"/>"   // only the two saved modes load
        "<PARAM id=\"carve\" value=\"1\"/>"
        "<PARAM id=\"monitor\" value=\"2\"/>"    // never restored
        "<PARAM id=\"room\"/>"                   // no value: the default
        "</parameters>"));

    EXPECT_EQ (t.load (chunk), "");
    EXPECT_EQ (t.value ("x"), 1.0f);
    EXPECT_EQ (t.value ("size"), 70.0f);
    EXPECT_EQ (t.value ("z"), 0.1f);
    EXPECT_EQ (t.value ("width"), 100.0f);
    EXPECT_EQ (t.value ("output"), -7.5f);
    EXPECT_EQ (t.value ("tailMode"), 0.0f);
    // The value was 4 before the load and the chunk asks for 2. Neither survives, because loading
    // puts the monitor back to 0 regardless.
    EXPECT_EQ (t.value ("monitor"), 0.0f);
    EXPECT_EQ (t.value ("room"), 0.0f);
    // The parameter tree gives parameters that the chunk does not name their defaults.
    EXPECT_EQ (t.value ("aim"), 0.0f);
    EXPECT_EQ (t.value ("bypass"), 0.0f);

    // Looks at the tree itself, because the live values checked above do not show what its value
    // properties hold. A nan left in one of them would go unnoticed there.
    const auto state = t.holder.parameters.copyState();
    EXPECT_EQ (state.getType().toString(), "PARAMETERS");
    EXPECT_FALSE (state.getChildWithProperty ("id", "carve").isValid());
    for (const auto v : { "x", "size", "z", "width" })
    {
        const auto param = state.getChildWithProperty ("id", v);
        EXPECT_TRUE (std::isfinite (static_cast<double> (param.getProperty ("value")))) << v;
    }

    // The tail mode that saving allows comes back.
    EXPECT_EQ (t.load (chunkOf (stateWith ("", "", "<PARAMETERS><PARAM id=\"tailMode\" value=\"1\"/></PARAMETERS>"))), "");
    EXPECT_EQ (t.value ("tailMode"), 1.0f);
}

// A root with valid versions and no children is accepted. The parts it lacks stay as they were,
// the uuid included, but the monitor is still reset and the callback still runs. This differs from
// a PARAMETERS element that is present but incomplete, which sends unnamed parameters to their
// defaults.
TEST (SavedState, ChunkWithoutParametersOrDocumentStillMarksTheRestore)
{
    TestTrack t;
    t.set ("monitor", 2.0f);
    t.set ("x", 0.25f);
    t.document.name = "kept";
    const auto before = t.document.uuid;

    EXPECT_EQ (t.load (chunkOf ("<LUMERAND stateVersion=\"1\" documentVersion=\"1\"/>")), "");
    EXPECT_EQ (t.restoredCalls, 1);
    EXPECT_EQ (t.value ("monitor"), 0.0f);
    EXPECT_EQ (t.value ("x"), 0.25f);
    EXPECT_EQ (t.document.name, "kept");
    EXPECT_EQ (t.document.uuid, before);
}

// A track saved before its one-time placement comes back unplaced, and is placed then; one that
// was placed (by the placement or by its user) keeps its place. States of earlier versions carry
// no mark: a track away from the default place counts as placed.
TEST (SavedState, PlacementMarkAndWhatStatesWithoutItMean)
{
    // One saved state and the placement the callback must report. A null placedAttribute leaves
    // the attribute out, which is not the same as "0", and withDocument set to false drops the
    // whole DOCUMENT element.
    struct Case
    {
        const char* what;
        const char* placedAttribute;   // null: none
        const char* x;
        const char* z;
        bool withDocument;
        bool placed;
    };
    // The result is true if the mark reads as a non-zero integer or if x or z is away from the
    // default of 0 and 0.1. An x of 0.00005 still counts as the default place, so the comparison
    // has a tolerance. "yes" reads as 0 and so counts as no mark.
    const Case cases[] {
        { "earlier version, default place", nullptr, "0", "0.1", true, false },
        { "earlier version, moved across", nullptr, "0.4", "0.1", true, true },
        { "earlier version, moved in depth", nullptr, "0", "0.3", true, true },
        { "earlier version, a hair from the default", nullptr, "0.00005", "0.1", true, false },
        { "placed at the default place", "1", "0", "0.1", true, true },
        { "unplaced", "0", "0", "0.1", true, false },
        { "mark garbled", "yes", "0", "0.1", true, false },
        { "unplaced but moved before it was placed", "0", "-0.5", "0.6", true, true },
        { "no document, moved", nullptr, "0.4", "0.1", false, true },
        { "no document, default place", nullptr, "0", "0.1", false, false },
    };
    for (const auto& c : cases)
    {
        TestTrack t;
        const std::string parameters = std::string ("<PARAMETERS><PARAM id=\"x\" value=\"") + c.x
                                     + "\"/><PARAM id=\"z\" value=\"" + c.z + "\"/></PARAMETERS>";
        const std::string attributes = std::string ("uuid=\"") + kUuid + "\""
                                     + (c.placedAttribute != nullptr ? std::string (" placed=\"") + c.placedAttribute + "\"" : "");
        const auto xml = c.withDocument ? stateWith (attributes, {}, parameters)
                                        : "<LUMERAND stateVersion=\"1\" documentVersion=\"1\">" + parameters + "</LUMERAND>";
        ASSERT_EQ (t.load (chunkOf (xml)), "") << c.what;
        EXPECT_EQ (t.restoredCalls, 1) << c.what;
        // The reported value may be true while the document's mark stays false, as for a track
        // marked "0" but moved to -0.5 and 0.6. The checks below keep the two apart.
        EXPECT_EQ (t.restoredPlaced, c.placed) << c.what;
        // The document keeps the mark as it came, so that the state saves again unchanged.
        const bool marked = c.placedAttribute != nullptr && std::string (c.placedAttribute) == "1";
        EXPECT_EQ (t.document.placed, marked) << c.what;
        EXPECT_EQ (t.save()->getChildElement (1)->hasAttribute ("placed"), marked) << c.what;
    }
}

// Each refusal must leave parameters, document, uuid and callback count alone, so checking has to
// finish before the first change. The messages also fix the order of checks: chunk and XML first,
// then the root's name, then missing versions, then versions that are too new.
TEST (SavedState, RefusalsKeepTheirOrderAndChangeNothing)
{
    const auto good = stateWith ("role=\"bass\" name=\"new\"", "", "<PARAMETERS><PARAM id=\"x\" value=\"-1\"/></PARAMETERS>");
    // Eight bytes are just the header, one short of the smallest chunk that could be accepted.
    std::vector<char> shortChunk (8, 0);
    auto badMagic = chunkOf (good);
    // Flipping a single bit leaves the rest of the chunk acceptable, so only the magic word can
    // cause the refusal.
    badMagic[0] ^= 1;
    auto truncated = chunkOf (good);
    // The header still announces the full length while the text stops halfway, so the XML ends
    // before its closing tags.
    truncated.resize (8 + good.size() / 2);
    // The first byte announces a two-byte character, but the second, an opening bracket, cannot
    // continue one.
    auto badUtf8 = chunkOf (stateWith ("name=\"\xC3\x28\""));
    std::string deep = "<LUMERAND stateVersion=\"1\" documentVersion=\"1\">";
    for (int i = 0; i < 200000; ++i)
        deep += "<a x='/>'>";
    deep += "</LUMERAND>";
    auto negativeLength = chunkOf (good);
    // chunkOf takes a negative length as "use the real one", so the four length bytes are
    // overwritten afterwards. All bits set is -1 when read as a signed int.
    std::fill (negativeLength.begin() + 4, negativeLength.begin() + 8, static_cast<char> (0xFF));

    struct Case
    {
        const char* what;
        std::vector<char> chunk;
        juce::String message;
    };
    // Versions of 0 and 2 together give "state without a version", because the check for values
    // below one comes first. A version of 99999999999 saturates on reading, which is why its
    // message shows 2147483647.
    const Case cases[] {
        { "fewer than nine bytes", shortChunk, "unreadable state chunk" },
        { "wrong magic word", badMagic, "unreadable state chunk" },
        { "length word zero", chunkOf (good, 0), "unreadable state chunk" },
        { "length word negative", negativeLength, "unreadable state chunk" },
        { "truncated XML", truncated, "unreadable state chunk" },
        { "text that is not XML", chunkOf ("not xml at all"), "unreadable state chunk" },
        { "text that is not UTF-8", badUtf8, "unreadable state chunk" },
        { "elements nested deep enough to exhaust a reader's stack", chunkOf (deep), "unreadable state chunk" },
        { "foreign root, even without versions", chunkOf ("<Other/>"), "foreign state root <Other>" },
        { "document version missing", chunkOf ("<LUMERAND stateVersion=\"1\"/>"), "state without a version" },
        { "state version missing", chunkOf ("<LUMERAND documentVersion=\"1\"/>"), "state without a version" },
        { "below one wins over above one", chunkOf ("<LUMERAND stateVersion=\"0\" documentVersion=\"2\"/>"), "state without a version" },
        { "version text without digits", chunkOf ("<LUMERAND stateVersion=\"one\" documentVersion=\"1\"/>"), "state without a version" },
        { "newer state", chunkOf ("<LUMERAND stateVersion=\"2\" documentVersion=\"1\"><DOCUMENT name=\"x\"/></LUMERAND>"),
          "state from a newer version (2/1)" },
        { "newer document, saturated", chunkOf ("<LUMERAND stateVersion=\"1\" documentVersion=\"99999999999\"/>"),
          "state from a newer version (1/2147483647)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh track for each row, so that one wrong acceptance cannot affect the rows after
        // it. Its values differ from the defaults and from those in the chunks, so a partial load
        // would be visible.
        TestTrack t;
        t.set ("x", 0.5f);
        t.set ("monitor", 2.0f);
        t.document.name = "old";
        const auto uuid = t.document.uuid;

        EXPECT_EQ (t.load (c.chunk), c.message);
        EXPECT_EQ (t.restoredCalls, 0);
        EXPECT_EQ (t.value ("x"), 0.5f);
        // An accepted chunk resets the monitor even when it holds nothing else, so a remaining 2
        // shows that the refusal came before that step.
        EXPECT_EQ (t.value ("monitor"), 2.0f);
        EXPECT_EQ (t.document.name, "old");
        EXPECT_EQ (t.document.role, "other");
        EXPECT_EQ (t.document.uuid, uuid);
    }
}

TEST (SavedState, AcceptedChunkVariants)
{
    // Tags ignore case; a length word past the end reads what is there; the text may stop early at
    // a zero byte.
    const auto lower = stateWith ("name=\"low\"");
    std::string lowerRoot = lower;
    // The first replacement changes the opening tag, so the search from the end then finds the
    // closing one. The version attributes begin in lower case and do not match either search.
    lowerRoot.replace (lowerRoot.find ("LUMERAND"), 8, "lumerand");
    lowerRoot.replace (lowerRoot.rfind ("LUMERAND"), 8, "lumerand");
    lowerRoot.replace (lowerRoot.find ("<DOCUMENT"), 9, "<Document");
    lowerRoot.replace (lowerRoot.rfind ("</DOCUMENT"), 10, "</Document");

    // The first chunk differs only in the case of its tags. The second announces 1000 bytes more
    // than its text has, so the reader must stop at the end of the buffer and not trust the length
    // word.
    for (const auto& chunk : { chunkOf (lowerRoot), chunkOf (lower, static_cast<int> (lower.size()) + 1000) })
    {
        TestTrack t;
        EXPECT_EQ (t.load (chunk), "");
        EXPECT_EQ (t.document.name, "low");
    }

    // Markup-like text in comments and attribute values does not count as nesting.
    std::string comment = "<!--";
    // A scan that merely counted brackets would see a hundred open elements here, although the
    // comment contains none.
    for (int i = 0; i < 100; ++i)
        comment += "<a>";
    comment += "-->";
    TestTrack t;
    // XML allows a bare > inside a quoted value, with either kind of quote. A scan that ignored
    // quotes would end the tag too early, or take the "/>" for the end of the element.
    EXPECT_EQ (t.load (chunkOf (stateWith ("name=\"a/>b>c\" groupName='x>y'", comment))), "");
    EXPECT_EQ (t.document.name, "a/>b>c");
}

// Passes the writer's bytes straight to the reader, with no framework parser in between, and
// compares two separate tracks.
TEST (SavedState, RoundTripThroughTheChunk)
{
    TestTrack from;
    from.set ("x", -0.75f);
    from.set ("bright", 42.5f);
    from.set ("room", 3.0f);
    from.set ("levelLock", 1.0f);
    from.document.role = "vocal";
    from.document.name = "Lead Vox";
    from.document.nameSource = Document::nameFromHost;
    from.document.scenes[0] = { true, 0.1f, 0.2f, 30.0f, 40.0f, true };
    juce::MemoryBlock block;
    SavedState::write (from.track, block);

    TestTrack to;
    EXPECT_EQ (SavedState::read (to.track, block.getData(), static_cast<int> (block.getSize())), "");
    // Also runs over the parameters that are not saved. They match only because both tracks have
    // them at their defaults, so moving the monitor in the source track, or choosing a tail mode
    // above 1, would make this loop fail.
    for (const auto& spec : params::specs)
        EXPECT_EQ (to.value (spec.id), from.value (spec.id)) << spec.id;
    EXPECT_EQ (to.document.uuid, from.document.uuid);
    EXPECT_EQ (to.document.role, "vocal");
    EXPECT_EQ (to.document.name, "Lead Vox");
    EXPECT_EQ (to.document.nameSource, Document::nameFromHost);
    EXPECT_TRUE (to.document.scenes[0].valid);
    EXPECT_EQ (to.document.scenes[0].aim, 40.0f);
}

// Chunks a host's project file may carry by accident or by design. Each one must come back at
// once with a verdict; a parser that loops, recurses without bound or reads past the text would
// hang, crash or (under the address checker) report here instead.
TEST (SavedState, HostileTextIsRefusedOrReadSafely)
{
    const std::string head = "<LUMERAND stateVersion=\"1\" documentVersion=\"1\">";
    // Puts 40000 closing tags inside an entity and then opens 40000 elements. A depth counter that
    // also counted the text in the DOCTYPE would go down to -40000 and be back at zero by the end,
    // never seeing the real depth.
    std::string doctypeNesting = "<!DOCTYPE LUMERAND [<!ENTITY e \"";
    for (int i = 0; i < 40000; ++i)
        doctypeNesting += "</a>";
    doctypeNesting += "\">]>" + head;
    for (int i = 0; i < 40000; ++i)
        doctypeNesting += "<a>";
    std::string manyAttributes = head + "<DOCUMENT";
    for (int i = 0; i < 20000; ++i)
        manyAttributes += " a" + std::to_string (i) + "=\"\"";
    manyAttributes += "/></LUMERAND>";
    // The comment's filler alone is as long as the limit, so the tags around it push the chunk
    // over.
    const auto oversized = stateWith ("name=\"big\"", "<!--" + std::string (SavedState::kMaxChunkBytes, '-') + "-->");
    // The name is the first attribute, so the loop starts at 1 and the element ends up with
    // exactly n. That allows the limit and the limit plus one to be tested side by side.
    const auto justAttributes = [&] (int n) {
        std::string s = head + "<DOCUMENT name=\"n\"";
        for (int i = 1; i < n; ++i)
            s += " a" + std::to_string (i) + "=\"\"";
        return s + "/></LUMERAND>";
    };
    // Thirty elements inside the root make 31 open at the deepest point. They are all closed again
    // before the DOCUMENT, so the reader must come back up correctly to find it.
    std::string deepButAllowed = head;
    for (int i = 0; i < 30; ++i)
        deepButAllowed += "<a>";
    for (int i = 0; i < 30; ++i)
        deepButAllowed += "</a>";
    deepButAllowed += "<DOCUMENT name=\"n\"/></LUMERAND>";

    struct Case
    {
        const char* what;
        std::string xml;
        juce::String message;
    };
    // An empty message means that the text must be accepted. Both entity rows use a DOCTYPE and
    // are refused, while "&b;" without one stays as plain text. The limits are tested from both
    // sides where that matters, so tightening one by mistake fails as surely as loosening it.
    const Case cases[] {
        { "processing instruction followed by text", head + "<?x?>t</LUMERAND>", "" },
        { "processing instruction inside the document", head + "<DOCUMENT name=\"n\"><?x y?>t<?z?></DOCUMENT></LUMERAND>", "" },
        { "entity defined in terms of itself",
          "<!DOCTYPE LUMERAND [<!ENTITY a \"&a;\">]>" + head + "<DOCUMENT name=\"&a;\"/></LUMERAND>", "unreadable state chunk" },
        { "entities that multiply",
          "<!DOCTYPE LUMERAND [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>" + head
              + "<DOCUMENT name=\"&b;&b;&b;\"/></LUMERAND>", "unreadable state chunk" },
        { "closing tags inside a DOCTYPE ahead of deep nesting", doctypeNesting, "unreadable state chunk" },
        { "unfinished hex reference at the end", head + "<DOCUMENT name=\"&#x", "unreadable state chunk" },
        { "unfinished decimal reference at the end", head + "<DOCUMENT name=\"&#1", "unreadable state chunk" },
        { "unknown entity without a DTD is kept as text", head + "<DOCUMENT name=\"a&b;c\"/></LUMERAND>", "" },
        { "one element with twenty thousand attributes", manyAttributes, "unreadable state chunk" },
        { "attributes up to the limit", justAttributes (state::StateXmlReader::kMaxAttributes), "" },
        { "one attribute past the limit", justAttributes (state::StateXmlReader::kMaxAttributes + 1), "unreadable state chunk" },
        { "nesting up to the limit", deepButAllowed, "" },
        { "chunk over one megabyte", oversized, "unreadable state chunk" },
        // The framework's strings count an overlong form as one byte and copy two.
        { "overlong form in a value", head + "<DOCUMENT name=\"LU\xC1\xAD\xC1\xAD\xC1\xAD\"/></LUMERAND>", "unreadable state chunk" },
        { "overlong form in a name", head + "<DOCUMENT n\xC1\xADme=\"n\"/></LUMERAND>", "unreadable state chunk" },
        { "reference to a surrogate", head + "<DOCUMENT name=\"&#xD800;\"/></LUMERAND>", "unreadable state chunk" },
        { "reference past the last character", head + "<DOCUMENT name=\"&#x110000;\"/></LUMERAND>", "unreadable state chunk" },
        { "references to characters of every length", head + "<DOCUMENT name=\"&#x41;&#xE9;&#x20AC;&#x1F3B8;\"/></LUMERAND>", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestTrack t;
        t.document.name = "old";
        EXPECT_EQ (t.load (chunkOf (c.xml)), c.message);
        // Ties the callback to the verdict: exactly one call for an accepted text and none for a
        // refused one.
        EXPECT_EQ (t.restoredCalls, c.message.isEmpty() ? 1 : 0);
        if (c.message.isNotEmpty())
        {
            EXPECT_EQ (t.document.name, "old");
        }
    }
}

// The text an LV2 host keeps is checked before the framework's decoder, which sizes its block
// from the count alone: a negative count ends the host, a huge one takes its memory.
TEST (SavedState, StateTextIsCheckedBeforeDecoding)
{
    TestTrack t;
    juce::MemoryBlock chunk;
    SavedState::write (t.track, chunk);
    // Taken from the framework's own encoder, so the check is held to the format really produced:
    // a decimal byte count, a dot, then the encoded characters.
    const auto written = chunk.toBase64Encoding().toStdString();

    struct Case
    {
        const char* what;
        std::string text;
        juce::String message;
    };
    // Each character carries six bits, so n bytes need 8n / 6 characters, rounded up. One byte
    // needs 2, three need 4, and 1000000 need 8000000 / 6, which rounds up to 1333334. The count
    // must consist of digits, though a minus sign gets a message of its own, and a zero byte ends
    // the text, so whatever follows it is ignored.
    const Case cases[] {
        { "the writer's own text", written, "" },
        { "the writer's text with its closing zero", written + std::string (1, '\0') + "ignored", "" },
        { "no bytes", "0.", "" },
        { "empty", "", "empty state text" },
        { "zero byte first", std::string (1, '\0') + "12.AAAA", "empty state text" },
        { "no dot", "AAAA", "state text without its byte count" },
        { "dot first", ".AAAA", "state text without its byte count" },
        { "negative count", "-1.AAAA", "state text with a negative byte count" },
        { "most negative count", "-2147483648.AAAAAAAA", "state text with a negative byte count" },
        { "count with a plus", "+1.AA", "state text whose byte count is not a number" },
        { "count in exponent form", "1e3.AAAA", "state text whose byte count is not a number" },
        { "count with a space", " 1.AA", "state text whose byte count is not a number" },
        { "count over the limit", "1048577.AAAA", "state text of more than 1048576 bytes" },
        { "count past 64 bits", "99999999999999999999.AAAA", "state text of more than 1048576 bytes" },
        { "leading zeros", "0000000000001.AA", "" },
        { "character outside the alphabet", "3.AA/A", "state text with a character outside its alphabet" },
        { "a second dot is a character of the alphabet", "3.A.AA", "" },
        { "fewer characters than the count needs", "1000000.AAAA", "state text of 1000000 bytes holds 4 characters, not 1333334" },
        { "more characters than the count needs", "1.AAA", "state text of 1 bytes holds 3 characters, not 2" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The length is passed separately because some rows contain zero bytes, which would cut a
        // plain C string short.
        EXPECT_EQ (SavedState::checkStateText (c.text.data(), c.text.size()), c.message);
    }
    // A null pointer counts as empty text even when the size says otherwise, so the pointer must
    // be tested before any byte is read.
    EXPECT_EQ (SavedState::checkStateText (nullptr, 5), "empty state text");
}

// Mixes known content with unknown attributes, elements and ids at each level. Loading must ignore
// the unknown parts without refusing the chunk, and the next save must not bring them back.
TEST (SavedState, UnknownContentIsNotSavedAgain)
{
    const auto chunk = chunkOf (
        "<LUMERAND stateVersion=\"1\" documentVersion=\"1\" extra=\"1\">"
        "<PARAMETERS foo=\"bar\">"
        "<PARAM id=\"x\" value=\"0.5\" note=\"kept nowhere\"/>"
        "<PARAM id=\"x\" value=\"-0.5\"/>"           // a repeated id: the first one holds
        "<param id=\"width\" value=\"40\"/>"
        "<PARAM id=\"bogus\" value=\"1\"/>"
        "<OTHER id=\"size\" value=\"10\"/>"          // not a PARAM, whatever its id
        "<JUNK><PARAM id=\"aim\" value=\"9\"/></JUNK>"
        "</PARAMETERS>"
        "<DOCUMENT name=\"kept\" secret=\"s\"><JUNK/><SCENES><SCENE slot=\"A\" x=\"0.5\"><JUNK/></SCENE></SCENES></DOCUMENT>"
        "<EXTRA/></LUMERAND>");

    TestTrack t;
    ASSERT_EQ (t.load (chunk), "");
    EXPECT_EQ (t.value ("x"), 0.5f);
    EXPECT_EQ (t.value ("width"), 40.0f);
    // Compared with a newly built track, so the expected default is not repeated here. The element
    // with this id is not a PARAM and must have no effect.
    EXPECT_EQ (t.value ("size"), TestTrack().value ("size"));
    // Its only PARAM sits inside another element, so this shows that just the direct children of
    // PARAMETERS are read.
    EXPECT_EQ (t.value ("aim"), 0.0f);
    EXPECT_EQ (t.document.name, "kept");
    EXPECT_TRUE (t.document.scenes[0].valid);

    // The next save holds the known elements and attributes only, each parameter once.
    const auto saved = t.save();
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getNumAttributes(), 2);
    ASSERT_EQ (saved->getNumChildElements(), 2);
    const auto* parameters = saved->getChildByName ("PARAMETERS");
    ASSERT_NE (parameters, nullptr);
    EXPECT_EQ (parameters->getNumAttributes(), 0);
    juce::StringArray ids;
    for (const auto* p : parameters->getChildIterator())
    {
        EXPECT_EQ (p->getTagName(), "PARAM");
        // A PARAM has its id and, if present, a value, and nothing more. The note attribute from
        // the loaded chunk would raise the count.
        EXPECT_EQ (p->getNumAttributes(), p->hasAttribute ("value") ? 2 : 1) << p->getStringAttribute ("id");
        ids.addIfNotAlreadyThere (p->getStringAttribute ("id"));
        EXPECT_NE (params::find (p->getStringAttribute ("id")), nullptr);
    }
    EXPECT_EQ (parameters->getNumChildElements(), savedCount());
    // Repeated ids are gathered only once, so both totals agree only if no id occurs twice: a
    // duplicate would count as an element but not as an id.
    EXPECT_EQ (ids.size(), savedCount());
    const auto* doc = saved->getChildByName ("DOCUMENT");
    EXPECT_FALSE (doc->hasAttribute ("secret"));
    ASSERT_EQ (doc->getNumChildElements(), 1);
    EXPECT_EQ (doc->getChildElement (0)->getChildElement (0)->getNumChildElements(), 0);
}

// The writer spells control characters and every character beyond ASCII as numeric references;
// the reader takes each of them back.
TEST (SavedState, EveryCharacterTheWriterEscapesReadsBack)
{
    TestTrack from;
    // The literal is split after \x01 because the b that follows is a hex digit and would become
    // part of the escape. The text then covers control characters, the characters XML reserves,
    // and characters of two, three and four bytes in UTF-8.
    from.document.name = juce::String::fromUTF8 ("a\x01" "b\tc\nd\re<>&\"'\xc3\xa4\xe2\x82\xac\xf0\x9f\x8e\xb8");
    from.document.groupName = "x";
    // A group name is read only together with a valid group, so the group must not be zero for the
    // name to be taken in.
    from.document.group = 1;
    // XML 1.0 does not permit this control character even as a numeric reference, so a strictly
    // conforming parser could refuse what the writer produces. The project's reader has to accept
    // it.
    from.document.globalsStamp = "\x1f";
    juce::MemoryBlock block;
    SavedState::write (from.track, block);

    TestTrack to;
    ASSERT_EQ (SavedState::read (to.track, block.getData(), static_cast<int> (block.getSize())), "");
    EXPECT_EQ (to.document.name, from.document.name);
    EXPECT_EQ (to.document.globalsStamp, from.document.globalsStamp);
}
