#!/usr/bin/env bash
# Builds the client, the RPC runtime and the server with a sanitizer (against
# the schema library of the main build in $ZARV_BUILD_DIR, built first) and
# runs the connection-lifetime and publishing tests under it. Fails on any
# sanitizer report. Arguments: the sanitizers, thread and/or address (default:
# thread; scripts/test.sh runs that one, and scripts/sanitize.sh runs the
# whole suite under AddressSanitizer).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
main_build=${ZARV_BUILD_DIR:?ZARV_BUILD_DIR must name the main build}
sanitizers=("$@")
[[ ${#sanitizers[@]} -gt 0 ]] || sanitizers=(thread)
for sanitizer in "${sanitizers[@]}"; do
  build="$main_build/sanitize-client-$sanitizer"
  if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$here" -B "$build" -G Ninja -DZARV_MAIN_BUILD="$main_build" -DZARV_SANITIZER="$sanitizer" >/dev/null
  fi
  cmake --build "$build"
  echo "== client and server under the $sanitizer sanitizer"
  TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1 suppressions=$here/tsan.supp ${TSAN_OPTIONS:-}" \
  ASAN_OPTIONS="halt_on_error=1 abort_on_error=1 detect_leaks=1 ${ASAN_OPTIONS:-}" \
    "$build/client_sanitize_tests"
done
