// The player window's running costs: the demo song's render per device block (what the audio
// callback spends of each 256-sample block at 48 kHz) and the transport strip's playhead repaint.

#include "player/StemPlacement.h"
#include "player/StemSession.h"
#include "player/TransportStrip.h"
#include "player_songs.h"

#include <benchmark/benchmark.h>

using namespace lumerand::player;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// The four demo stems through their processors, block after block, as the device callback runs.
void demoBlock (benchmark::State& state)
{
    StemSession session (nullptr, DemoCatalogue::fromCompiled (true));
    const auto report = session.load (lumerand::bench::demoFiles(), kRate, false);
    if (report.stemsLoaded != 4)
    {
        state.SkipWithError ("the demo song did not load");
        return;
    }
    placeStems (session);
    session.prepare (kRate, kBlock);
    session.playing = true;
    juce::AudioBuffer<float> out (2, kBlock);
    for (auto _ : state)
    {
        session.render (out.getArrayOfWritePointers(), 2, kBlock);
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    // Share of the block's real time: below 0.15 leaves the device 85 % of each block.
    state.counters["block_share"] = benchmark::Counter (double (state.iterations()) * kBlock / kRate,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (demoBlock)->Unit (benchmark::kMicrosecond);

// One tick of the strip's 33 ms timer while playing: the timer's call, then the paint of what
// it invalidated (the band of the bar the playhead crossed, and the read-out when its text
// changes), clipped as the window would clip it.
void stripTick (benchmark::State& state)
{
    StemSession session (nullptr, DemoCatalogue {});
    session.length = int64_t (kRate * 180);
    session.playing = true;
    TransportStrip strip (session);
    strip.setSession ("Call Back", 4);
    const int width = (int) state.range (0);
    strip.setSize (width, width * 56 / 1440);
    juce::Image window (juce::Image::ARGB, strip.getWidth(), strip.getHeight(), true);
    {
        // The first paint loads the art and composes the whole strip; ticks follow it.
        juce::Graphics g (window);
        strip.paintEntireComponent (g, false);
    }
    int64_t position = 0;
    for (auto _ : state)
    {
        position += int64_t (kRate * 0.033);
        session.position = position % session.length;
        const auto area = strip.tickArea (session.position);
        strip.timerCallback();
        juce::Graphics g (window);
        g.reduceClipRegion (area);
        strip.paintEntireComponent (g, false);
    }
}
BENCHMARK (stripTick)->Arg (1440)->Arg (2560)->Unit (benchmark::kMicrosecond);
} // namespace
