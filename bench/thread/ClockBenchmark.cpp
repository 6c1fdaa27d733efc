// The framework clock is read on hot paths (timers, link supervision): it must
// cost no more than a plain monotonic clock read.
#include "Thread/Clock.h"

#include <benchmark/benchmark.h>

#include <chrono>

static void BM_GetMillisecondTimeHiRes(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Calypter::getMillisecondTimeHiRes());
}
BENCHMARK(BM_GetMillisecondTimeHiRes);

static void BM_GetMicrosecondTime(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Calypter::getMicrosecondTime());
}
BENCHMARK(BM_GetMicrosecondTime);

// Baseline measured side by side.
static void BM_SteadyClockNow(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}
BENCHMARK(BM_SteadyClockNow);

BENCHMARK_MAIN();
