#!/usr/bin/env bash
# Builds the engine-context sources with ThreadSanitizer against the schema
# library of the main build ($ZARV_BUILD_DIR, built first) and runs the
# concurrency tests (modulation source selectors resolved from another thread
# among them). Fails on any report of ThreadSanitizer.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
main_build=${ZARV_BUILD_DIR:?ZARV_BUILD_DIR must name the main build}
build="$main_build/tsan-context"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$here" -B "$build" -G Ninja -DZARV_MAIN_BUILD="$main_build" >/dev/null
fi
cmake --build "$build"
TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  "$build/context_tsan_tests"
