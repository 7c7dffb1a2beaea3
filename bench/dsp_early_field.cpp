// Cost of rendering the early reflections of one track, per sample, settled and crossfading.

#include "dsp/EarlyField.h"
#include "dsp/EarlyTaps.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

using namespace lumerand::dsp;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

struct Scene
{
    rooms::Model model;
    std::unique_ptr<ImageSet> images = std::make_unique<ImageSet>();
    std::unique_ptr<EarlyField::Frame> frames[2] = { std::make_unique<EarlyField::Frame>(),
                                                      std::make_unique<EarlyField::Frame>() };
    std::unique_ptr<EarlyField> field = std::make_unique<EarlyField>();
    std::vector<float> in0, in1, outL, outR;

    Scene (int room, bool stereo)
    {
        rooms::build (model, room, 1.0, 0.0);
        const V3 listener { model.stageCentreX, model.seatNearY + 0.3 * (model.seatFarY - model.seatNearY), model.micHeight };
        const EarlyScene scene { &model, 0, kRate, images.get() };
        const Facing facing { { 0.0, -1.0, 0.0 }, { 0.0, -1.0, 0.0 } };
        // Two frames of a source a few centimetres apart: the ordinary hand-over of a moving source.
        for (int f = 0; f < 2; ++f)
        {
            BusAcc acc[6];
            double minDelay = 1e9;
            const double x = model.stageCentreX + 0.05 * f;
            for (int c = 0; c < (stereo ? 2 : 1); ++c)
                earlyTapsFor (scene, { x + (c == 0 ? -1.0 : 1.0) * (stereo ? 1.0 : 0.0), model.stageNearY + 1.0, model.sourceHeight },
                              listener, c, facing, 0.5, 2.0, frames[f].get(), acc, minDelay, nullptr, 0);
            EarlyField::sortTaps (*frames[f]);
            for (auto& b : frames[f]->bus)
                b = { -2.0f, -4.0f, 0.5f };
        }
        field->prepare (kRate, 120.0, kBlock);
        field->snapToFrame (*frames[0]);
        std::mt19937 rng (9);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        for (auto* v : { &in0, &in1 })
        {
            v->resize (kBlock);
            for (float& s : *v)
                s = noise (rng);
        }
        outL.assign (kBlock, 0.0f);
        outR.assign (kBlock, 0.0f);
    }

    void render (bool stereo)
    {
        field->render (in0.data(), stereo ? in1.data() : nullptr, outL.data(), outR.data(), kBlock);
        benchmark::DoNotOptimize (outL.data());
        benchmark::DoNotOptimize (outR.data());
    }
};

void setCounters (benchmark::State& state, const Scene& scene)
{
    state.counters["ns_per_sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * kBlock * 1e-9,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["taps"] = scene.frames[0]->count;
}

/** Settled taps: the steady state of a track that does not move. Args: room, stereo. */
void BM_EarlyFieldSettled (benchmark::State& state)
{
    const bool stereo = state.range (1) != 0;
    Scene scene (static_cast<int> (state.range (0)), stereo);
    for (auto _ : state)
        scene.render (stereo);
    setCounters (state, scene);
}

/** A new frame handed over every control block: a source being dragged. Args: room, stereo. */
void BM_EarlyFieldCrossfading (benchmark::State& state)
{
    const bool stereo = state.range (1) != 0;
    Scene scene (static_cast<int> (state.range (0)), stereo);
    int which = 1;
    for (auto _ : state)
    {
        scene.field->setFrame (*scene.frames[which], kBlock, false);
        which ^= 1;
        scene.render (stereo);
    }
    setCounters (state, scene);
}

/** Control-rate cost of one hand-over (merge, take-over, correlation, first gains). */
void BM_EarlyFieldSetFrame (benchmark::State& state)
{
    Scene scene (0, true);
    int which = 1;
    for (auto _ : state)
    {
        scene.field->setFrame (*scene.frames[which], kBlock, false);
        which ^= 1;
        scene.field->snapToFrame (*scene.frames[which ^ 1]);
    }
}
/** Ordering a frame's taps as each control tick does, from the order the image sources emit
    them and from a shuffled order. Arg: shuffled. */
void BM_EarlyFieldSortTaps (benchmark::State& state)
{
    Scene scene (0, true);
    const EarlyField::Frame& sorted = *scene.frames[0];
    auto source = std::make_unique<EarlyField::Frame>();
    auto work = std::make_unique<EarlyField::Frame>();
    *source = sorted;
    if (state.range (0) != 0)
        std::shuffle (source->taps, source->taps + source->count, std::mt19937 (3));
    else
    {
        // As the image sources emit them: channel by channel, each path's two microphones side by side.
        std::stable_sort (source->taps, source->taps + source->count, [] (const EarlyTap& a, const EarlyTap& b) {
            return (a.key & ~EarlyField::kRightMicBit) < (b.key & ~EarlyField::kRightMicBit);
        });
    }
    work->count = source->count;
    for (auto _ : state)
    {
        std::copy (source->taps, source->taps + source->count, work->taps);
        EarlyField::sortTaps (*work);
        benchmark::DoNotOptimize (work->taps);
    }
    state.counters["taps"] = source->count;
}
} // namespace

BENCHMARK (BM_EarlyFieldSettled)->Args ({ 0, 0 })->Args ({ 0, 1 })->Args ({ 5, 1 });
BENCHMARK (BM_EarlyFieldCrossfading)->Args ({ 0, 0 })->Args ({ 0, 1 })->Args ({ 5, 1 });
BENCHMARK (BM_EarlyFieldSetFrame);
BENCHMARK (BM_EarlyFieldSortTaps)->Arg (0)->Arg (1);

BENCHMARK_MAIN();
