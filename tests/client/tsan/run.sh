#!/usr/bin/env bash
# Builds the client, the RPC runtime and the server with ThreadSanitizer
# against the schema library of the main build ($ZARV_BUILD_DIR, built first)
# and runs the connection-lifetime, publishing, listener-list and object-proxy
# tests. Fails on any report of ThreadSanitizer. (scripts/sanitize.sh runs the whole suite
# under AddressSanitizer.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tsan/configure.sh"
zarv_tsan_build client_tsan_tests
TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1 suppressions=$here/suppressions.txt ${TSAN_OPTIONS:-}" \
  "$zarv_tsan_dir/client/client_tsan_tests"
