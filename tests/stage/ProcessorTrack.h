#pragma once
// A real track processor as a host holds it, counting the host's open gestures, for the tests of
// the stage model and the stage view on real processors in this process.

#include "processor/PluginProcessor.h"
#include "stage/StageModel.h"
#include "stage/StageService.h"
#include "tests/support/MessagePump.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <mutex>

namespace lumerand::stage::test
{
/** A processor as a host holds it, with the host's count of open gestures. */
struct Track : private juce::AudioProcessorListener
{
    Track()
    {
        auto& m = processor.stageMember();
        // Keep the one-time placement and adoption out of the way: the tests place the tracks.
        m.autoPlacePending = false;
        m.globalsPending = false;
        processor.addListener (this);
    }
    ~Track() override { processor.removeListener (this); }

    float raw (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }
    void set (const char* id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }
    peers::Uuid uuid()
    {
        auto& m = processor.stageMember();
        std::lock_guard lock (m.mutex);
        return m.published.uuid;
    }

    LumerandAudioProcessor processor;
    int openGestures = 0;

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++openGestures; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { --openGestures; }
};

/** The model lists exactly the given tracks. */
inline bool lists (StageModel& model, std::initializer_list<Track*> tracks)
{
    model.refresh();
    if (model.sources.size() != tracks.size())
        return false;
    for (auto* t : tracks)
        if (std::none_of (model.sources.begin(), model.sources.end(), [&] (const auto& s) { return s.uuid == t->uuid(); }))
            return false;
    return true;
}

/** Runs the message loop (the members' ticks, and `eachTurn` after every pass) until the
    condition holds; gives up after a generous number of service turns, or the patience when the
    turns stall. */
template <typename Condition>
bool settle (Condition condition, const std::function<void()>& eachTurn = {}, uint64_t turns = 200)
{
    auto& service = StageService::instance();
    const uint64_t until = service.cycles() + turns;
    const auto end = std::chrono::steady_clock::now() + lumerand::test::kPatience;
    while (! condition())
    {
        if (service.cycles() > until || std::chrono::steady_clock::now() > end)
            return false;
        lumerand::test::pumpMessages (std::chrono::milliseconds (5));
        if (eachTurn)
            eachTurn();
    }
    return true;
}
} // namespace lumerand::stage::test
