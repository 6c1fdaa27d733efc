#!/usr/bin/env bash
# Builds the engine-context sources with ThreadSanitizer against the schema
# library of the main build ($ZARV_BUILD_DIR, built first) and runs the
# concurrency tests (modulation source selectors resolved from another thread
# among them). Fails on any report of ThreadSanitizer.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tsan/configure.sh"
zarv_tsan_build context_tsan_tests
TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  "$zarv_tsan_dir/context/context_tsan_tests"
