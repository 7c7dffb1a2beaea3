// The stage picture's fixed costs: one row-pool run (paid per rectangle of every light pass), the
// first build of the colour tables, and projecting and placing every body through one frame (paid
// on every tick in which sources move), and one sprite row sampled through a turned, grown map.

#include "ui/stage/PictureResampler.h"
#include "platform/WorkerPool.h"
#include "ui/stage/SpritePlacement.h"
#include "ui/stage/SrgbTables.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
using lumerand::dsp::V3;
namespace ui = lumerand::ui;

/** Rows of a 2560 x 1600 picture. */
constexpr int kPictureRows = 1600;
constexpr int kBodies = 64;

void rowPoolEmptyRun (benchmark::State& state)
{
    lumerand::platform::WorkerPool pool ((int) state.range (0));
    for (auto _ : state)
        pool.run (kPictureRows, [] (void*, int, int) {}, nullptr);
    state.counters["workers"] = (double) pool.workerCount();
}
BENCHMARK (rowPoolEmptyRun)->Arg (3)->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond)->UseRealTime();

/** The first run of a light pass: the workers have been asleep since the last display frame. */
void rowPoolEmptyRunAfterIdle (benchmark::State& state)
{
    lumerand::platform::WorkerPool pool ((int) state.range (0));
    for (auto _ : state)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        const auto start = std::chrono::steady_clock::now();
        pool.run (kPictureRows, [] (void*, int, int) {}, nullptr);
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK (rowPoolEmptyRunAfterIdle)->Arg (3)->Unit (benchmark::kMicrosecond)->UseManualTime()->Iterations (500);

/** A run with work in it: 1600 rows of 2560 pixels, each scaled and summed, as a light pass's row
    job touches every pixel of its rows. Shows what the workers add over the caller alone. */
void rowPoolBusyRun (benchmark::State& state)
{
    constexpr int kWidth = 2560;
    lumerand::platform::WorkerPool pool ((int) state.range (0));
    std::vector<float> pixels ((size_t) kPictureRows * kWidth, 0.5f);
    std::vector<float> sums ((size_t) kPictureRows, 0.0f);
    auto job = [&] (int begin, int end)
    {
        for (int r = begin; r < end; ++r)
        {
            float* row = pixels.data() + (size_t) r * kWidth;
            float sum = 0.0f;
            for (int x = 0; x < kWidth; ++x)
            {
                row[x] = row[x] * 0.999f + 0.0005f;
                sum += row[x];
            }
            sums[(size_t) r] = sum;
        }
    };
    for (auto _ : state)
        pool.parallelFor (kPictureRows, job);
    benchmark::DoNotOptimize (sums.data());
}
BENCHMARK (rowPoolBusyRun)->Arg (0)->Arg (3)->Unit (benchmark::kMicrosecond)->UseRealTime();

void srgbTablesBuild (benchmark::State& state)
{
    for (auto _ : state)
    {
        ui::raster::SrgbTables tables;
        benchmark::DoNotOptimize (tables.toSrgb.data());
    }
    const ui::raster::SrgbTables tables;
    state.counters["bytes"] = (double) (sizeof (tables.toLinear) + tables.toSrgb.size());
}
BENCHMARK (srgbTablesBuild)->Unit (benchmark::kMillisecond);

/** A stage camera 35 mm on a full-frame sensor, 5.6 m behind and 3 m above the stage front. */
ui::ViewAssets stageCamera()
{
    ui::ViewAssets v;
    v.lensMm = 35.0;
    const V3 eye { 1.5, -2.0, 3.0 }, target { 0.0, 8.0, 0.5 };
    V3 f { target.x - eye.x, target.y - eye.y, target.z - eye.z };
    const double n = std::sqrt (f.x * f.x + f.y * f.y + f.z * f.z);
    f = { f.x / n, f.y / n, f.z / n };
    const double rn = std::sqrt (f.y * f.y + f.x * f.x);
    const V3 r { f.y / rn, -f.x / rn, 0.0 };
    const V3 u { r.y * f.z - r.z * f.y, r.z * f.x - r.x * f.z, r.x * f.y - r.y * f.x };
    const V3 rows[3] = { r, u, { -f.x, -f.y, -f.z } };
    for (int i = 0; i < 3; ++i)
    {
        v.worldToCamera[(size_t) (4 * i)] = rows[i].x;
        v.worldToCamera[(size_t) (4 * i + 1)] = rows[i].y;
        v.worldToCamera[(size_t) (4 * i + 2)] = rows[i].z;
        v.worldToCamera[(size_t) (4 * i + 3)] = -(rows[i].x * eye.x + rows[i].y * eye.y + rows[i].z * eye.z);
    }
    return v;
}

void projectAndPlaceBodies (benchmark::State& state)
{
    const auto frame = ui::raster::Frame::fromCamera (stageCamera(), 2560, 1600, 1280, 800, 2.0f);
    ui::Sprite body;
    body.anchor = { 256.0f, 500.0f };
    body.pixelsPerMetre = 300.0f;
    body.hasTopWorldZ = true;
    body.anchorTop = { 260.0f, 40.0f };
    body.topWorldZ = 1.5f;
    std::vector<V3> positions;
    for (int i = 0; i < kBodies; ++i)
        positions.push_back ({ -3.0 + 6.0 * (i % 8) / 7.0, 5.0 + 4.0 * (i / 8) / 7.0, 0.0 });

    std::vector<juce::AffineTransform> transforms ((size_t) kBodies);
    for (auto _ : state)
    {
        for (size_t i = 0; i < positions.size(); ++i)
        {
            const auto& p = positions[i];
            benchmark::DoNotOptimize (frame.project ({ p.x, p.y, 1.2 }));
            benchmark::DoNotOptimize (ui::raster::placeSprite (body, frame, p, 1.5, true, transforms[i]));
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK (projectAndPlaceBodies)->Unit (benchmark::kMicrosecond);

/** A soft 256 x 256 disc drawn across 1600 x 1600 device pixels, turned a little: the work of a
    pool stamp or a body, per sampled pixel. */
void sampleSpriteRows (benchmark::State& state)
{
    juce::Image disc (juce::Image::ARGB, 256, 256, true, juce::SoftwareImageType());
    {
        juce::Graphics g (disc);
        g.setGradientFill (juce::ColourGradient (juce::Colours::white, 128.0f, 128.0f, juce::Colours::transparentBlack, 0.0f, 128.0f, true));
        g.fillEllipse (0.0f, 0.0f, 256.0f, 256.0f);
    }
    const ui::raster::PictureResampler sampler (disc, ui::raster::PictureResampler::Edge::transparent);
    const auto m = sampler.mappingFor (juce::AffineTransform::rotation (0.1f, 128.0f, 128.0f).scaled (6.25f, 6.25f));
    std::vector<juce::PixelARGB> row (1600);
    for (auto _ : state)
    {
        for (int y = 0; y < 1600; y += 4)
            sampler.sampleRow (m, y, 0, 1600, row.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * 400 * 1600);
}
BENCHMARK (sampleSpriteRows)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
