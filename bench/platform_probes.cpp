// What the stage service pays per probed slot.
#include "platform/Platform.h"

#include <benchmark/benchmark.h>

using namespace lumerand::platform;

static void BM_ReadProcessRecord (benchmark::State& state)
{
    const pid_t self = currentPid();
    // One record is reused by every call, so its construction stays outside the timing.
    ProcessRecord record;
    for (auto _ : state)
        benchmark::DoNotOptimize (readProcessRecord (self, record));
}
BENCHMARK (BM_ReadProcessRecord);

static void BM_Liveness (benchmark::State& state)
{
    // This process is running, so only the answer for a live pid is timed.
    const pid_t self = currentPid();
    for (auto _ : state)
        benchmark::DoNotOptimize (liveness (self));
}
BENCHMARK (BM_Liveness);

static void BM_ProcessNameIntoBuffer (benchmark::State& state)
{
    const pid_t self = currentPid();
    // An array, not a pointer, so sizeof name passes its full 64 bytes as the capacity.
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

BENCHMARK_MAIN();
