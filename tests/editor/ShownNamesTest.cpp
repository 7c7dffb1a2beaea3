// Track names from the host to every place the stage window letters them, on real track processors
// of this process: what the stage's record carries of a long name, and what the source rail, the
// collision drawer and a caption draw of it, as text. Two names that differ only past the record's
// 31 bytes arrive equal and must still be told apart.

#include "stage/ShownNames.h"
#include "tests/stage/ProcessorTrack.h"
#include "tests/support/BareDisplay.h"
#include "ui/art/ArchivoDefault.h"
#include "ui/art/Lettering.h"
#include "ui/editor/CollisionAnalysis.h"
#include "ui/editor/CollisionDrawer.h"
#include "ui/editor/SourceRail.h"
#include "ui/stage/StageView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

using namespace lumerand;
using lumerand::stage::test::Track;

namespace
{
const juce::String ellipsis = juce::String::charToString (0x2026);

struct Case
{
    const char* what;
    const char* name;   ///< as the host gives it, UTF-8
    const char* record; ///< what the stage's record carries, UTF-8
    bool clashes;       ///< another track's record carries the same name
};

// clang-format off
const Case kCases[] = {
    { "31 ASCII bytes fit whole",            "Drum Room Overheads Pair Far LR", "Drum Room Overheads Pair Far LR", false },
    { "32 ASCII bytes are cut",              "Lead Vocal Double Tracked Left 2", "Lead Vocal Double Tracked Le\xe2\x80\xa6", false },
    { "a cut before a space drops it",       "Lead Vocal Double Tracked A Left", "Lead Vocal Double Tracked A\xe2\x80\xa6", false },
    { "38 bytes, equal after the cut",       "Backing Vocals Harmony Stack Take Left", "Backing Vocals Harmony Stack\xe2\x80\xa6", true },
    { "39 bytes, equal after the cut",       "Backing Vocals Harmony Stack Take Right", "Backing Vocals Harmony Stack\xe2\x80\xa6", true },
    { "40 ASCII bytes, cut after a space",  "Session take four final mix stem  bass 1", "Session take four final mix\xe2\x80\xa6", false },
    { "64 ASCII bytes",                      "String Section Violins First Desk Close Mics Spot Left And Right", "String Section Violins First\xe2\x80\xa6", false },
    { "31 multi-byte bytes fit whole",       "Ch\xc5\x93urs d\xe2\x80\x99""enfants \xe2\x80\x94 prise A", "Ch\xc5\x93urs d\xe2\x80\x99""enfants \xe2\x80\x94 prise A", false },
    { "32 multi-byte bytes, differing past 31", "Ch\xc5\x93urs d\xe2\x80\x99""enfants \xe2\x80\x94 prise un", "Ch\xc5\x93urs d\xe2\x80\x99""enfants \xe2\x80\x94 pris\xe2\x80\xa6", true },
    { "34 multi-byte bytes, differing past 31", "Ch\xc5\x93urs d\xe2\x80\x99""enfants \xe2\x80\x94 prise deux", "Ch\xc5\x93urs d\xe2\x80\x99""enfants \xe2\x80\x94 pris\xe2\x80\xa6", true },
    { "40 bytes of three-byte characters",   "\xe3\x83\x99\xe3\x83\xbc\xe3\x82\xb9\xe3\x82\xae\xe3\x82\xbf\xe3\x83\xbc \xe3\x83\xa9\xe3\x82\xa4\xe3\x83\xb3 \xe4\xba\x8c\xe6\x9c\xac\xe7\x9b\xae""AB",
                                             "\xe3\x83\x99\xe3\x83\xbc\xe3\x82\xb9\xe3\x82\xae\xe3\x82\xbf\xe3\x83\xbc \xe3\x83\xa9\xe3\x82\xa4\xe3\x83\xb3\xe2\x80\xa6", false },
    { "a name that fits keeps no trailing space", "Bass  ", "Bass  ", false },
};
// clang-format on

juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }

/** The uuid's 16 bytes in their usual order, as hex text. */
juce::String hexOf (const peers::Uuid& u)
{
    std::array<uint8_t, 16> b {};
    u.toBytes (b.data());
    return juce::String::toHexString (b.data(), (int) b.size(), 0);
}

/** A line as drawn: its tag (when `tag` is not empty) after the name, the name itself whole or
    cut with an ellipsis right after its last letter. */
void expectDrawnName (const juce::String& line, const juce::String& shown, const juce::String& tag, const char* where)
{
    SCOPED_TRACE (juce::String (where) + ": " + line);
    ASSERT_TRUE (line.endsWith (tag));
    const auto name = line.dropLastCharacters (tag.length());
    EXPECT_FALSE (name.endsWith (" ")) << "no trailing space";
    EXPECT_FALSE (name.endsWith (" " + ellipsis)) << "no space before the ellipsis";
    if (name != shown)
    {
        ASSERT_TRUE (name.endsWith (ellipsis));
        EXPECT_TRUE (shown.startsWith (name.dropLastCharacters (1)));
    }
}

