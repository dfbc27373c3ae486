#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Time from the agent's "Success" reply to CUPS listing the job, for a ~10 MB vector PDF, and
# the agent's peak RSS. Starts its own private cupsd; needs a Release build with benchmarks in
# build/ (or in PRINT_AGENT_BUILD). COMPRESS=1: the PDF's streams Flate-compressed.
# Usage: bench/print_latency.sh [MB]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
size_mb=${1:-10}

# A vector PDF of about size_mb MB: pages of many stroked paths, streams left uncompressed.
/usr/bin/python3 "$PRINT_AGENT_ROOT/bench/make_pdf.py" "$PRINT_AGENT_TEST_TMP/big.pdf" "$size_mb"

if [ "${COMPRESS:-0}" = 1 ]; then qpdf --compress-streams=y --recompress-flate "$PRINT_AGENT_TEST_TMP/big.pdf" "$PRINT_AGENT_TEST_TMP/c.pdf" && mv "$PRINT_AGENT_TEST_TMP/c.pdf" "$PRINT_AGENT_TEST_TMP/big.pdf"; fi
start_bench_agent '{"ServerPort": PORT, "Printers": {"bench": {"Name": "Label", "PaperSize": [80.0, 200.0], "Margins": [5.0, 5.0, 5.0, 5.0]}}}'
echo "PDF: $(stat -c %s "$PRINT_AGENT_TEST_TMP/big.pdf") bytes"
"$build/bench/ws_load" big --port "$port" --type bench --file "$PRINT_AGENT_TEST_TMP/big.pdf" \
  --url "latency-$$.pdf" --pid "$agent"
kill "$agent"
wait "$agent" || true
grep -i "failed" "$PRINT_AGENT_TEST_TMP/agent.out" || true

# The same file with lp, for comparison: lp returns once CUPS has the whole job.
for run in 1 2 3; do
  start=$(date +%s%N)
  lp -d Label -t "lp-$run-$$" -o media=Custom.80x200mm "$PRINT_AGENT_TEST_TMP/big.pdf" >/dev/null
  echo "lp: CUPS has the job $(( ($(date +%s%N) - start) / 1000000 )) ms after lp started"
done
