#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Small jobs on /printer, the print server (build/bench/ws_server) against the floor
# (build/bench/ws_floor: epoll, recv and send only), in interleaved rounds with the same client:
# replies/s and the server's CPU per reply (user and system, from /proc), with N connections
# and with one. With COUNT_WAITS=1 also the readiness waits (epoll_wait, epoll_pwait) per reply
# with one connection, counted by strace. Needs a Release build with benchmarks in build/ (or
# in PRINT_AGENT_BUILD); no CUPS. SERVERS="ws_server /path/to/other/ws_server ws_floor" compares
# other builds in the same rounds. Usage: bench/small_jobs.sh [ROUNDS] [SECONDS] [CONNECTIONS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PRINT_AGENT_BUILD:-$root/build}
rounds=${1:-3}
seconds=${2:-4}
connections=${3:-32}
tmp=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$tmp"' EXIT
ticks=$(getconf CLK_TCK)

# CPU of a process so far, all its threads: "user system" in clock ticks.
cpu_of() { awk '{ print $14, $15 }' "/proc/$1/stat"; }

# One run: starts server $1, loads it with $2 connections; prints "replies user_us sys_us".
run_once() {
  local program=$1
  [[ $program == */* ]] || program=$build/bench/$program
  "$program" --port 0 >"$tmp/out" 2>&1 &
  server=$!
  for _ in $(seq 500); do grep -q '^port ' "$tmp/out" && break; sleep 0.02; done
  local port
  port=$(awk '/^port /{ print $2 }' "$tmp/out")
  read -r u0 s0 < <(cpu_of "$server")
  "$build/bench/ws_load" small --port "$port" --connections "$2" --duration "$seconds" >"$tmp/load" || echo "ws_load failed against $1" >&2
  read -r u1 s1 < <(cpu_of "$server")
  kill "$server"; wait "$server" 2>/dev/null || true; server=
  local replies
  replies=$(awk '/^small:/{ print $6 }' "$tmp/load")
  echo "$replies $(( (u1 - u0) * 1000000 / ticks )) $(( (s1 - s0) * 1000000 / ticks ))"
}

report() {  # name connections replies user_us sys_us
  awk -v n="${1##*/}" -v c="$2" -v r="$3" -v u="$4" -v s="$5" -v t="$seconds" 'BEGIN {
    printf "%-16s %2d conn: %8.0f replies/s  CPU per reply %.2f us (user %.2f, system %.2f)\n",
      n, c, r / t, (u + s) / r, u / r, s / r }'
}

for round in $(seq "$rounds"); do
  echo "round $round"
  for c in "$connections" 1; do
    for name in ${SERVERS:-ws_server ws_floor}; do
      read -r replies user sys < <(run_once "$name" "$c")
      report "$name" "$c" "$replies" "$user" "$sys"
    done
  done
done

if [ "${COUNT_WAITS:-0}" = 1 ]; then
  for name in ws_server ws_floor; do
    strace -f -c -e trace=epoll_wait,epoll_pwait,recvfrom,read,sendmsg,sendto,write,writev,futex \
      -o "$tmp/strace" "$build/bench/$name" --port 0 >"$tmp/out" 2>&1 &
    server=$!
    for _ in $(seq 500); do grep -q '^port ' "$tmp/out" && break; sleep 0.02; done
    port=$(awk '/^port /{ print $2 }' "$tmp/out")
    "$build/bench/ws_load" small --port "$port" --connections 1 --duration 2 >"$tmp/load"
    kill "$(awk '/^port /{ print $4 }' "$tmp/out")"; wait "$server" 2>/dev/null || true; server=
    replies=$(awk '/^small:/{ print $6 }' "$tmp/load")
    echo "$name, 1 connection, system calls per reply (strace):"
    awk -v r="$replies" 'NF >= 5 && $4 ~ /^[0-9]+$/ && $NF != "total" {
      printf "  %-12s %.2f", $NF, $4 / r; if (NF == 6) printf "  (failed %.2f)", $5 / r; print "" }' "$tmp/strace"
  done
fi