class ShownNames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::prepareBareDisplay();
        ui::art::installDefaultLook();
        for (const auto& c : kCases)
        {
            tracks.push_back (std::make_unique<Track>());
            juce::AudioProcessor::TrackProperties properties;
            properties.name = utf8 (c.name);
            tracks.back()->processor.updateTrackProperties (properties);
        }
        model = std::make_unique<stage::StageModel> (tracks[0]->processor.stageMember());
        ASSERT_TRUE (stage::test::settle ([&] {
            model->refresh();
            if (model->sources.size() != tracks.size())
                return false;
            for (size_t i = 0; i < tracks.size(); ++i)
                if (sourceOf (i) == nullptr || sourceOf (i)->name != utf8 (kCases[i].record))
                    return false;
            return true;
        }));
    }

    const stage::Source* sourceOf (size_t i)
    {
        const auto u = tracks[i]->uuid();
        for (const auto& s : model->sources)
            if (s.uuid == u)
                return &s;
        return nullptr;
    }

    /** The track's place, from 1, in the order of the uuids' texts among the tracks whose
        record carries the same name. */
    int numberOf (size_t i)
    {
        int n = 1;
        for (const auto& s : model->sources)
            n += s.name == sourceOf (i)->name && hexOf (s.uuid) < hexOf (tracks[i]->uuid()) ? 1 : 0;
        return n;
    }

    size_t indexOf (size_t i) { return (size_t) (sourceOf (i) - model->sources.data()); }

    std::vector<std::unique_ptr<Track>> tracks;
    std::unique_ptr<stage::StageModel> model;
};
} // namespace

TEST_F (ShownNames, WhatTheRecordTheRailTheDrawerAndACaptionShow)
{
    // The processor keeps the whole name; the record carries 31 bytes, a cut one ending in "…".
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const std::lock_guard lock (tracks[i]->processor.stageDocumentLock());
        EXPECT_EQ (tracks[i]->processor.stageDocument().name, utf8 (kCases[i].name)) << kCases[i].what;
        EXPECT_LE (std::strlen (kCases[i].record), 31u) << kCases[i].what;
    }

    ui::SourceRail rail (*model, [] (const peers::Uuid&) { return nullptr; });
    rail.setSize ((int) ui::SourceRail::kDesignWidth, (int) ui::SourceRail::kDesignHeight);
    ui::StageView view (*model, tracks[0]->uuid());
    view.setSize (1440, 822);
    for (const auto& s : model->sources)
        view.entries.push_back ({ s });
    const auto overlay = view.overlayNow();
    ASSERT_EQ (overlay.sources.size(), tracks.size());

    std::vector<juce::String> railLines, captionLines;
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto& c = kCases[i];
        SCOPED_TRACE (c.what);
        const auto shown = utf8 (c.record).trimEnd();
        const auto tag = c.clashes ? " #" + juce::String (numberOf (i)) : juce::String();
        const auto named = stage::shownNameOf (model->sources, tracks[i]->uuid());
        EXPECT_EQ (named.name, shown);
        EXPECT_EQ (named.tag(), tag);

        rail.bind (tracks[i]->uuid());
        rail.refresh();
        railLines.push_back (rail.nameLine());
        expectDrawnName (railLines.back(), shown, tag, "rail");

        const auto& source = overlay.sources[indexOf (i)];
        captionLines.push_back (overlay.captionName (source));
        expectDrawnName (captionLines.back(), ui::art::capitals (shown), tag, "caption");
    }
    // The clashing pairs read differently on the rail and in the captions.
    for (const auto& [a, b] : { std::pair { 3, 4 }, std::pair { 8, 9 } })
    {
        EXPECT_NE (railLines[(size_t) a], railLines[(size_t) b]);
        EXPECT_NE (captionLines[(size_t) a], captionLines[(size_t) b]);
    }

    // The drawer: a row of the two backing vocals, its names, tooltip and move sentence.
    stage::Collision both;
    both.a = tracks[3]->uuid();
    both.b = tracks[4]->uuid();
    both.score = 0.9f;
    const auto rows = ui::masking::rowsFor (model->sources, { both }, false);
    ASSERT_EQ (rows.size(), 1u);
    const auto times = utf8 ("  \xc3\x97  ");
    const auto font = ui::art::cut ("Archivo-LRName.ttf", 12.5f);
    for (const float width : { 600.0f, 236.0f - 30.0f - ui::CollisionDrawer::kNameGap })
    {
        const auto pair = ui::CollisionDrawer::pairText (rows[0].nameA, rows[0].nameB, font, width);
        SCOPED_TRACE (pair);
        const auto a = pair.upToFirstOccurrenceOf (times, false, false), b = pair.fromFirstOccurrenceOf (times, false, false);
        expectDrawnName (a, utf8 (kCases[3].record), " #" + juce::String (numberOf (3)), "drawer");
        expectDrawnName (b, utf8 (kCases[4].record), " #" + juce::String (numberOf (4)), "drawer");
    }
    const auto sentence = ui::masking::moveText (*sourceOf (4), rows[0].nameB, { tracks[4]->uuid(), 0.2f, 0.5f, 0.9f, 0.3f });
    EXPECT_TRUE (sentence.startsWith ("Move " + utf8 (kCases[4].record) + " #" + juce::String (numberOf (4)) + " ")) << sentence;
}

