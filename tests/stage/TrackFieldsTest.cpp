// The track field table against the lists it ties together: the parameters, the record, the
// editor's Source and the model's published ids. Order, pairing and units are checked as the table
// compiles; these are the ties a compiler cannot see.

#include "stage/StageMember.h"
#include "stage/StageModel.h"
#include "stage/TrackFields.h"
#include "tests/stage/FakeTrack.h"
#include "tests/stage/ScriptedStage.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace lumerand;
using lumerand::stage::kTrackFields;

TEST (TrackFields, EveryPublishedValueHasItsFieldsAndDefaults)
{
    const stage::Source fresh;
    std::size_t published = 0;
    for (std::size_t i = 0; i < kTrackFields.size(); ++i)
    {
        const auto& field = kTrackFields[i];
        const auto& spec = params::specs[i];
        SCOPED_TRACE (field.id);
        if (field.record == nullptr)
        {
            // Only the flags and the local tail mode stay off the record.
            EXPECT_FALSE (spec.scope == params::Scope::stage);
            continue;
        }
        ++published;
        // A track's own values start where its parameters do; the stage-wide ones wait for a record.
        if (spec.scope == params::Scope::track)
        {
            EXPECT_EQ (fresh.*field.source, spec.defaultValue);
        }
        EXPECT_EQ (stage::StageModel::valueOf (fresh, field.id), fresh.*field.source);
    }
    EXPECT_EQ (published, stage::kPublishedValueCount);

    // The stage-wide edits address their values through the same table.
    for (const char* id : stage::kPublishedIds)
    {
        const auto* field = stage::trackFieldOf (id);
        ASSERT_NE (field, nullptr) << id;
        EXPECT_NE (field->record, nullptr) << id;
    }
}

TEST (TrackFields, EachValueTravelsFromItsParameterToTheEditorsSource)
{
    // Distinct in-range values, so that a value that lands in another field on the way shows.
    stage::test::ScriptedStage scripted;
    stage::test::FakeTrack host;
    stage::StageMember member (host, false, scripted);
    member.stopTimer();

    for (std::size_t i = 0; i < kTrackFields.size(); ++i)
    {
        const auto& spec = params::specs[i];
        const float step = spec.kind == params::Kind::continuous ? (spec.max - spec.min) / 32.0f : 1.0f;
        host.setRaw (spec.id, spec.kind == params::Kind::toggle ? 1.0f : spec.min + step * static_cast<float> (i % 7 + 1));
    }
    member.refreshState();
    peers::PeerState record;
    {
        std::lock_guard lock (member.mutex);
        record = member.published;
    }
    record.version = peers::kStateVersion;
    const auto source = stage::fromState (record);

    for (std::size_t i = 0; i < kTrackFields.size(); ++i)
    {
        const auto& field = kTrackFields[i];
        if (field.record == nullptr)
            continue;
        SCOPED_TRACE (field.id);
        EXPECT_FLOAT_EQ (record.*field.record, host.raw (field.id));
        EXPECT_FLOAT_EQ (source.*field.source, host.raw (field.id));
        EXPECT_FLOAT_EQ (stage::StageModel::valueOf (source, field.id), host.raw (field.id));
    }
}
