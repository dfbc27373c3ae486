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
/usr/bin/python3 - "$PRINT_AGENT_TEST_TMP/big.pdf" "$size_mb" <<'PY'
import random, sys
path, mb = sys.argv[1], float(sys.argv[2])
random.seed(1)
pages = 50
per_page = int(mb * 1e6 / pages)
objs = []
kids = " ".join(f"{3 + 2 * i} 0 R" for i in range(pages))
objs.append("<< /Type /Catalog /Pages 2 0 R >>")
objs.append(f"<< /Type /Pages /Kids [{kids}] /Count {pages} >>")
for i in range(pages):
    ops = []
    size = 0
    while size < per_page:
        op = f"{random.uniform(0, 595):.2f} {random.uniform(0, 842):.2f} m {random.uniform(0, 595):.2f} {random.uniform(0, 842):.2f} l S\n"
        ops.append(op)
        size += len(op)
    content = "".join(ops)
    objs.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents {4 + 2 * i} 0 R >>")
    objs.append(f"<< /Length {len(content)} >>\nstream\n{content}endstream")
out = bytearray(b"%PDF-1.4\n")
offsets = []
for n, body in enumerate(objs, 1):
    offsets.append(len(out))
    out += f"{n} 0 obj\n{body}\nendobj\n".encode()
xref = len(out)
out += f"xref\n0 {len(objs) + 1}\n0000000000 65535 f \n".encode()
for off in offsets:
    out += f"{off:010d} 00000 n \n".encode()
out += f"trailer\n<< /Size {len(objs) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
open(path, "wb").write(out)
PY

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
