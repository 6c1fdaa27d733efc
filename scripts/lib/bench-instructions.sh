#!/usr/bin/env bash
# scripts/bench.sh --instructions [--baseline <file or build folder>] [--jobs N] [regex]
#
# Counts the instructions per iteration of the CPU-bound benchmarks, which a
# loaded machine does not change: each benchmark runs alone under callgrind,
# costs zeroed as its timed loop starts and dumped as it ends, so that set-up
# and start-up are left out; the last loop's count over its iterations is the
# figure. No debug information is needed. "main" lines count the benchmark's
# own thread (engine threads that tick meanwhile are left out), "all" lines
# every thread (work the benchmark hands to threads), pinned to two cores so
# that the split of the work does not follow the machine.
#
# Prints one table: benchmark, instructions per iteration. With --baseline,
# a table saved from an earlier run, or another build folder measured in the
# same run, it prints old, new and the change in per cent. regex selects the
# lines by "program/benchmark". --jobs runs that many at once (default 4).
set -euo pipefail
here=$(dirname "$0")/..
baseline=
jobs=4
filter=
while [[ $# -gt 0 ]]; do
  case $1 in
    --baseline) baseline=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) filter=$1; shift ;;
  esac
done
[[ -z "$baseline" || -e "$baseline" ]] || { echo "no baseline $baseline" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is needed for --instructions" >&2; exit 1; }

# The CPU-bound lines: program, benchmark, threads counted, the program's own
# arguments. Left out: the RPC runtime's and the transfer's throughput
# (sockets), the sound library's (SQLite files), the simulator's idle cost and
# the clock's reads (both measure time itself), and the ratio lines that
# interleave a subject and its baseline where both halves are lines of their
# own (the sample player's are counted with slices of a fixed size; its 64
# voices are not all taken in time under valgrind), and the validation of a
# stored image (its threads split the work differently from run to run: the
# same build counts up to 8 % apart).
lines=(
  "bench_mixer_chain plainArrayLinks main"
  "bench_mixer_chain chainReplacement main"
  "bench_slot_output BM_SlotProcessBlock main"
  "bench_slot_output BM_HandWrittenSlotLoop main"
  "bench_subrate_queue BM_Queue main"
  "bench_subrate_queue BM_PlainArray main"
  "bench_voice_pool BM_Note/4 main"
  "bench_voice_pool BM_Note/92 main"
  "bench_voice_stealing BM_Steal/1 main"
  "bench_voice_stealing BM_Steal/4 main"
  "bench_eg_blocks BM_EGBlocks main"
  "bench_eg_blocks BM_PlainEGLoop main"
  "bench_md5 BM_Md5_Calypter main"
  "bench_md5 BM_Md5_OpenSSL main"
  "bench_sample_player BM_SamplePlayer16VoicesOverPlainPositions main"
  "bench_fast_exp2 BM_FastExp2x4 main"
  "bench_fast_exp2 BM_Exp2fTimesFour main"
  "bench_tlsf BM_TraceTlsf/0 main"
  "bench_tlsf BM_TraceTlsf/10000 main"
  "bench_tlsf BM_TraceMalloc main"
  "bench_sample_codec BM_DecodeStep main"
  "bench_sample_codec BM_PlainRecurrence main"
  "bench_sample_memory BM_PoolPairs main"
  "bench_sample_memory BM_HeapPairs main"
  "bench_arpeggiators BM_Arpeggiators main"
  "bench_arpeggiators BM_Baseline main"
  "bench_aux_tracks BM_AuxTrackBlockSteps main"
  "bench_aux_tracks BM_PlainAuxTrackArithmetic main"
  "bench_channel_values BM_ChannelValuesCopyFrom main"
  "bench_channel_values BM_MemcpyOfRecordSize main"
  "bench_effect_rack BM_RackAndOutputSteps main"
  "bench_effect_rack BM_PlainRackAndOutputArithmetic main"
  "bench_effect_slots BM_BypassSlotOn main"
  "bench_effect_slots BM_CopyAndPeaks main"
  "bench_effect_slots BM_EqBlock main"
  "bench_effect_slots BM_EqArithmeticOnArrays main"
  "bench_effect_slots BM_Bus main"
  "bench_effect_slots BM_BusPlainLoops main"
  "bench_lfo_tick BM_LfoTick main"
  "bench_lfo_tick BM_PlainTriangleLoop main"
  "bench_modulation_processor BM_ModulationProcessorTick main"
  "bench_modulation_processor BM_PlainProcessLoop main"
  "bench_modulation_sums BM_ModulationSumsThroughModulations main"
  "bench_modulation_sums BM_PlainSourceLoop main"
  "bench_modulator_slots BM_CommonModulatorListUpdate main"
  "bench_modulator_slots BM_PlainModulatorBlockLoop main"
  "bench_step_generator BM_StepGeneratorBlocks main"
  "bench_step_generator BM_PlainTimingLoop main"
  "bench_step_sequencer BM_StepSequencerTicks main"
  "bench_step_sequencer BM_PlainStepSequencerLoop main"
  "bench_track_walk BM_TrackAndSendWalk main"
  "bench_track_walk BM_PlainVectorWalk main"
  "bench_track_walk BM_UpdateMixerChannels main"
  "bench_track_walk BM_InlineGainMaths main"
  "bench_voice_components BM_VoiceComponents main"
  "bench_voice_components BM_PlainVoiceFormulas main"
  "bench_wave_sequencer BM_WaveSequencerTicks main"
  "bench_wave_sequencer BM_PlainWaveSequencerLoop main"
  "bench_pcm_osc BM_ServiceVoices main"
  "bench_pcm_osc BM_PlainIncrementLoop main"
  "bench_image_validation Validate/deflated/8/round:1 all --rounds=1 --payload-mib=64 --kinds=deflated/8"
  "bench_image_validation ReadMd5/deflated/8/round:1 all --rounds=1 --payload-mib=64 --kinds=deflated/8"
  "bench_image_validation ReadMd5/stored/8/round:1 all --rounds=1 --payload-mib=64 --kinds=stored/8"
)

source "$here/lib/env.sh"
if [[ -z "${ZARV_BENCH_NO_BUILD:-}" ]]; then
  bash "$here/setup.sh"
  bash "$here/build.sh"
  cmake --build "$ZARV_BUILD_DIR" --target benchmarks
fi

# Two of the cores this process may use, for the "all" lines.
pair=$(python3 -c 'import os; print(",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:2]))')
work=$(mktemp -d)
trap '[[ -n "${ZARV_BENCH_KEEP:-}" ]] || rm -rf "$work"' EXIT

# libraries <build folder>: the folder of the build's shared libraries
# without debug information (made by strip_libraries).
libraries() {
  printf '%s/libs.%s' "$work" "$(printf '%s' "$1" | md5sum | cut -c1-12)"
}
strip_libraries() {
  local into
  into=$(libraries "$1")
  mkdir -p "$into"
  find "$1" -name 'lib*.so*' -type f -not -path '*/CMakeFiles/*' -print0 \
    | while IFS= read -r -d '' lib; do objcopy --strip-debug "$lib" "$into/$(basename "$lib")"; done
}

# count <build folder> <program> <benchmark> <threads> <args...>: prints the
# instructions per iteration, or "error".
count() {
  local build=$1 program=$2 name=$3 threads=$4
  shift 4
  local built
  built=$(find "$build/bench" -maxdepth 2 -type f -name "$program" -perm -u+x | head -1)
  [[ -n "$built" ]] || { echo error; return; }
  local dir
  dir=$(mktemp -d "$work/run.XXXXXX")
  # Valgrind may not read the compiler's debug information: the program runs
  # as a copy without it, and so do the build's libraries (stripped).
  local binary=$dir/$program
  objcopy --strip-debug "$built" "$binary"
  local separate=(--separate-threads=yes) pin=()
  [[ "$threads" == all ]] && separate=() && pin=(taskset -c "$pair")
  local regex
  regex=$(printf '%s' "$name" | sed 's/[][\.*^$+?(){}|]/\\&/g')
  # A benchmark's name may carry its settings after it (/min_time:..., /real_time).
  if ! (cd "$dir" && LD_LIBRARY_PATH="$(libraries "$build")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    "${pin[@]}" valgrind --tool=callgrind --callgrind-out-file="$dir/cg.out" "${separate[@]}" \
    --zero-before='benchmark::State::StartKeepRunning*' --dump-before='benchmark::State::FinishKeepRunning*' \
    "$binary" "$@" "--benchmark_filter=^$regex(/[a-z_]+:.*|/real_time|/manual_time)?\$" --benchmark_repetitions=1 --benchmark_min_time=0.2 \
    --benchmark_out="$dir/result.json" --benchmark_out_format=json >"$dir/log" 2>&1) 2>/dev/null; then
    echo error
    return
  fi
  python3 - "$dir" "$threads" <<'EOF'
import glob, json, re, sys
folder, threads = sys.argv[1], sys.argv[2]
runs = [b for b in json.load(open(folder + "/result.json"))["benchmarks"]
        if b.get("run_type", "iteration") == "iteration" and not b.get("error_occurred")]
# Dumps are numbered in order; per thread when threads are separate (-01 is
# the benchmark's own thread).
pattern = r"cg\.out\.(\d+)-01$" if threads == "main" else r"cg\.out\.(\d+)$"
dumps = sorted((int(m.group(1)), path) for path in glob.glob(folder + "/cg.out.*")
               for m in [re.search(pattern, path)] if m)
# The last loop is that of the last run reported.
if not runs or not dumps:
    print("error")
    sys.exit()
totals = [line.split()[1] for line in open(dumps[-1][1]) if line.startswith("totals:")]
print("%.1f" % (int(totals[0]) / runs[-1]["iterations"]) if totals else "error")
EOF
}

selected=()
for line in "${lines[@]}"; do
  read -r program name _ <<<"$line"
  [[ -z "$filter" || "$program/$name" =~ $filter ]] && selected+=("$line")
done
[[ ${#selected[@]} -gt 0 ]] || { echo "no line matches $filter" >&2; exit 1; }

# Every selected line against the build (and the baseline's build), $jobs at once.
builds=("$ZARV_BUILD_DIR")
[[ -d "$baseline" ]] && builds+=("$baseline")
for b in "${builds[@]}"; do strip_libraries "$b"; done
export -f count libraries
export work pair
# Slices of a fixed size where a subject and its baseline alternate (BenchGoal.h).
export ZARV_BENCH_SLICE_RUNS=20
# A fixed count of iterations where a benchmark asks for it (iterations not all alike).
export ZARV_BENCH_ITERATIONS=300
i=0
for line in "${selected[@]}"; do
  for b in "${!builds[@]}"; do
    printf '%s\0' "$i.$b" "${builds[$b]}" "$line"
  done
  i=$((i + 1))
done | xargs -0 -n 3 -P "$jobs" bash -c 'count "$2" $3 >"$work/result.$1"' _

table() {
  printf '%-58s %16s\n' "benchmark" "instructions"
  local n=0
  for line in "${selected[@]}"; do
    read -r program name _ <<<"$line"
    printf '%-58s %16s\n' "$program/$name" "$(cat "$work/result.$n.$1")"
    n=$((n + 1))
  done
}

echo
echo "Instructions per iteration (callgrind; $(git -C "$ZARV_ROOT" describe --always --dirty 2>/dev/null || echo '?')):"
if [[ -z "$baseline" ]]; then
  table 0
  exit 0
fi
if [[ -d "$baseline" ]]; then
  table 1 >"$work/old"
else
  cp "$baseline" "$work/old"
fi
table 0 >"$work/new"
# A saved table: the benchmark and its count, or (a comparison) old, new, change.
awk '
  FNR == 1 { file++ }
  $1 == "benchmark" || NF < 2 { next }
  file == 1 { old[$1] = NF >= 4 ? $3 : $2; next }
  { names[++n] = $1; new[$1] = $2 }
  END {
    printf "%-58s %16s %16s %9s\n", "benchmark", "old", "new", "change"
    for (i = 1; i <= n; i++) {
      name = names[i]; o = old[name]; c = new[name]
      change = (o + 0 > 0 && c + 0 > 0) ? sprintf("%+.1f %%", (c - o) * 100 / o) : "-"
      printf "%-58s %16s %16s %9s\n", name, (name in old) ? o : "-", c, change
    }
  }
' "$work/old" "$work/new"
