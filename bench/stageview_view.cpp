// The stage view's refresh pass at 2560 x 1600 with real track processors on the in-process
// stage: a full paint (picture and overlay), a click on a source up to the tick that asks for
// the repaint of its selection ring, and every frame of a 2 s drag (pointer event, tick with its
// probes and renderer update, and the paint of the whole view it asks for), reported as the 95th
// percentile. The room comes from LUMERAND_STAGE_ASSETS or the build's test set; no window.

#include "processor/PluginProcessor.h"
#include "stage/StageModel.h"
#include "ui/stage/RoomScale.h"
#include "ui/stage/StageLibrary.h"
#include "ui/stage/StageView.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace juce
{
// The event loop's single step; the public timed loop is compiled out because modal loops are off.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
namespace ui = lumerand::ui;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 2560, kHeight = 1600, kTracks = 12;

double msSince (Clock::time_point t) { return std::chrono::duration<double, std::milli> (Clock::now() - t).count(); }

/** Runs the message loop for a while: the stage members publish on their timers. */
void pump (int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds (ms);
    while (Clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::microseconds (200));
}

struct Bench
{
    Bench()
    {
        for (int i = 0; i < kTracks; ++i)
        {
            auto& p = *tracks.emplace_back (std::make_unique<LumerandAudioProcessor>());
            p.stageMember().autoPlacePending = false;
            p.stageMember().globalsPending = false;
            const auto set = [&] (const char* id, float v) {
                auto* param = p.parameters.getParameter (id);
                param->setValueNotifyingHost (param->convertTo0to1 (v));
            };
            set ("x", -0.9f + 1.8f * (float) (i % 4) / 3.0f);
            set ("z", 0.15f + 0.25f * (float) (i / 4));
        }
        model = std::make_unique<lumerand::stage::StageModel> (tracks[0]->stageMember());
        std::shared_ptr<const ui::StageAssets> room = ui::StageLibrary::load (0);
        if (room == nullptr)
            return;
        view = std::make_unique<ui::StageView> (*model, model->sources.empty() ? lumerand::peers::Uuid {} : model->sources[0].uuid);
        view->setAssets (room, ui::StageStyle::forRoom (room.get()));
        view->setBounds (0, 0, kWidth, kHeight);
        view->scale = 1.0f;
        const auto end = Clock::now() + std::chrono::seconds (60);
        while (Clock::now() < end
               && ! (view->currentRenderer->image.isValid() && view->entries.size() == kTracks
                     && view->currentRenderer->sources.size() == kTracks))
            frame();
        // An opaque window paints into an RGB backing picture.
        canvas = juce::Image (juce::Image::RGB, kWidth, kHeight, true, juce::SoftwareImageType());
    }

    bool ok() const { return view != nullptr && view->currentRenderer->image.isValid(); }

    void frame()
    {
        pump (1);
        view->tick (now += 1.0 / 60.0);
    }

    void paint()
    {
        juce::Graphics g (canvas);
        view->paint (g);
    }

    /** Where entry i stands on the floor, in view units. */
    juce::Point<float> pointOf (size_t i) const
    {
        auto at = ui::roomscale::toPicture (view->entries[i].cues.source, ui::roomscale::factorFor (view->roomSettings[0]));
        at.z = view->assets->surfaceZ;
        return (*view->currentRenderer->frame.project (at) / (double) view->currentRenderer->displayScale).toFloat();
    }

    juce::MouseEvent event (juce::Point<float> at, juce::Point<float> down, bool dragged) const
    {
        const auto t = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier,
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, view.get(), view.get(), t, down, t, 1, dragged };
    }

    std::vector<std::unique_ptr<LumerandAudioProcessor>> tracks;
    std::unique_ptr<lumerand::stage::StageModel> model;
    std::unique_ptr<ui::StageView> view;
    juce::Image canvas;
    double now = 0.0;
};

/** Built once and never destroyed: the tracks must not outlive the message system, which the
    benchmark main shuts down before static objects go. */
Bench& bench()
{
    static Bench* b = new Bench;
    return *b;
}

/** Argument 0: the picture alone; 1: with two sources selected and every source's links;
    2: two sources selected with their own links, rings and captions, as a window usually shows. */
void fullPaint (benchmark::State& state)
{
    auto& b = bench();
    if (! b.ok())
        return state.SkipWithError ("room 0 is not installed: set LUMERAND_STAGE_ASSETS");
    const bool overlay = state.range (0) != 0;
    b.view->showAllReflections = state.range (0) == 1;
    b.view->selection.clear();
    if (overlay)
        b.view->selection = { b.view->entries[0].source.uuid, b.view->entries[5].source.uuid };
    for (auto& e : b.view->entries)
        e.light = overlay ? 1.0f : 0.0f;
    for (auto _ : state)
        b.paint();
    b.view->showAllReflections = false;
}

void pressToRepaint (benchmark::State& state)
{
    auto& b = bench();
    if (! b.ok())
        return state.SkipWithError ("room 0 is not installed");
    size_t k = 0;
    double hits = 0;
    for (auto _ : state)
    {
        // A click on another source each time: the selection changes, and the same tick asks
        // for the repaint that draws its ring.
        k = (k + 1) % b.view->entries.size();
        const auto at = b.pointOf (k);
        state.PauseTiming();
        b.view->selection.clear();
        state.ResumeTiming();
        b.view->mouseDown (b.event (at, at, false));
        b.view->tick (b.now += 1.0 / 60.0);
        state.PauseTiming();
        hits += b.view->selection.empty() ? 0.0 : 1.0;
        b.view->mouseUp (b.event (at, at, false));
        state.ResumeTiming();
    }
    state.counters["hit"] = hits / (double) state.iterations();
}

void dragFrames (benchmark::State& state)
{
    auto& b = bench();
    if (! b.ok())
        return state.SkipWithError ("room 0 is not installed");
    std::vector<double> frames, ticks, paints;
    for (auto _ : state)
    {
        const auto from = b.pointOf (5);
        b.view->mouseDown (b.event (from, from, false));
        frames.clear();
        ticks.clear();
        paints.clear();
        for (int f = 0; f < 120; ++f)
        {
            // 2 s at 60 frames a second, sweeping 600 units right and back.
            const float dx = 600.0f * std::sin ((float) f / 120.0f * juce::MathConstants<float>::pi);
            const auto start = Clock::now();
            b.view->mouseDrag (b.event (from + juce::Point<float> (dx, 0.3f * dx), from, true));
            b.view->tick (b.now += 1.0 / 60.0);
            const auto painting = Clock::now();
            ticks.push_back (std::chrono::duration<double, std::milli> (painting - start).count());
            b.paint();
            paints.push_back (msSince (painting));
            frames.push_back (msSince (start));
        }
        b.view->mouseUp (b.event (from, from, true));
        for (int f = 0; f < 20; ++f)
            b.frame();
    }
    const auto p95 = [] (std::vector<double>& v) {
        std::sort (v.begin(), v.end());
        return v[(size_t) (0.95 * (double) (v.size() - 1))];
    };
    state.counters["p95_ms"] = p95 (frames);
    state.counters["p50_ms"] = frames[frames.size() / 2];
    state.counters["max_ms"] = frames.back();
    state.counters["tick_p95_ms"] = p95 (ticks);
    state.counters["paint_p95_ms"] = p95 (paints);
}

BENCHMARK (fullPaint)->Arg (0)->Arg (2)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (pressToRepaint)->Unit (benchmark::kMillisecond);
BENCHMARK (dragFrames)->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace
