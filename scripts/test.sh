#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the agent and its tests into build/ and runs them against private services (a cupsd
# with file-backed queues, a D-Bus session bus) that this script starts and stops.
#
#   ./scripts/test.sh        the everyday set: Release build, unit and end-to-end tests,
#                            desktop screenshots, the browser test
#   ./scripts/test.sh --all  and then sanitizer builds, fuzzing, the soak test and the package
set -euo pipefail
PRINT_AGENT_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$PRINT_AGENT_ROOT/scripts/lib/deps.sh"
source "$PRINT_AGENT_ROOT/scripts/lib/services.sh"

sets=(everyday)
case "${1:-}" in
  "") ;;
  --all) sets+=(all) ;;
  *)
    echo "usage: $0 [--all]" >&2
    exit 2
    ;;
esac

started=$SECONDS
elapsed() { echo "($(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s)"; }

install_deps test
echo "== build $(elapsed)"
configure_and_build "$PRINT_AGENT_ROOT/build" -DCMAKE_BUILD_TYPE=Release

echo "== format check $(elapsed)"
"$PRINT_AGENT_ROOT/scripts/format.sh" --check

start_test_services
trap stop_test_services EXIT

echo "== unit and end-to-end tests $(elapsed)"
ctest --test-dir "$PRINT_AGENT_ROOT/build" --output-on-failure -j 2

echo "== desktop screenshots under Xvfb $(elapsed)"
PRINT_AGENT_BUILD_DIR="$PRINT_AGENT_ROOT/build" \
  "$PRINT_AGENT_ROOT/scripts/screenshots.sh" "$PRINT_AGENT_TEST_TMP/screenshots"

# Further steps of each set, in name order. Each is sourced with the services running and
# returns non-zero on failure.
for set in "${sets[@]}"; do
  for step in "$PRINT_AGENT_ROOT"/scripts/lib/test-steps/"$set"/*.sh; do
    [ -f "$step" ] || continue
    echo "== $(basename "$step" .sh) $(elapsed)"
    # shellcheck disable=SC1090
    source "$step" || { echo "test step $(basename "$step") failed" >&2; exit 1; }
  done
done
echo "== all tests passed $(elapsed)"
