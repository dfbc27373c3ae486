#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What one client can cost the others, on the real headless agent with a private cupsd:
#  1. the time until a new client is served while 1,100 connections sit silent;
#  2. the agent's peak resident memory while 40 clients send a 40 MB job each at once (a PDF
#     printed on the cupsd's Label queue).
# Needs a Release build with the benchmarks; PRINT_AGENT_BUILD names it (default build/).
# Usage: bench/flood.sh [clients] [MB of Base64 per job]
set -euo pipefail
clients=${1:-40}
size_mb=${2:-40}
source "$(dirname "$0")/lib.sh"

# A vector PDF whose Base64 text is about size_mb MB: pages of stroked paths, uncompressed.
/usr/bin/python3 "$PRINT_AGENT_ROOT/bench/make_pdf.py" "$PRINT_AGENT_TEST_TMP/flood.pdf" \
  "$(awk "BEGIN {print $size_mb * 3 / 4}")" 20

start_bench_agent '{"ServerPort": PORT, "Printers": {"bench": {"Name": "Label"}}}'
echo "PDF: $(stat -c %s "$PRINT_AGENT_TEST_TMP/flood.pdf") bytes"

"$build/bench/ws_flood" silent --port "$port" --silent 1100 --type none
"$build/bench/ws_flood" jobs --port "$port" --clients "$clients" --type bench \
  --file "$PRINT_AGENT_TEST_TMP/flood.pdf" --pid "$agent"
kill "$agent"
wait "$agent" || true
echo "print failures reported: $(grep -c "Printing failed" "$PRINT_AGENT_TEST_TMP/agent.out" || true)"
