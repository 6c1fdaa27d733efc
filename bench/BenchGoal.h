#pragma once

// The one form in which a benchmark states a measured ratio and its goal, so
// that scripts/bench.sh can gather every goal into one table:
//
//   GOAL <name> <ratio> <relation> <goal>     for example  GOAL md5 1.042 >= 1
//   GOAL <name> <ratio> - -                   a ratio with no goal
//
// The ratio is the median of the benchmark's repetitions (or its summary's
// figure where it says otherwise), subject against a baseline of the same run.

#include <cstdio>

namespace ZarvBench
{

/** relation is "<=" (time against a baseline) or ">=" (throughput). */
inline void reportGoal(const char* name, double ratio, const char* relation, double goal)
{
    std::printf("GOAL %s %.3f %s %g\n", name, ratio, relation, goal);
    std::fflush(stdout);
}

inline void reportRatio(const char* name, double ratio)
{
    std::printf("GOAL %s %.3f - -\n", name, ratio);
    std::fflush(stdout);
}

} // namespace ZarvBench
