#!/usr/bin/env bash
# Builds the agent and its tests into build/ and runs every test against private services
# (a cupsd with file-backed queues, a D-Bus session bus) that this script starts and stops.
set -euo pipefail
PRINT_AGENT_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$PRINT_AGENT_ROOT/scripts/lib/deps.sh"
source "$PRINT_AGENT_ROOT/scripts/lib/services.sh"

install_deps test
configure_and_build "$PRINT_AGENT_ROOT/build" -DCMAKE_BUILD_TYPE=Release

echo "== format check"
"$PRINT_AGENT_ROOT/scripts/format.sh" --check

start_test_services
trap stop_test_services EXIT

echo "== unit and end-to-end tests"
ctest --test-dir "$PRINT_AGENT_ROOT/build" --output-on-failure -j 2

echo "== desktop screenshots under Xvfb"
PRINT_AGENT_BUILD_DIR="$PRINT_AGENT_ROOT/build" \
  "$PRINT_AGENT_ROOT/scripts/screenshots.sh" "$PRINT_AGENT_TEST_TMP/screenshots"

# Further steps (sanitizer builds, fuzzing, soak, browser, package), in name order. Each is
# sourced with the services running and returns non-zero on failure.
for step in "$PRINT_AGENT_ROOT"/scripts/lib/test-steps/*.sh; do
  [ -f "$step" ] || continue
  echo "== $(basename "$step" .sh)"
  # shellcheck disable=SC1090
  source "$step" || { echo "test step $(basename "$step") failed" >&2; exit 1; }
done
echo "== all tests passed"
