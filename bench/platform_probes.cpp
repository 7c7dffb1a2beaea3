// What the stage service pays per probed slot, and the sample-block helpers per block.
#include "platform/Platform.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace lumerand::platform;

static void BM_ReadProcessRecord (benchmark::State& state)
{
    const pid_t self = currentPid();
    ProcessRecord record;
    for (auto _ : state)
        benchmark::DoNotOptimize (readProcessRecord (self, record));
}
BENCHMARK (BM_ReadProcessRecord);

static void BM_Liveness (benchmark::State& state)
{
    const pid_t self = currentPid();
    for (auto _ : state)
        benchmark::DoNotOptimize (liveness (self));
}
BENCHMARK (BM_Liveness);

static void BM_ProcessNameIntoBuffer (benchmark::State& state)
{
    const pid_t self = currentPid();
    char name[64];
    for (auto _ : state)
        benchmark::DoNotOptimize (processName (self, name, sizeof name));
}
BENCHMARK (BM_ProcessNameIntoBuffer);

static void BM_UptimeMs (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (uptimeMs());
}
BENCHMARK (BM_UptimeMs);

static void BM_VectorAdd (benchmark::State& state)
{
    const auto n = static_cast<size_t> (state.range (0));
    std::vector<float> a (n, 0.5f), b (n, 0.25f), out (n);
    for (auto _ : state)
    {
        vectorAdd (a.data(), b.data(), out.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations() * n));
}
BENCHMARK (BM_VectorAdd)->Arg (256)->Arg (4096);

static void BM_VectorClear (benchmark::State& state)
{
    const auto n = static_cast<size_t> (state.range (0));
    std::vector<float> out (n, 1.0f);
    for (auto _ : state)
    {
        vectorClear (out.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations() * n));
}
BENCHMARK (BM_VectorClear)->Arg (256)->Arg (4096);
BENCHMARK_MAIN();
