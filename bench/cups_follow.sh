#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What following jobs at CUPS costs. For each count of HELD jobs: that many raw jobs through
# /jobs wait in a stopped queue, then cupsd's and the agent's CPU over 10 s. Then LABELS small
# raw labels through /jobs to a capture queue (8 connections): labels per second to the last
# "completed" and the agent's CPU per label (itself, and with its print workers), beside `lp`
# one at a time and 8 `lp` at once on the same cupsd. Starts its own private cupsd; needs a
# Release build in build/ (or in PRINT_AGENT_BUILD).
# Usage: bench/cups_follow.sh [LABELS [HELD...]]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
labels=${1:-1000}
held=("${@:2}")
[ ${#held[@]} -gt 0 ] || held=(64 1000)
client_py="$PRINT_AGENT_ROOT/bench/jobs_client.py"
cupsd=$(pgrep -f "cupsd -f -c $PRINT_AGENT_TEST_TMP/" | head -1)
hz=$(getconf CLK_TCK)
own() { awk '{print $14 + $15}' "/proc/$1/stat"; }       # the process's CPU, in ticks
waited() { awk '{print $16 + $17}' "/proc/$1/stat"; }    # its ended children's
percent() { awk -v t="$1" -v s="$2" -v hz="$hz" 'BEGIN { printf "%.2f", 100 * t / hz / s }'; }
idle_queue() { # waits until the queue has no unfinished job
  for _ in $(seq 6000); do [ -z "$(lpstat -o "$1" 2>/dev/null)" ] && return; sleep 0.05; done
}

lpadmin -p Held -E -v file:///dev/null 2>/dev/null
lpadmin -p Capture -E -v file:///dev/null 2>/dev/null
settings='{"ServerPort": PORT, "Printers": {"held": {"Name": "Held", "Raw": true}, "capture": {"Name": "Capture", "Raw": true}}}'

for n in "${held[@]}"; do
  cupsdisable Held
  start_bench_agent "$settings"
  /usr/bin/python3 "$client_py" hold "$port" held "$n" >"$PRINT_AGENT_TEST_TMP/hold.out" &
  client=$!
  for _ in $(seq 6000); do grep -q held "$PRINT_AGENT_TEST_TMP/hold.out" && break; sleep 0.1; done
  sleep 20  # cupsd writes its job files and the agent catches up on the submissions first
  c0=$(own "$cupsd"); a0=$(own "$agent")
  sleep 10
  c1=$(own "$cupsd"); a1=$(own "$agent")
  echo "held $n jobs for 10 s: cupsd $(percent $((c1 - c0)) 10) % of a core, agent $(percent $((a1 - a0)) 10) %"
  kill "$client" "$agent"
  wait "$client" "$agent" 2>/dev/null || true
  cancel -a Held
  cupsenable Held
done

printf '^XA^FO50,50^ADN,36,20^FDPrint Agent^FS^XZ\r\n' >"$PRINT_AGENT_TEST_TMP/label.zpl"
start_bench_agent "$settings"
a0=$(own "$agent"); w0=$(waited "$agent")
/usr/bin/python3 "$client_py" labels "$port" capture "$labels" 8
a1=$(own "$agent"); w1=$(waited "$agent")
awk -v a=$((a1 - a0)) -v w=$((w1 - w0)) -v n="$labels" -v hz="$hz" 'BEGIN {
  printf "agent CPU per label: %.2f ms itself, %.2f ms with its print workers\n",
         1000 * a / hz / n, 1000 * (a + w) / hz / n }'
kill "$agent"
wait "$agent" 2>/dev/null || true

start=$(date +%s%N)
for _ in $(seq "$labels"); do lp -d Capture -o raw "$PRINT_AGENT_TEST_TMP/label.zpl" >/dev/null; done
idle_queue Capture
echo "lp one at a time: $(awk -v n="$labels" -v ns=$(($(date +%s%N) - start)) 'BEGIN { printf "%.1f", n / (ns / 1e9) }') labels/s to the last completed"
start=$(date +%s%N)
seq "$labels" | xargs -P 8 -I{} lp -d Capture -o raw "$PRINT_AGENT_TEST_TMP/label.zpl" >/dev/null
idle_queue Capture
echo "8 lp at once: $(awk -v n="$labels" -v ns=$(($(date +%s%N) - start)) 'BEGIN { printf "%.1f", n / (ns / 1e9) }') labels/s to the last completed"
