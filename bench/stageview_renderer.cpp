// The stage renderer's three kinds of update at the sizes the editor meets: a full build (a new
// renderer, as after a resize or a change in the number of sources), a relayout (one source
// dragged) and a light pass (every source's level moving, as on every display frame while
// music plays). The room comes from LUMERAND_STAGE_ASSETS (the full picture set for realistic
// figures) or the build's test set. Arguments: view width, height, display scale x 100, sources,
// workers; the worker count is passed because hardware_concurrency ignores CPU affinity.

#include "dsp/DepthEngine.h"
#include "ui/stage/StageLibrary.h"
#include "ui/stage/StageRenderer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
namespace ui = lumerand::ui;
namespace dsp = lumerand::dsp;

constexpr int kRoom = 0;

std::shared_ptr<const ui::StageAssets> room()
{
    static const std::shared_ptr<const ui::StageAssets> assets (ui::StageLibrary::load (kRoom));
    return assets;
}

/** Sources spread over the room's stage in rows, and the listener at a 30 % seat. */
std::vector<ui::LiveSource> spread (int count, dsp::V3& listener)
{
    dsp::rooms::Model m;
    dsp::rooms::build (m, kRoom, 1.0, 0.0);
    const int perRow = std::max (1, (int) std::ceil (std::sqrt (count * 2.0)));
    const int rowCount = (count + perRow - 1) / perRow;
    std::vector<ui::LiveSource> sources;
    for (int i = 0; i < count; ++i)
    {
        const double x = perRow > 1 ? -0.85 + 1.7 * (i % perRow) / (perRow - 1) : 0.0;
        const double z = rowCount > 1 ? 0.1 + 0.8 * (i / perRow) / (rowCount - 1) : 0.5;
        ui::LiveSource s;
        s.position = { m.stageCentreX + x * m.stageHalfWidth, dsp::DepthEngine::depthFor (m, z), m.sourceHeight };
        s.colour = 0xFF000000u | (0x3050F0u * (std::uint32_t) (i + 1) & 0xFFFFFFu);
        s.width = i % 3 == 2 ? 0.8f : 0.0f;
        sources.push_back (s);
    }
    listener = { m.stageCentreX, m.seatNearY + 0.3 * (m.seatFarY - m.seatNearY), m.micHeight };
    return sources;
}

std::unique_ptr<ui::StageRenderer> renderer (const benchmark::State& state)
{
    auto r = std::make_unique<ui::StageRenderer> ((int) state.range (4));
    r->assets = room();
    r->style = ui::StageStyle::forRoom (room().get());
    r->viewWidth = (int) state.range (0);
    r->viewHeight = (int) state.range (1);
    r->displayScale = (float) state.range (2) / 100.0f;
    r->pendingSources = spread ((int) state.range (3), r->pendingListenerPosition);
    r->pendingChanged = true;
    return r;
}

bool ready (benchmark::State& state)
{
    if (room() == nullptr)
        state.SkipWithError ("room 0 is not installed: set LUMERAND_STAGE_ASSETS");
    return room() != nullptr;
}

void fullBuild (benchmark::State& state)
{
    if (! ready (state))
        return;
    const std::vector<float> levels ((size_t) state.range (3), 0.7f);
    renderer (state)->update (levels); // decodes the plate once
    size_t bytes = 0;
    for (auto _ : state)
    {
        auto r = renderer (state);
        r->update (levels);
        bytes = r->bytesHeld();
        benchmark::DoNotOptimize (r->image);
    }
    state.counters["MB"] = (double) bytes / 1e6;
}

/** A swap, as the view makes one after a resize or a room change: a second renderer is built
    while the first still shows its picture. MB counts what both hold. */
void swapBuild (benchmark::State& state)
{
    if (! ready (state))
        return;
    const std::vector<float> levels ((size_t) state.range (3), 0.7f);
    auto shown = renderer (state);
    shown->update (levels);
    size_t bytes = 0;
    for (auto _ : state)
    {
        auto next = renderer (state);
        next->update (levels);
        bytes = shown->bytesHeld() + next->bytesHeld();
        benchmark::DoNotOptimize (next->image);
    }
    state.counters["MB"] = (double) bytes / 1e6;
}

void lightPass (benchmark::State& state)
{
    if (! ready (state))
        return;
    auto r = renderer (state);
    std::vector<float> levels ((size_t) state.range (3), 0.5f);
    r->update (levels);
    int flip = 0;
    double pixels = 0, rects = 0;
    for (auto _ : state)
    {
        // Every source a little brighter or dimmer: each footprint is lit again.
        flip ^= 1;
        for (size_t i = 0; i < levels.size(); ++i)
            levels[i] = flip ? 0.55f + 0.01f * (float) (i % 7) : 0.5f;
        const auto changed = r->update (levels);
        for (const auto& rect : changed)
            pixels += rect.getWidth() * (double) rect.getHeight();
        rects += changed.getNumRectangles();
    }
    state.counters["Mpx"] = pixels / (double) state.iterations() / 1e6;
    state.counters["rects"] = rects / (double) state.iterations();
}

void relayout (benchmark::State& state)
{
    if (! ready (state))
        return;
    auto r = renderer (state);
    const std::vector<float> levels ((size_t) state.range (3), 0.7f);
    r->update (levels);
    auto sources = r->sources;
    const auto home = sources[sources.size() / 2].position;
    int step = 0;
    for (auto _ : state)
    {
        // A drag: the middle source glides a few centimetres per frame.
        auto& p = sources[sources.size() / 2].position;
        ++step;
        p.x = home.x + 0.4 * std::sin (step * 0.05);
        p.y = home.y + 0.2 * std::cos (step * 0.05);
        r->pendingSources = sources;
        r->pendingChanged = true;
        benchmark::DoNotOptimize (r->update (levels));
    }
}

void sizes (benchmark::internal::Benchmark* b)
{
    b->Args ({ 1440, 844, 100, 16, 3 });
    b->Args ({ 1440, 844, 100, 16, 0 });
    b->Args ({ 2560, 1600, 100, 64, 3 });
    b->Args ({ 2560, 1600, 200, 64, 3 });
    b->ArgNames ({ "w", "h", "scale%", "sources", "workers" });
    b->Unit (benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK (fullBuild)->Apply (sizes);
BENCHMARK (swapBuild)->Args ({ 2560, 1600, 200, 64, 3 })->ArgNames ({ "w", "h", "scale%", "sources", "workers" })->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (lightPass)->Apply (sizes);
BENCHMARK (relayout)->Apply (sizes);
} // namespace

BENCHMARK_MAIN();
