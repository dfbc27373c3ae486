#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The headless agent left alone: context switches of each of its threads over a time with no
# connection and no job (0 means no timer or polling woke it), and its memory (RSS, and the
# proportional share with shared-library pages counted apart). Starts its own private cupsd
# and D-Bus; needs a build in build/ (or PRINT_AGENT_BUILD).
# Usage: bench/idle.sh [SECONDS]
set -euo pipefail
export PRINT_AGENT_ROOT=$(cd "$(dirname "$0")/.." && pwd)
build=${PRINT_AGENT_BUILD:-$PRINT_AGENT_ROOT/build}
source "$PRINT_AGENT_ROOT/scripts/lib/services.sh"
start_test_services >/dev/null
trap stop_test_services EXIT
seconds=${1:-60}
port=$((20000 + RANDOM % 20000))
printf '{"ServerPort": %d, "Printers": {"bench": {"Name": "Label"}}}' "$port" \
  >"$PRINT_AGENT_TEST_TMP/settings.json"
"$build/print-agent" --headless --settings "$PRINT_AGENT_TEST_TMP/settings.json" \
  >"$PRINT_AGENT_TEST_TMP/agent.out" &
agent=$!
trap 'kill "$agent" 2>/dev/null; stop_test_services' EXIT
for _ in $(seq 100); do grep -q "running on port" "$PRINT_AGENT_TEST_TMP/agent.out" && break; sleep 0.05; done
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
