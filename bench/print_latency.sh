#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Time from the agent's "Success" reply to CUPS listing the job, for a ~10 MB vector PDF, and
# the agent's peak RSS. Starts its own private cupsd; needs a Release build with benchmarks in
# build/ (or in PRINT_AGENT_BUILD). COMPRESS=1: the PDF's streams Flate-compressed.
# Usage: bench/print_latency.sh [MB]
set -euo pipefail
export PRINT_AGENT_ROOT=$(cd "$(dirname "$0")/.." && pwd)
build=${PRINT_AGENT_BUILD:-$PRINT_AGENT_ROOT/build}
source "$PRINT_AGENT_ROOT/scripts/lib/services.sh"
start_test_services >/dev/null
trap stop_test_services EXIT
size_mb=${1:-10}

# A vector PDF of about size_mb MB: pages of many stroked paths, streams left uncompressed.
/usr/bin/python3 "$PRINT_AGENT_ROOT/bench/make_pdf.py" "$PRINT_AGENT_TEST_TMP/big.pdf" "$size_mb"

if [ "${COMPRESS:-0}" = 1 ]; then qpdf --compress-streams=y --recompress-flate "$PRINT_AGENT_TEST_TMP/big.pdf" "$PRINT_AGENT_TEST_TMP/c.pdf" && mv "$PRINT_AGENT_TEST_TMP/c.pdf" "$PRINT_AGENT_TEST_TMP/big.pdf"; fi
port=$((20000 + RANDOM % 20000))
printf '{"ServerPort": %d, "Printers": {"bench": {"Name": "Label", "PaperSize": [80.0, 200.0], "Margins": [5.0, 5.0, 5.0, 5.0]}}}' \
  "$port" >"$PRINT_AGENT_TEST_TMP/settings.json"
DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$build/print-agent" --headless \
  --settings "$PRINT_AGENT_TEST_TMP/settings.json" >"$PRINT_AGENT_TEST_TMP/agent.out" &
agent=$!
trap 'kill "$agent" 2>/dev/null; stop_test_services' EXIT
for _ in $(seq 100); do grep -q "running on port" "$PRINT_AGENT_TEST_TMP/agent.out" && break; sleep 0.05; done
echo "PDF: $(stat -c %s "$PRINT_AGENT_TEST_TMP/big.pdf") bytes"
"$build/bench/ws_load" big --port "$port" --type bench --file "$PRINT_AGENT_TEST_TMP/big.pdf" \
  --url "latency-$$.pdf" --pid "$agent"
kill "$agent"
wait "$agent" || true
grep -i "failed" "$PRINT_AGENT_TEST_TMP/agent.out" || true
