#pragma once

// The one form in which a benchmark states a measured ratio against its
// baseline and its goal, so that scripts/bench.sh gathers every goal into one
// table:
//
//   GOAL <name> <ratio> <relation> <goal>     for example  GOAL md5 1.042 >= 1
//   GOAL <name> <ratio> - -                   a ratio without a goal
//
// The ratio is the median of the benchmark's repetitions, subject against a
// baseline measured in the same run: time over time for "<=", throughput over
// throughput for ">=".

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace ZarvBench
{

inline void reportGoal(const std::string& name, double ratio, const char* relation, double goal)
{
    std::printf("GOAL %s %.3f %s %g\n", name.c_str(), ratio, relation, goal);
    std::fflush(stdout);
}

/** For a benchmark's ->Apply(): with ZARV_BENCH_ITERATIONS set (the count of
    instructions, scripts/bench.sh --instructions), exactly that many
    iterations, for a benchmark whose iterations are not all alike (its count
    per iteration would follow the machine's speed otherwise). */
inline void fixedIterationsWhenCounting(benchmark::internal::Benchmark* benchmark)
{
    if (const char* iterations = std::getenv("ZARV_BENCH_ITERATIONS"))
        benchmark->Iterations(std::max<benchmark::IterationCount>(std::atoll(iterations), 1));
}

inline void reportRatio(const std::string& name, double ratio)
{
    std::printf("GOAL %s %.3f - -\n", name.c_str(), ratio);
    std::fflush(stdout);
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

/** Runs subject and baseline in turn, a slice of runs of each per
    iteration, and reports the median slice of each ("subject_ns",
    "baseline_ns", per run) and their ratio ("ratio"). Alternating slices
    meet a slow spell of the machine alike, so the ratio holds where two
    separate measurements drift apart. A slice is at least minSliceRuns
    runs, and more where the baseline's slice would last under
    minSliceNs, so that reading the clock stays a small part of it;
    exactly ZARV_BENCH_SLICE_RUNS runs where that is set (so that a count
    of instructions does not follow the machine's speed). */
template <class Subject, class Baseline>
void measureRatio(benchmark::State& state, Subject&& subject, Baseline&& baseline, int minSliceRuns = 200)
{
    using Clock = std::chrono::steady_clock;
    constexpr double minSliceNs = 40000.0;
    constexpr int maxSliceRuns = 1 << 20;
    const auto slice = [](auto& run, int runs)
    {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < runs; ++i)
            run();
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    };
    // The shortest of three tries, so that an interruption does not pass
    // for a long enough slice.
    const char* fixedRuns = std::getenv("ZARV_BENCH_SLICE_RUNS");
    int sliceRuns = std::max(fixedRuns != nullptr ? std::atoi(fixedRuns) : minSliceRuns, 1);
    while (fixedRuns == nullptr && sliceRuns < maxSliceRuns)
    {
        double shortest = slice(baseline, sliceRuns);
        for (int attempt = 1; attempt < 3; ++attempt)
            shortest = std::min(shortest, slice(baseline, sliceRuns));
        if (shortest >= minSliceNs)
            break;
        sliceRuns *= 2;
    }
    std::vector<double> subjectNs;
    std::vector<double> baselineNs;
    subjectNs.reserve(4096);
    baselineNs.reserve(4096);
    for (auto _ : state)
    {
        subjectNs.push_back(slice(subject, sliceRuns) / sliceRuns);
        baselineNs.push_back(slice(baseline, sliceRuns) / sliceRuns);
    }
    if (subjectNs.empty())
        return;
    const double subjectMedian = median(subjectNs);
    const double baselineMedian = median(baselineNs);
    state.counters["subject_ns"] = subjectMedian;
    state.counters["baseline_ns"] = baselineMedian;
    state.counters["slice_runs"] = sliceRuns;
    state.counters["ratio"] = baselineMedian > 0.0 ? subjectMedian / baselineMedian : 0.0;
}

/** One goal of a benchmark program: subject against baseline (benchmark
    function names). With no baseline, the subject's own "ratio" counter is
    the ratio. relation "<=": the subject's time at most goal times the
    baseline's; ">=": its throughput at least goal times the baseline's. */
struct Goal
{
    std::string name;
    std::string subject;
    std::string baseline;
    const char* relation;
    double goal;
};

/** Keeps every repetition's time per iteration (CPU time, or real time for a
    benchmark that uses it) and "ratio" counter by
    benchmark function, while printing as usual. */
class GoalReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations <= 0)
                continue;
            const std::string& function = run.run_name.function_name;
            // The time the benchmark measures: its CPU time unless it asks
            // for real or manual time.
            const double time = run.run_name.time_type.empty() ? run.cpu_accumulated_time : run.real_accumulated_time;
            seconds[function].push_back(time / static_cast<double>(run.iterations));
            const auto ratio = run.counters.find("ratio");
            if (ratio != run.counters.end())
                ratios[function].push_back(ratio->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, std::vector<double>> seconds;
    std::map<std::string, std::vector<double>> ratios;
};

/** A benchmark program's main: runs its benchmarks (three repetitions unless
    the command line says otherwise) and prints a GOAL line per goal. */
inline int runWithGoals(int argc, char** argv, const std::vector<Goal>& goals)
{
    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=3";
    if (std::none_of(args.begin(), args.end(),
                     [](const char* a) { return std::strncmp(a, "--benchmark_repetitions", 23) == 0; }))
        args.insert(args.begin() + 1, repetitions);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n");
    for (const Goal& goal : goals)
    {
        double ratio = 0.0;
        if (goal.baseline.empty())
        {
            ratio = median(reporter.ratios[goal.subject]);
        }
        else
        {
            const double subject = median(reporter.seconds[goal.subject]);
            const double baseline = median(reporter.seconds[goal.baseline]);
            if (subject > 0.0 && baseline > 0.0)
                ratio = std::strcmp(goal.relation, ">=") == 0 ? baseline / subject : subject / baseline;
        }
        if (ratio > 0.0)
            reportGoal(goal.name, ratio, goal.relation, goal.goal);
    }
    return 0;
}

} // namespace ZarvBench
