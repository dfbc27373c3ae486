#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Memory while large messages arrive: CONNECTIONS (16) clients each send all but the last byte
# of a 95 MiB message to /printer and never finish it. Prints the agent's peak resident memory
# against its arrival budget (256 MiB by default) and how much each client got in.
# Usage: bench/arrival_memory.sh [CONNECTIONS]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
connections=${1:-16}
size=$((95 * 1024 * 1024))
start_bench_agent '{"ServerPort": PORT, "Printers": {}}'
/usr/bin/python3 "$PRINT_AGENT_ROOT/bench/arrival_memory.py" "$port" "$connections" "$size" \
  >"$PRINT_AGENT_TEST_TMP/arrival.out" &
client=$!
for _ in $(seq 600); do
  [ "$(grep -c '^sent' "$PRINT_AGENT_TEST_TMP/arrival.out")" -ge "$connections" ] && break
  sleep 0.1
done
sleep 2
peak=$(awk '/VmHWM/ {print $2}' "/proc/$agent/status")
total=$(awk '{s += $3} END {print s}' "$PRINT_AGENT_TEST_TMP/arrival.out")
echo "$connections connections, each all but 1 byte of a 95 MiB message: clients got $((total / 1048576)) MiB in"
echo "agent peak RSS $((peak / 1024)) MiB (arrival budget 256 MiB; target: budget + 50 MB)"
kill "$client" "$agent"
