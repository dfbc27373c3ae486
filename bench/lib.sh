# SPDX-License-Identifier: Apache-2.0
# Set-up shared by the bench scripts, sourced first: PRINT_AGENT_ROOT, `build` (a Release build
# with benchmarks: PRINT_AGENT_BUILD, default build/), and the private cupsd and D-Bus of the
# tests, stopped on exit. Also start_bench_agent.

export PRINT_AGENT_ROOT
PRINT_AGENT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PRINT_AGENT_BUILD:-$PRINT_AGENT_ROOT/build}
source "$PRINT_AGENT_ROOT/scripts/lib/services.sh"
start_test_services >/dev/null
trap stop_test_services EXIT

# Starts the headless agent on a random port with SETTINGS_JSON (the text of a settings file in
# which PORT stands for that port), once it serves; sets `port` and `agent` (its pid). Its
# output goes to $PRINT_AGENT_TEST_TMP/agent.out.
start_bench_agent() {
  port=$((20000 + RANDOM % 20000))
  printf '%s' "${1//PORT/$port}" >"$PRINT_AGENT_TEST_TMP/settings.json"
  DBUS_SESSION_BUS_ADDRESS=${BENCH_DBUS:-unix:path=/nonexistent} "$build/print-agent" --headless \
    --settings "$PRINT_AGENT_TEST_TMP/settings.json" >"$PRINT_AGENT_TEST_TMP/agent.out" 2>&1 &
  agent=$!
  trap 'kill "$agent" 2>/dev/null || true; stop_test_services' EXIT
  for _ in $(seq 200); do grep -q "running on port" "$PRINT_AGENT_TEST_TMP/agent.out" && break; sleep 0.05; done
}
