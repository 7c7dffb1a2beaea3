// Real track processors in this process, saved and reopened the way a host reopens a session:
// a track saved before its one-time placement is placed when it comes back, and a place that the
// placement or the user set is kept exactly through every later round of opening and saving.

#include "platform/Platform.h"
#include "processor/PluginProcessor.h"
#include "stage/StageMember.h"
#include "stage/StageService.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

using namespace lumerand;

namespace
{
using Tracks = std::vector<std::unique_ptr<LumerandAudioProcessor>>;

float raw (LumerandAudioProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

void set (LumerandAudioProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

juce::MemoryBlock saved (LumerandAudioProcessor& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

bool placed (LumerandAudioProcessor& p)
{
    const std::lock_guard lock (p.documentLock);
    return p.document.placed;
}

/** The member has made its one-time decisions and published them for a few service turns. */
bool settled (LumerandAudioProcessor& p)
{
    const auto& m = p.stageMember();
    const auto first = m.firstRefreshMs.load();
    return first != 0 && ! m.autoPlacePending.load() && ! m.globalsPending.load()
        && (std::uint64_t) platform::uptimeMs() - first > stage::StageMember::kSettleMs + 300;
}

bool pumpUntil (const std::function<bool()>& condition)
{
    return test::pumpMessages (test::kPatience, condition);
}

/** Opens one new track per state, each restored at once, as a host opens a session. */
Tracks reopen (const std::vector<juce::MemoryBlock>& states)
{
    Tracks tracks;
    for (const auto& state : states)
    {
        tracks.push_back (std::make_unique<LumerandAudioProcessor>());
        tracks.back()->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_TRUE (tracks.back()->lastStateError.isEmpty()) << tracks.back()->lastStateError;
    }
    return tracks;
}

double spacing (LumerandAudioProcessor& a, LumerandAudioProcessor& b)
{
    return std::hypot (raw (a, "x") - raw (b, "x"), 1.5 * (raw (a, "z") - raw (b, "z")));
}
} // namespace

// Eight tracks saved at once, four of them before their placement ran: reopened, those four are
// placed now, apart from each other and from the four that kept their places.
TEST (SessionReload, TracksSavedBeforeTheirPlacementArePlacedWhenTheyComeBack)
{
    constexpr size_t kTracks = 8;
    std::vector<juce::MemoryBlock> states;
    {
        Tracks tracks;
        for (size_t i = 0; i < kTracks; ++i)
            tracks.push_back (std::make_unique<LumerandAudioProcessor>());
        for (size_t i = 0; i < kTracks / 2; ++i)
            states.push_back (saved (*tracks[i]));
        ASSERT_TRUE (pumpUntil ([&] {
            for (auto& t : tracks)
                if (! settled (*t) || ! placed (*t))
                    return false;
            return true;
        }));
        for (size_t i = kTracks / 2; i < kTracks; ++i)
            states.push_back (saved (*tracks[i]));
    }

    auto tracks = reopen (states);
    ASSERT_TRUE (pumpUntil ([&] {
        for (auto& t : tracks)
            if (! settled (*t) || ! placed (*t))
                return false;
        return true;
    })) << "a track saved before its placement was never placed";
    for (size_t i = 0; i < kTracks; ++i)
    {
        EXPECT_FALSE (stage::StageMember::standsAtDefault (raw (*tracks[i], "x"), raw (*tracks[i], "z"))) << i;
        for (size_t j = i + 1; j < kTracks; ++j)
            EXPECT_GE (spacing (*tracks[i], *tracks[j]), 0.16 - 1e-6) << i << " and " << j;
    }

    // Every later round keeps every place as it is.
    std::vector<juce::MemoryBlock> again;
    for (auto& t : tracks)
        again.push_back (saved (*t));
    std::vector<std::pair<float, float>> places;
    for (auto& t : tracks)
        places.emplace_back (raw (*t, "x"), raw (*t, "z"));
    tracks.clear();
    tracks = reopen (again);
    ASSERT_TRUE (pumpUntil ([&] {
        for (auto& t : tracks)
            if (! settled (*t))
                return false;
        return true;
    }));
    for (size_t i = 0; i < kTracks; ++i)
    {
        EXPECT_EQ (raw (*tracks[i], "x"), places[i].first) << i;
        EXPECT_EQ (raw (*tracks[i], "z"), places[i].second) << i;
    }
}

// The user's place survives reopening and saving byte for byte, the default place included once
// the track was placed: a track put back there on purpose is not placed again.
TEST (SessionReload, APlaceTheUserSetSurvivesReloadAndSaveByteForByte)
{
    for (const auto& [x, z] : { std::pair { -0.35f, 0.62f }, std::pair { 0.0f, 0.1f } })
    {
        SCOPED_TRACE (testing::Message() << x << ", " << z);
        juce::MemoryBlock first;
        float setX = 0.0f, setZ = 0.0f;
        {
            LumerandAudioProcessor p;
            ASSERT_TRUE (pumpUntil ([&] { return settled (p) && placed (p); }));
            set (p, "x", x);
            set (p, "z", z);
            setX = raw (p, "x");
            setZ = raw (p, "z");
            // Saved a while later, as a user saves.
            test::pumpMessages (std::chrono::milliseconds (300));
            first = saved (p);
        }

        auto round = first;
        for (int reload = 0; reload < 2; ++reload)
        {
            SCOPED_TRACE (reload);
            auto tracks = reopen ({ round });
            auto& p = *tracks[0];
            ASSERT_TRUE (pumpUntil ([&] { return settled (p); }));
            // Past the restored track's hold and several ticks after it.
            test::pumpMessages (std::chrono::milliseconds (600));
            EXPECT_EQ (raw (p, "x"), setX);
            EXPECT_EQ (raw (p, "z"), setZ);
            const auto again = saved (p);
            EXPECT_TRUE (again == first) << again.toString() << "\n" << first.toString();
            round = again;
        }
    }
}
