#!/usr/bin/env bash
# Builds the updater application's sources and JUCE with ThreadSanitizer
# against the framework libraries of the main build ($ZARV_BUILD_DIR, built
# first) and runs the install panel's tests (a worker thread validating,
# cancelled and restarted while the message thread shows the panel's states)
# and those of the version list and the image downloads (their workers
# fetching, cancelled and replaced while the message thread shows progress),
# and an image checked while reading threads fill it.
# Fails on any report of ThreadSanitizer. Needs a display (DISPLAY, or an Xvfb
# that scripts/lib/services.sh starts).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../scripts/lib/env.sh"
source "$here/../../tsan/configure.sh"
if ! zarv_tsan_app_available; then
  echo "The main build has no updater application: install panel ThreadSanitizer check skipped"
  exit 0
fi
zarv_tsan_build app_tsan_tests
build="$zarv_tsan_dir/app"
source "$ZARV_ROOT/scripts/lib/services.sh"
zarv_start_xvfb
status=0
for test in $("$build/app_tsan_tests" --gtest_list_tests --gtest_filter='InstallPanelTest.*:ProductVersionInfoTest.*:DownloaderTest.*:VersionSelectionTest.*:UpdateImageFileTest.*' |
               awk '/^[A-Za-z]/ { suite = $1 } /^  / { print suite $1 }'); do
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/suppressions.txt ${TSAN_OPTIONS:-}" \
    "$build/app_tsan_tests" --gtest_filter="$test" || status=1
done
exit $status
