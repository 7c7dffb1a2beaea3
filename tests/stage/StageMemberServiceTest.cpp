// Stage members of one process on a real stage service: they meet on the in-process table and a
// private shared table, run by the service thread and their own timers on the message thread.

#include "stage/StageMember.h"
#include "stage/StageService.h"
#include "tests/stage/FakeTrack.h"
#include "tests/stage/StageTestSupport.h"
#include "tests/support/MessagePump.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <vector>

using namespace lumerand;
using lumerand::stage::StageMember;
using lumerand::stage::test::FakeTrack;

namespace
{
struct Track
{
    Track (stage::StageService& service, const char* role, const juce::Uuid* copyOf = nullptr)
    {
        std::lock_guard lock (host.lock);
        host.document.role = role;
        if (copyOf != nullptr)
            host.document.uuid = *copyOf;
        member = std::make_unique<StageMember> (host, false, service);
    }

    juce::Uuid uuid()
    {
        std::lock_guard lock (host.lock);
        return host.document.uuid;
    }
    juce::Uuid stageId()
    {
        std::lock_guard lock (host.lock);
        return host.document.stageId;
    }

    FakeTrack host;
    std::unique_ptr<StageMember> member;
};

/** Runs the message loop (timers included) until the condition holds or the time is up. */
bool pumpUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit = lumerand::test::kPatience)
{
    return lumerand::test::pumpMessages (limit, condition);
}

void pumpFor (std::chrono::milliseconds time) { lumerand::test::pumpMessages (time); }
} // namespace

TEST (StageMemberOnService, MembersOfOneProcessKeepOneStage)
{
    stage::test::PrivateSegmentName name;
    stage::StageService service (stage::test::privateOptions (name.name, true));
    std::vector<std::unique_ptr<Track>> tracks;
    for (int i = 0; i < 3; ++i)
        tracks.push_back (std::make_unique<Track> (service, "other"));

    // They settle on one stage id and place themselves apart.
    ASSERT_TRUE (pumpUntil ([&] {
        const auto id = tracks[0]->stageId();
        for (auto& t : tracks)
            if (t->stageId().isNull() || t->stageId() != id || t->member->autoPlacePending.load())
                return false;
        return true;
    }));
    for (auto& t : tracks)
        EXPECT_EQ (t->member->membersOnStage.load(), 3u);
    std::set<std::pair<float, float>> places;
    for (auto& t : tracks)
        places.insert ({ t->host.raw ("x"), t->host.raw ("z") });
    EXPECT_EQ (places.size(), 3u);

    // A room change on one reaches the others.
    pumpFor (std::chrono::milliseconds (300));
    tracks[1]->host.setRaw ("room", 4.0f);
    tracks[1]->host.setRaw ("size", 120.0f);
    ASSERT_TRUE (pumpUntil ([&] {
        return tracks[0]->host.raw ("room") == 4.0f && tracks[2]->host.raw ("room") == 4.0f
            && tracks[0]->host.raw ("size") == 120.0f && tracks[2]->host.raw ("size") == 120.0f;
    }));

    // A new track adopts the stage's values and places itself by its role.
    tracks.push_back (std::make_unique<Track> (service, "bass"));
    auto& fresh = *tracks.back();
    ASSERT_TRUE (pumpUntil ([&] { return ! fresh.member->autoPlacePending.load(); }));
    pumpFor (std::chrono::milliseconds (100));
    EXPECT_EQ (fresh.host.raw ("room"), 4.0f);
    EXPECT_EQ (fresh.host.raw ("size"), 120.0f);
    EXPECT_NEAR (fresh.host.raw ("x"), 0.0f, 1e-4f);
    EXPECT_NEAR (fresh.host.raw ("z"), 0.5f, 1e-4f);
    EXPECT_NEAR (fresh.host.raw ("width"), 50.0f, 1e-3f);
    EXPECT_EQ (fresh.stageId(), tracks[0]->stageId());
    // Adopting was no change of its own: the others did not move.
    EXPECT_EQ (tracks[0]->host.raw ("room"), 4.0f);

    // A copy of a track (same uuid, created later) takes a new uuid once, keeping the original
    // as its origin; the original keeps its uuid.
    const auto original = tracks[0]->uuid();
    tracks.push_back (std::make_unique<Track> (service, "other", &original));
    auto& copy = *tracks.back();
    std::set<juce::String> uuidsOfCopy;
    const auto collect = [&] {
        uuidsOfCopy.insert (copy.uuid().toString());
        return false;
    };
    ASSERT_TRUE (pumpUntil ([&] { return collect() || copy.uuid() != original; })) << "the copy kept the original's uuid";
    // Once is enough: the new uuid stays.
    pumpUntil (collect, std::chrono::milliseconds (1000));
    EXPECT_EQ (uuidsOfCopy.size(), 2u);
    EXPECT_NE (copy.uuid(), original);
    EXPECT_EQ (tracks[0]->uuid(), original);
    {
        std::lock_guard lock (copy.host.lock);
        EXPECT_EQ (copy.host.document.clonedFrom, original);
    }
    EXPECT_TRUE (copy.member->mintedOwnUuid);
    EXPECT_FALSE (tracks[0]->member->mintedOwnUuid);

    // Both are on the stage under their own uuids.
    std::vector<peers::MergedPeer> view;
    ASSERT_TRUE (pumpUntil ([&] {
        service.copyPeers (view);
        int withOriginal = 0, withMinted = 0;
        for (const auto& p : view)
        {
            withOriginal += p.state.uuid == peers::Uuid::fromBytes (original.getRawData());
            withMinted += p.state.uuid == peers::Uuid::fromBytes (copy.uuid().getRawData());
        }
        return withOriginal == 1 && withMinted == 1;
    }));
}
