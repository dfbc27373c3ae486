# SPDX-License-Identifier: Apache-2.0
# Sourced by test.sh: builds the fuzz targets (clang, build-fuzz/) and runs each for a short,
# bounded time; a crash, leak or hang fails the step. Longer runs: see CONTRIBUTING.md.
"$PRINT_AGENT_ROOT/fuzz/run.sh" "${PRINT_AGENT_FUZZ_SECONDS:-20}" || return 1
