#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Start-up of the headless agent with QUEUES CUPS queues configured (a settings file with as
# many types, one a queue): the time from its exec to the first TCP connect that succeeds, and
# to CUPS listing the first job (a one-page PDF sent to /printer at once), warm cache, ROUNDS
# times; `lp` of the same file to CUPS listing it is the floor. Starts its own private cupsd;
# needs a Release build in build/ (or in PRINT_AGENT_BUILD).
# Usage: bench/startup.sh [QUEUES] [ROUNDS]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
queues=${1:-50}
rounds=${2:-5}
ppd="$PRINT_AGENT_TEST_TMP/cups/ppd/label.ppd"
printers=
for i in $(seq "$queues"); do
  lpadmin -p "Start$i" -E -v "pa-out:/Start$i" -P "$ppd" 2>/dev/null
  printers+="${printers:+, }\"type$i\": {\"Name\": \"Start$i\"}"
done
/usr/bin/python3 "$PRINT_AGENT_ROOT/bench/make_pdf.py" "$PRINT_AGENT_TEST_TMP/small.pdf" 0.001 1
echo "$queues queues at CUPS, $queues types in the settings"
for round in $(seq 0 "$rounds"); do
  port=$((20000 + RANDOM % 20000))
  printf '{"ServerPort": %d, "Printers": {%s}}' "$port" "$printers" >"$PRINT_AGENT_TEST_TMP/settings.json"
  result=$(DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent /usr/bin/python3 \
    "$PRINT_AGENT_ROOT/bench/startup_client.py" "$port" type1 "$PRINT_AGENT_TEST_TMP/small.pdf" \
    "startup-$round-$$.pdf" "$build/print-agent" --headless \
    --settings "$PRINT_AGENT_TEST_TMP/settings.json")
  floor=$(/usr/bin/python3 "$PRINT_AGENT_ROOT/bench/startup_client.py" lp \
    "$PRINT_AGENT_TEST_TMP/small.pdf" "lp-$round-$$.pdf" Start1)
  # Round 0 warms the caches and is not shown.
  [ "$round" = 0 ] || echo "round $round: $result; $floor"
done
