#!/usr/bin/env bash
# Builds the shuffle pool and the block-pool lists with ThreadSanitizer and
# runs their tests (threads taking and giving back rows and blocks). Fails
# on any report of ThreadSanitizer.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
main_build=${ZARV_BUILD_DIR:?ZARV_BUILD_DIR must name the main build}
build="$main_build/tsan-stepgen"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$here" -B "$build" -G Ninja -DZARV_MAIN_BUILD="$main_build" >/dev/null
fi
cmake --build "$build"
TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  "$build/stepgen_tsan_tests"
