#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and the sanitizers, makes their
# seeds, and runs every target for SECONDS, PARALLEL targets at a time (each on one
# core). Findings are kept in BUILD/fuzz-findings; the run fails when any target found one.
# usage: run-fuzz.sh BUILD SECONDS JOBS [PARALLEL] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-60}
jobs=${3:-2}
parallel=${4:-$jobs}
shift $(( $# < 4 ? $# : 4 ))

cc=${FUZZ_CC:-clang-16}
cxx=${FUZZ_CXX:-clang++-16}
cmake -S . -B "$build" -DSB_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j "$jobs" --target fuzzers

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
bash scripts/make-fuzz-seeds.sh "$seeds"
mkdir -p "$build/fuzz-findings" "$build/fuzz-logs"

# Audio files and web requests are larger than the default input size.
max_len() {
  case "$1" in
    audio_fuzz) echo 65536 ;;
    zip_fuzz|web_fuzz) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

run_one() {
  local t=$1
  local corpus="$build/fuzz-corpus/$t"
  mkdir -p "$corpus" "$seeds/$t"
  # Leaks in the libraries' one-time set-up are not findings; the targets check the rest.
  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  nice -n 10 "$build/fuzz/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len="$(max_len "$t")" -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-findings/$t-" "$corpus" "$seeds/$t" >"$build/fuzz-logs/$t.log" 2>&1
}

status=0
pids=()
names=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  names+=("$t")
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
done
for i in "${!pids[@]}"; do
  t=${names[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FINDING; status=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz-logs/$t.log" | grep -o '[0-9]*$' || echo 0)
  speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$build/fuzz-logs/$t.log" | grep -o '[0-9]*$' || echo 0)
  printf '%-12s %-8s runs %-10s exec/s %s\n' "$t" "$result" "$runs" "$speed"
  if [ "$result" != ok ]; then tail -40 "$build/fuzz-logs/$t.log"; fi
done
exit $status
