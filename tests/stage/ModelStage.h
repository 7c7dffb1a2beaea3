#pragma once
// Two tracks of this process on a private stage service (driven turn by turn), the first one the
// editor's own, and a post function that answers from a script: the ground of the stage model's
// tests and of the stage view's tests on the model.

#include "stage/StageModel.h"
#include "stage/StageService.h"
#include "tests/stage/FakeTrack.h"
#include "tests/stage/StageTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace lumerand::stage::test
{
/** Two tracks of this process on a private stage, the first one the editor's own. */
class ModelStage : public ::testing::Test
{
protected:
    ModelStage()
    {
        for (auto* m : { &a, &b })
        {
            // Keep the members' one-time placement and adoption out of the way of the tests.
            m->autoPlacePending = false;
            m->globalsPending = false;
        }
        service.turn();
    }

    static peers::Uuid uuidOf (stage::StageMember& m)
    {
        std::lock_guard lock (m.mutex);
        return m.published.uuid;
    }

    /** One service turn, then each member's tick applies what reached it. */
    void deliver()
    {
        service.turn();
        a.timerCallback();
        b.timerCallback();
    }

    PrivateSegmentName name;
    stage::StageService service { stage::test::privateOptions (name.name, false) };
    FakeTrack trackA, trackB;
    stage::StageMember a { trackA, false, service };
    stage::StageMember b { trackB, false, service };
};

/** A post function that records what it was given and answers from a script. */
struct ScriptedPost
{
    std::vector<StageModel::Targeted> posted;
    std::function<peers::PostResult (const StageModel::Targeted&)> answer = [] (const auto&) { return peers::PostResult::delivered; };

    StageModel::PostFunction function()
    {
        return [this] (const peers::Uuid& t, const peers::Command& c) {
            posted.push_back ({ t, c });
            return answer (posted.back());
        };
    }
};

inline float denormalised (const char* id, float n)
{
    const auto* spec = params::find (id);
    return spec->min + n * (spec->max - spec->min);
}
} // namespace lumerand::stage::test
