# Sourced by tests/<area>/tsan/run.sh: zarv_tsan_build TARGET configures the
# ThreadSanitizer build of tests/tsan in $ZARV_BUILD_DIR/tsan (once, over that
# main build) and builds TARGET there. Sets zarv_tsan_dir to the folder.
zarv_tsan_build() {
  local main_build=${ZARV_BUILD_DIR:?ZARV_BUILD_DIR must name the main build}
  zarv_tsan_dir="$main_build/tsan"
  if [[ ! -f "$zarv_tsan_dir/build.ninja" ]]; then
    cmake -S "$(dirname "${BASH_SOURCE[0]}")" -B "$zarv_tsan_dir" -G Ninja -DZARV_MAIN_BUILD="$main_build" >/dev/null
  fi
  cmake --build "$zarv_tsan_dir" --target "$1"
}
