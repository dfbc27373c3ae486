#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The headless agent left alone: context switches of each of its threads over a time with no
# connection and no job (0 means no timer or polling woke it), and its memory (RSS, and the
# proportional share with shared-library pages counted apart). Starts its own private cupsd
# and D-Bus; needs a build in build/ (or PRINT_AGENT_BUILD).
# Usage: bench/idle.sh [SECONDS]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
seconds=${1:-60}
BENCH_DBUS=${PRINT_AGENT_TEST_BUS_ADDRESS:-} start_bench_agent \
  '{"ServerPort": PORT, "Printers": {"bench": {"Name": "Label"}}}'
sleep 2  # start-up settles

switches() {
  for task in /proc/"$agent"/task/*; do
    printf '%s %s %s\n' "$(basename "$task")" "$(tr -d '\n' <"$task/comm")" \
      "$(awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {s += $2} END {print s}' "$task/status")"
  done | sort
}
before=$(switches)
sleep "$seconds"
after=$(switches)
echo "context switches per thread over $seconds s with no connection and no job:"
join <(echo "$before") <(echo "$after") | awk '{printf "  %-8s %-16s %d\n", $1, $2, $5 - $3}'
grep -E '^(VmRSS|RssAnon|RssFile)' /proc/"$agent"/status | sed 's/^/  /'
awk '/^(Rss|Pss|Pss_Anon|Pss_File|Shared_Clean|Private_Clean|Private_Dirty):/ {printf "  smaps_rollup %s %s kB\n", $1, $2}' \
  /proc/"$agent"/smaps_rollup
