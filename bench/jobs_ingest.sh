#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A big document through the job endpoint, as bytes and as Base64, and through /printer as
# Base64: time to "accepted", to CUPS having the job and to "completed", how long after CUPS
# finished the job the page heard of it, and the agent's peak RSS. Starts its own private
# cupsd; needs a Release build with benchmarks in build/ (or in PRINT_AGENT_BUILD).
# Usage: bench/jobs_ingest.sh [MB]
set -euo pipefail
export PRINT_AGENT_ROOT=$(cd "$(dirname "$0")/.." && pwd)
build=${PRINT_AGENT_BUILD:-$PRINT_AGENT_ROOT/build}
source "$PRINT_AGENT_ROOT/scripts/lib/services.sh"
start_test_services >/dev/null
trap stop_test_services EXIT
size_mb=${1:-50}
/usr/bin/python3 "$PRINT_AGENT_ROOT/bench/make_pdf.py" "$PRINT_AGENT_TEST_TMP/big.pdf" "$size_mb"

run_agent() {
  port=$((20000 + RANDOM % 20000))
  printf '{"ServerPort": %d, "Printers": {"bench": {"Name": "Label"}}}' "$port" \
    >"$PRINT_AGENT_TEST_TMP/settings.json"
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$build/print-agent" --headless \
    --settings "$PRINT_AGENT_TEST_TMP/settings.json" >"$PRINT_AGENT_TEST_TMP/agent.out" &
  agent=$!
  for _ in $(seq 100); do grep -q "running on port" "$PRINT_AGENT_TEST_TMP/agent.out" && break; sleep 0.05; done
}

echo "document: $(stat -c %s "$PRINT_AGENT_TEST_TMP/big.pdf") bytes"
for binary in 1 0; do
  run_agent
  "$build/bench/ws_load" jobs --port "$port" --type bench --file "$PRINT_AGENT_TEST_TMP/big.pdf" \
    --url "jobs-$binary-$$.pdf" --binary "$binary" --pid "$agent"
  kill "$agent"; wait "$agent" || true
done
run_agent
"$build/bench/ws_load" big --port "$port" --type bench --file "$PRINT_AGENT_TEST_TMP/big.pdf" \
  --url "printer-$$.pdf" --frame-size 0 --pid "$agent"
kill "$agent"; wait "$agent" || true