// The stage's list follows when each member came up, which a host decides anew on every load (and
// members that come up in the same millisecond fall back to a token drawn per run). A track's mark
// must not follow that list.
TEST (ShownNameMarks, AreTheSameWhateverOrderTheTracksArriveIn)
{
    std::vector<stage::Source> stage;
    const char* names[] = { "Vox", "Bass", "VOX", "Keys", "vox", "Bass", "Drums" };
    for (const auto* name : names)
    {
        stage::Source s;
        const juce::Uuid id;
        s.uuid = peers::Uuid::fromBytes (id.getRawData());
        s.name = name;
        stage.push_back (s);
    }
    const auto marksOf = [] (const std::vector<stage::Source>& sources) {
        std::map<juce::String, juce::String> marks;
        for (const auto& s : sources)
            marks[hexOf (s.uuid)] = stage::shownNameOf (sources, s.uuid).text();
        return marks;
    };
    const auto first = marksOf (stage);
    std::set<juce::String> shown;
    for (const auto& [id, text] : first)
        shown.insert (text.toUpperCase());
    EXPECT_EQ (shown.size(), stage.size()) << "equal names read differently";

    std::mt19937 shuffle (67);
    for (int build = 0; build < 8; ++build)
    {
        std::shuffle (stage.begin(), stage.end(), shuffle);
        EXPECT_EQ (marksOf (stage), first) << "build " << build;
    }
}

// In a host that names every track alike the marks are all that tells tracks apart, so they count
// within one shown name (as the captions' capitals read it): a track of another name, added,
// removed or refused and back with a new uuid, never renumbers them.
TEST (ShownNameMarks, CountWithinEachNameAndNoOtherTrackChangesThem)
{
    const auto sourceOf = [] (const char* name) {
        stage::Source s;
        const juce::Uuid id;
        s.uuid = peers::Uuid::fromBytes (id.getRawData());
        s.name = juce::String::fromUTF8 (name);
        return s;
    };
    // Two groups whose captions read alike (Greek capitals drop the accent), among other names.
    std::vector<stage::Source> stage;
    for (const auto* name : { "Track", "Bass", "Track", "\xce\xa7\xce\xbf\xcf\x81\xcf\x8c\xcf\x82", "Keys", "Track",
                              "\xce\xa7\xce\x9f\xce\xa1\xce\x9f\xce\xa3", "Drums" })
        stage.push_back (sourceOf (name));

    const auto marksOfGroups = [] (const std::vector<stage::Source>& sources) {
        std::map<juce::String, juce::String> marks; // by uuid
        for (const auto& s : sources)
            if (const auto shown = stage::shownNameOf (sources, s.uuid); shown.clash)
                marks[hexOf (s.uuid)] = shown.tag();
        return marks;
    };
    const auto marks = marksOfGroups (stage);
    ASSERT_EQ (marks.size(), 5u) << "three tracks and two tracks clash";
    for (const auto& group : { std::vector<size_t> { 0, 2, 5 }, std::vector<size_t> { 3, 6 } })
    {
        std::vector<juce::String> byUuid;
        for (const auto i : group)
            byUuid.push_back (hexOf (stage[i].uuid));
        std::sort (byUuid.begin(), byUuid.end());
        for (size_t k = 0; k < byUuid.size(); ++k)
            EXPECT_EQ (marks.at (byUuid[k]), " #" + juce::String ((int) k + 1));
    }
    EXPECT_EQ (stage::shownNameOf (stage, stage[1].uuid).tag(), "") << "a name no other track shows has no mark";

    auto changed = stage;
    changed.erase (changed.begin() + 4);                  // Keys leaves
    changed.push_back (sourceOf ("Vox"));                 // a new track of another name
    changed[1] = sourceOf ("Bass");                       // Bass refused, back with a new uuid
    changed.insert (changed.begin(), sourceOf ("Track 2")); // a name that only starts alike
    EXPECT_EQ (marksOfGroups (changed), marks);
}
