# SPDX-License-Identifier: Apache-2.0
# A private D-Bus session bus for the notification tests. Sourced by services.sh after
# PRINT_AGENT_TEST_TMP is set. Exports PRINT_AGENT_TEST_BUS_ADDRESS only (not
# DBUS_SESSION_BUS_ADDRESS), so the other tests keep showing notifications on standard output.

_print_agent_dbus_pid=

stop_test_dbus() {
  if [ -n "$_print_agent_dbus_pid" ]; then
    kill "$_print_agent_dbus_pid" 2>/dev/null || true
    _print_agent_dbus_pid=
  fi
  unset PRINT_AGENT_TEST_BUS_ADDRESS
}

start_test_dbus() {
  if ! command -v dbus-daemon >/dev/null 2>&1; then
    echo "dbus-daemon not found: the D-Bus notification tests will be skipped" >&2
    return 0
  fi
  local socket="$PRINT_AGENT_TEST_TMP/bus.sock"
  local output
  # --fork: the daemon leaves the shell; --print-pid names it for the stop function.
  output=$(dbus-daemon --session --address="unix:path=$socket" --nopidfile --fork \
    --print-pid=1 --print-address=1) || {
    echo "dbus-daemon did not start" >&2
    return 1
  }
  _print_agent_dbus_pid=$(printf '%s\n' "$output" | grep -E '^[0-9]+$' | head -n 1 || true)
  export PRINT_AGENT_TEST_BUS_ADDRESS="unix:path=$socket"
  PRINT_AGENT_SERVICE_STOPS+=(stop_test_dbus)
}

start_test_dbus
