#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the fuzz targets with clang into build-fuzz/ and runs each for a bounded time.
#   fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]     (default 20 s, every target)
# PRINT_AGENT_FUZZ_BUILD: the build folder (default build-fuzz/).
# Each target starts from its seed corpus (fuzz/corpus/<target>, read only) plus a working
# corpus under $PRINT_AGENT_FUZZ_WORK (default build-fuzz/work/<target>) that grows across runs.
# A crash, leak or time-out leaves its input in build-fuzz/artifacts/ and fails the run.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
shift || true
build=${PRINT_AGENT_FUZZ_BUILD:-$root/build-fuzz}
work=${PRINT_AGENT_FUZZ_WORK:-$build/work}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(http_upgrade websocket_frames frame_sequence decode_job jobs_request settings_file strict_base64 pdf_layout print_worker image_document)

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" -DPRINT_AGENT_FUZZ=ON \
    -DPRINT_AGENT_BUILD_TESTS=OFF -DPRINT_AGENT_BUILD_BENCH=OFF || exit 1
fi
cmake --build "$build" -j "$(nproc)" || exit 1

# The print worker's document path runs with the worker's limits: a slower or larger input is
# one the worker itself would survive (PrintWorkerLimits: 120 s of processor time, 4 GiB).
timeout_for() {
  case $1 in
    print_worker) echo 120 ;;
    *) echo 25 ;;
  esac
}

dictionary() {
  case $1 in
    http_upgrade | websocket_frames) echo "-dict=$root/fuzz/dict/http.dict" ;;
    decode_job | jobs_request | settings_file) echo "-dict=$root/fuzz/dict/json.dict" ;;
    frame_sequence) echo "-dict=$root/fuzz/dict/utf8.dict" ;;
  esac
}

export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/artifacts"
failed=0
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  log=$build/artifacts/$target.log
  # shellcheck disable=SC2046
  "$build/fuzz/fuzz_$target" $(dictionary "$target") -max_total_time="$seconds" -timeout="$(timeout_for "$target")" \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$work/$target" "$root/fuzz/corpus/$target" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  printf '%-18s %s runs in %s s, exit %s\n' "$target" "${runs:-?}" "$seconds" "$status"
  if [ "$status" -ne 0 ]; then
    failed=1
    grep -E -A30 '^==[0-9]+==ERROR|runtime error|deadly signal|fuzz server:' "$log" | head -60
  fi
done
exit $failed
