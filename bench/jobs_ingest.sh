#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A big document through the job endpoint, as bytes and as Base64, and through /printer as
# Base64: time to "accepted", to CUPS having the job and to "completed", how long after CUPS
# finished the job the page heard of it, and the agent's peak RSS. Starts its own private
# cupsd; needs a Release build with benchmarks in build/ (or in PRINT_AGENT_BUILD).
# Usage: bench/jobs_ingest.sh [MB]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
size_mb=${1:-50}
/usr/bin/python3 "$PRINT_AGENT_ROOT/bench/make_pdf.py" "$PRINT_AGENT_TEST_TMP/big.pdf" "$size_mb"

run_agent() {
  start_bench_agent '{"ServerPort": PORT, "Printers": {"bench": {"Name": "Label"}}}'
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
