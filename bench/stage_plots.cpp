// Cost of reading the factory layouts (done on every call), of placing a full session of tracks
// and of guessing roles from track names.
#include "stage/PlotLibrary.h"

#include <benchmark/benchmark.h>

using namespace lumerand;

static void factoryPlots (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (stage::factoryPlots());
}
BENCHMARK (factoryPlots)->Unit (benchmark::kMicrosecond);

static void assignSession (benchmark::State& state)
{
    // The list is kept in a local because the plot below is a reference into it; at() throws if
    // there are fewer than five plots.
    const auto plots = stage::factoryPlots();
    const auto& plot = plots.at (4);
    const char* roles[] = { "vocal", "bgv", "kick", "snare", "hats", "guitar", "keys", "pad", "other" };

    std::vector<stage::PlotSource> sources (static_cast<std::size_t> (state.range (0)));
    for (std::size_t i = 0; i < sources.size(); ++i)
    {
        std::uint8_t bytes[16] {};
        // Only the last byte carries the index, so ids stay distinct up to 256 sources; the
        // largest run here uses 64.
        bytes[15] = static_cast<std::uint8_t> (i);
        sources[i].id = peers::Uuid::fromBytes (bytes);
        // Nine roles in rotation: with 64 sources, "vocal" falls on 0, 9 and so on up to 63, eight
        // times, and the other roles seven times each.
        sources[i].role = roles[i % std::size (roles)];
        sources[i].name = "track " + juce::String (static_cast<int> (i));
        sources[i].level = -static_cast<float> (i % 40);
    }

    for (auto _ : state)
        benchmark::DoNotOptimize (stage::assign (plot, sources));
}
BENCHMARK (assignSession)->Arg (8)->Arg (64)->Unit (benchmark::kMicrosecond);

static void guessRole (benchmark::State& state)
{
    // One iteration guesses all eight names, so the reported time is for eight calls.
    const juce::String names[] = { "Lead Vox", "BGV 2", "Kick In", "OH L", "808", "Synth Pad", "Gtr DI", "FX riser" };
    for (auto _ : state)
        for (const auto& name : names)
            benchmark::DoNotOptimize (stage::guessRole (name));
}
BENCHMARK (guessRole)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
