#!/usr/bin/env bash
# Fuzzes one target of tests/fuzz with libFuzzer: builds the fuzz targets with
# clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in their own
# folder (build-fuzz/, or $ZARV_FUZZ_BUILD_DIR) and runs the target.
#
#   bash scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]
#
# TARGET: server_request, install_info, stored_file, peer_path or midi_ci. It starts
# from the checked-in seeds (tests/fuzz/corpus/TARGET) and keeps what it finds
# in build-fuzz/corpus/TARGET; a crashing input is written to the current
# folder. Needs clang, which setup.sh installs.
set -euo pipefail
here=$(dirname "$0")
source "$here/lib/env.sh"
target=${1:?usage: fuzz.sh TARGET [SECONDS] [libFuzzer options...]}
seconds=${2:-60}
shift $(( $# < 2 ? $# : 2 ))
command -v clang++ >/dev/null || { echo "clang++ is needed (apt-get install clang)" >&2; exit 1; }
build=${ZARV_FUZZ_BUILD_DIR:-$ZARV_ROOT/build-fuzz}
if [[ ! -f "$build/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S "$ZARV_ROOT" -B "$build" -G Ninja -DZARV_FUZZ=ON \
    -DZARV_BUILD_APP=OFF -DZARV_BUILD_BENCH=OFF
fi
cmake --build "$build" --target "fuzz_$target"
mkdir -p "$build/corpus/$target"
export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
"$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=4096 "$@" \
  "$build/corpus/$target" "$ZARV_ROOT/tests/fuzz/corpus/$target"
