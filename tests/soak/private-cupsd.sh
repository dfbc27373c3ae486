#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A cupsd of a test's own, with the queues Office and Label of scripts/lib/service-cupsd.sh.
#   private-cupsd.sh start DIR   starts it under DIR; prints "PID CUPS_SERVER OUT_DIR"
#   private-cupsd.sh resume DIR  starts it again on the configuration made by start; prints PID
# Stop it by killing the PID. Needs root, as the shared one does (the backend runs as lp).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
mode=$1
export PRINT_AGENT_TEST_TMP=$2
PRINT_AGENT_SERVICE_STOPS=()
case "$mode" in
  start)
    # shellcheck disable=SC1091
    source "$root/scripts/lib/service-cupsd.sh" >&2 || exit 1
    echo "$_cupsd_pid $CUPS_SERVER $PRINT_AGENT_CUPS_OUT"
    ;;
  resume)
    dir=$PRINT_AGENT_TEST_TMP/cups
    cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" \
      </dev/null >>"$dir/log/cupsd.out" 2>&1 &
    pid=$!
    export CUPS_SERVER="$dir/cups.sock"
    for _ in $(seq 200); do
      lpstat -a Office >/dev/null 2>&1 && { echo "$pid"; exit 0; }
      sleep 0.05
    done
    kill "$pid"
    exit 1
    ;;
  *)
    echo "usage: $0 start|resume DIR" >&2
    exit 2
    ;;
esac
