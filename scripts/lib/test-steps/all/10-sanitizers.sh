# SPDX-License-Identifier: Apache-2.0
# Sourced by test.sh with the services running: the whole suite built with ASan+UBSan
# (build-asan/) and with TSan (build-tsan/), each tested against the same services.
# Lean builds: Debug at -O1 with line tables only (-g1: what the sanitizers' reports need, and
# a quarter less compile time than full debug information), no benchmarks. Returns non-zero on
# failure.

_sanitizer_suite() {
  local kind=$1 dir=$2
  shift 2
  echo "-- $kind: build $dir"
  configure_and_build "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DPRINT_AGENT_BUILD_BENCH=OFF -DPRINT_AGENT_SANITIZE="$kind" || return 1
  echo "-- $kind: tests"
  ctest --test-dir "$dir" --output-on-failure -j 2 "$@" || return 1
}

_sanitizer_step() {
  local supp="$PRINT_AGENT_ROOT/scripts/lib/sanitizers"
  # Any report fails the test that printed it.
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1" \
    LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    _sanitizer_suite address "$PRINT_AGENT_ROOT/build-asan" || return 1
  # The crash reporter's tests crash forked children on purpose (SIGSEGV, a stack overflow on a
  # second thread) and expect that signal as their end; TSan takes signals over (deferred
  # delivery) and refuses threads started after a multi-threaded fork, so they are left out here.
  TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1" \
    GTEST_FILTER="-SentryCrashReporterTest.CrashOfPreviousRunIsSentAtNextStartThenDeleted:SentryCrashReporterTest.FatalSignalOnAnyThreadLeavesOneWholeReport" \
    _sanitizer_suite thread "$PRINT_AGENT_ROOT/build-tsan" || return 1
}

_sanitizer_step || return 1
