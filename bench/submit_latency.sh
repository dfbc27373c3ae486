#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Time from a page's "submit" on /jobs to the "queued" event (CUPS lists the job), COUNT jobs
# one after another: a one-page PDF through the print worker, and a raw label. Prints p50 and
# p99 of each. Needs a Release build in build/ (or PRINT_AGENT_BUILD).
# Usage: bench/submit_latency.sh [COUNT]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
count=${1:-200}
gs -q -sDEVICE=pdfwrite -o "$PRINT_AGENT_TEST_TMP/one.pdf" -c "/Helvetica findfont 24 scalefont setfont 72 720 moveto (Receipt) show showpage"
start_bench_agent '{"ServerPort": PORT, "Printers": {"pdf": {"Name": "Office"}, "raw": {"Name": "Label", "Raw": true}}}'
echo -n "PDF: "
/usr/bin/python3 "$PRINT_AGENT_ROOT/bench/jobs_client.py" latency "$port" pdf "$count" "$PRINT_AGENT_TEST_TMP/one.pdf"
echo -n "raw label: "
/usr/bin/python3 "$PRINT_AGENT_ROOT/bench/jobs_client.py" latency "$port" raw "$count"
kill "$agent"
