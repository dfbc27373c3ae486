#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Jobs over MQTT: N small raw jobs published at once through the test mosquitto to the headless
# agent, timed from the first publish to the last "completed" event (CUPS has printed the job to
# the capture queue). Prints jobs/s. Starts its own private cupsd and mosquitto; needs a Release
# build in build/ (or in PRINT_AGENT_BUILD).
# Usage: bench/mqtt_jobs.sh [N]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
count=${1:-200}
[ -n "${PRINT_AGENT_TEST_MQTT_PORT:-}" ] || { echo "mosquitto is not installed" >&2; exit 1; }
mqtt_port=$PRINT_AGENT_TEST_MQTT_PORT
station="bench-$$"
start_bench_agent '{"ServerPort": PORT, "Printers": {"zpl": {"Name": "Label", "Raw": true}},
  "Broker": {"Url": "mqtt://127.0.0.1:'"$mqtt_port"'", "Station": "'"$station"'"}}'
for _ in $(seq 200); do grep -q "Connected to" "$PRINT_AGENT_TEST_TMP/agent.out" && break; sleep 0.05; done

events="$PRINT_AGENT_TEST_TMP/events.txt"
mosquitto_sub -V mqttv5 -p "$mqtt_port" -t "print-agent/$station/events" >"$events" &
subscriber=$!
sleep 0.5
document=$(printf '^XA^FO50,50^FDbench^FS^XZ' | base64 -w0)
start=$(date +%s%N)
for i in $(seq "$count"); do
  printf '{"op":"submit","id":"bench-%d","type":"zpl","url":"bench %d","document":"%s"}\n' \
    "$i" "$i" "$document"
done | mosquitto_pub -V mqttv5 -p "$mqtt_port" -q 1 -t "print-agent/$station/requests" -l
published=$(date +%s%N)
done_count=0
for _ in $(seq 6000); do
  done_count=$(grep -c '"state":"completed"' "$events" || true)
  [ "$done_count" -ge "$count" ] && break
  sleep 0.05
done
finished=$(date +%s%N)
kill "$subscriber" 2>/dev/null || true
ms=$(((finished - start) / 1000000))
echo "published $count jobs in $(((published - start) / 1000000)) ms"
echo "completed $done_count of $count in $ms ms: $((done_count * 1000 / (ms > 0 ? ms : 1))) jobs/s"
grep -c '"state":"failed"' "$events" | sed 's/^/failed: /' || true
