#!/usr/bin/env bash
# Prints the table of the GOAL lines in a file (see bench/BenchGoal.h):
# benchmark, measured ratio, goal, and whether the ratio is within it.
set -euo pipefail
build=${ZARV_BUILD_DIR:-build}
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER_\(ID\|VERSION\) "\(.*\)")$/\2/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake 2>/dev/null | head -2 | tr '\n' ' ' || true)
type=$(grep -m1 '^CMAKE_BUILD_TYPE:' "$build/CMakeCache.txt" 2>/dev/null | cut -d= -f2 || true)
echo
echo "Speed goals (build type ${type:-?}, compiler ${compiler% }; load average $(cut -d' ' -f1-3 /proc/loadavg)):"
awk '
  BEGIN { printf "%-40s %8s  %-7s  %s\n", "benchmark", "ratio", "goal", "result"; over = 0 }
  $1 == "GOAL" {
    name = $2; ratio = $3 + 0; rel = $4; goal = $5
    if (rel == "-") { result = "(no goal)"; goalText = "-" }
    else {
      goalText = rel " " goal
      within = (rel == "<=") ? (ratio <= goal + 0) : (ratio >= goal + 0)
      result = within ? "within" : "OVER"
      if (!within) over++
    }
    printf "%-40s %8.3f  %-7s  %s\n", name, ratio, goalText, result
  }
  $1 == "ERROR" { errors[++numErrors] = $0 }
  END {
    printf "%d over their goal\n", over
    for (i = 1; i <= numErrors; i++) print errors[i]
    if (numErrors > 0) printf "%d benchmark errors: their goal lines are missing or measured nothing\n", numErrors
  }
' "$1"
