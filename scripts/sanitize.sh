#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer
# in its own folder (build-asan/, or $ZARV_ASAN_BUILD_DIR) and runs it with the
# same services as test.sh, in the same private network namespace. Any report
# of a sanitizer (memory error, leak, undefined behaviour) fails the test that
# caused it.
# Extra arguments go to ctest (for example -R rpcz).
set -euo pipefail
here=$(dirname "$0")
source "$here/lib/env.sh"
source "$here/lib/isolate.sh"
zarv_isolation_notice
bash "$here/setup.sh"
export ZARV_BUILD_DIR=${ZARV_ASAN_BUILD_DIR:-$ZARV_ROOT/build-asan}
bash "$here/build.sh" $([[ -f "$ZARV_BUILD_DIR/build.ninja" ]] || echo -DZARV_ASAN=ON -DZARV_BUILD_BENCH=OFF)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export ZARV_TSAN_CHECKS=0 ZARV_CTEST_TIMEOUT=900
zarv_run_isolated bash "$here/lib/suite.sh" "$@"
