#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Two hostile documents sent to the headless agent, each to a fresh agent: a 600 KB PDF whose
# page tree names one page 100,000 times, and a PDF with a 1 KB image filtered
# [/FlateDecode /FlateDecode] that inflates to 1 GiB. For each: the time from the reply to the
# failure notice (or to CUPS listing a job), the agent's peak RSS (VmHWM), the largest peak of
# the agent and the processes it waited for (GNU time's %M, so a print worker's peak shows
# there), and then the time a good job sent right after takes to reach CUPS.
# Starts its own private cupsd. Usage: bench/print_bombs.sh (PRINT_AGENT_BUILD: build folder,
# default build/, a Release build with benchmarks).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
tmp=$PRINT_AGENT_TEST_TMP

/usr/bin/python3 - "$tmp" <<'PY'
import sys, zlib
tmp = sys.argv[1]

def pdf(objects):
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{n} 0 obj\n".encode() + body + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    for off in offsets:
        out += f"{off:010d} 00000 n \n".encode()
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return bytes(out)

# One page object named 100,000 times by the page tree.
kids = b" ".join([b"3 0 R"] * 100000)
content = b"0 0 0 rg 10 10 100 100 re f"
open(f"{tmp}/pagetree.pdf", "wb").write(pdf([
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Count 100000 /Kids [" + kids + b"] >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
    f"<< /Length {len(content)} >>\nstream\n".encode() + content + b"\nendstream",
]))

# A 16384 x 65536 grey image (1 GiB of zeros), deflated twice.
inner = zlib.compressobj(9)
chunk = bytes(16 << 20)
once = bytearray()
for _ in range(64):
    once += inner.compress(chunk)
once += inner.flush()
twice = zlib.compress(bytes(once), 9)
draw = b"q 612 0 0 792 0 0 cm /Im0 Do Q"
open(f"{tmp}/flate.pdf", "wb").write(pdf([
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
    b" /Resources << /XObject << /Im0 5 0 R >> >> >>",
    f"<< /Length {len(draw)} >>\nstream\n".encode() + draw + b"\nendstream",
    f"<< /Type /XObject /Subtype /Image /Width 16384 /Height 65536 /ColorSpace /DeviceGray"
    f" /BitsPerComponent 8 /Filter [/FlateDecode /FlateDecode] /Length {len(twice)} >>\nstream\n".encode()
    + twice + b"\nendstream",
]))
open(f"{tmp}/good.pdf", "wb").write(pdf([
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
    f"<< /Length {len(content)} >>\nstream\n".encode() + content + b"\nendstream",
]))
PY

for bomb in pagetree flate; do
  port=$((20000 + RANDOM % 20000))
  printf '{"ServerPort": %d, "Printers": {"bench": {"Name": "Label", "PaperSize": [80.0, 200.0]}}}' \
    "$port" >"$tmp/settings.json"
  : >"$tmp/agent.out"
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent /usr/bin/time -o "$tmp/time.txt" \
    -f "agent and its workers: peak RSS %M kB, CPU %U s user %S s system" \
    "$build/print-agent" --headless --settings "$tmp/settings.json" >"$tmp/agent.out" &
  timer=$!
  for _ in $(seq 200); do grep -q "running on port" "$tmp/agent.out" && break; sleep 0.05; done
  agent=$(pgrep -P "$timer" -f print-agent | head -1)
  echo "== $bomb.pdf: $(stat -c %s "$tmp/$bomb.pdf") bytes"
  "$build/bench/ws_load" big --port "$port" --type bench --file "$tmp/$bomb.pdf" \
    --url "$bomb-$$.pdf" --agent-output "$tmp/agent.out" --pid "$agent" --frame-size 0 | grep -v "^big:"
  "$build/bench/ws_load" big --port "$port" --type bench --file "$tmp/good.pdf" \
    --url "good-after-$bomb-$$.pdf" --agent-output "$tmp/agent.out" --frame-size 0 | grep -v "^big:" |
    sed 's/^/good job right after: /'
  kill "$agent"
  wait "$timer" || true
  cat "$tmp/time.txt"
done
