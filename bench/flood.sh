#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What one client can cost the others, on the real headless agent with a private cupsd:
#  1. the time until a new client is served while 1,100 connections sit silent;
#  2. the agent's peak resident memory while 40 clients send a 40 MB job each at once (a PDF
#     printed on the cupsd's Label queue).
# Needs a Release build with the benchmarks; PRINT_AGENT_BUILD names it (default build/).
# Usage: bench/flood.sh [clients] [MB of Base64 per job]
set -euo pipefail
export PRINT_AGENT_ROOT=$(cd "$(dirname "$0")/.." && pwd)
build=${PRINT_AGENT_BUILD:-$PRINT_AGENT_ROOT/build}
clients=${1:-40}
size_mb=${2:-40}
source "$PRINT_AGENT_ROOT/scripts/lib/services.sh"
start_test_services >/dev/null
trap stop_test_services EXIT

# A vector PDF whose Base64 text is about size_mb MB: pages of stroked paths, uncompressed.
/usr/bin/python3 - "$PRINT_AGENT_TEST_TMP/flood.pdf" "$size_mb" <<'PY'
import random, sys
path, mb = sys.argv[1], float(sys.argv[2]) * 3 / 4
random.seed(1)
pages = 20
per_page = int(mb * 1e6 / pages)
objs = ["<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(f"{3 + 2 * i} 0 R" for i in range(pages)), pages)]
for i in range(pages):
    ops, size = [], 0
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

port=$((20000 + RANDOM % 20000))
printf '{"ServerPort": %d, "Printers": {"bench": {"Name": "Label"}}}' "$port" \
  >"$PRINT_AGENT_TEST_TMP/settings.json"
DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$build/print-agent" --headless \
  --settings "$PRINT_AGENT_TEST_TMP/settings.json" >"$PRINT_AGENT_TEST_TMP/agent.out" 2>&1 &
agent=$!
trap 'kill "$agent" 2>/dev/null || true; stop_test_services' EXIT
for _ in $(seq 100); do grep -q "running on port" "$PRINT_AGENT_TEST_TMP/agent.out" && break; sleep 0.05; done
echo "PDF: $(stat -c %s "$PRINT_AGENT_TEST_TMP/flood.pdf") bytes"

"$build/bench/ws_flood" silent --port "$port" --silent 1100 --type none
"$build/bench/ws_flood" jobs --port "$port" --clients "$clients" --type bench \
  --file "$PRINT_AGENT_TEST_TMP/flood.pdf" --pid "$agent"
kill "$agent"
wait "$agent" || true
echo "print failures reported: $(grep -c "Printing failed" "$PRINT_AGENT_TEST_TMP/agent.out" || true)"
