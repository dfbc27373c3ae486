# SPDX-License-Identifier: Apache-2.0
# Starts and stops the private services the tests use. Sourced by test.sh.
# Each service script in scripts/lib/ exports the variables clients need (CUPS_SERVER,
# DBUS_SESSION_BUS_ADDRESS, ...) and registers its own stop function.

PRINT_AGENT_SERVICE_STOPS=()

start_test_services() {
  export PRINT_AGENT_TEST_TMP
  PRINT_AGENT_TEST_TMP=$(mktemp -d /tmp/print-agent-test.XXXXXX)
  chmod 755 "$PRINT_AGENT_TEST_TMP"
  local service
  for service in "$PRINT_AGENT_ROOT"/scripts/lib/service-*.sh; do
    [ -f "$service" ] || continue
    # shellcheck disable=SC1090
    source "$service"
  done
}

stop_test_services() {
  local i
  for ((i = ${#PRINT_AGENT_SERVICE_STOPS[@]} - 1; i >= 0; i--)); do
    "${PRINT_AGENT_SERVICE_STOPS[$i]}" || true
  done
  [ -n "${PRINT_AGENT_TEST_TMP:-}" ] && rm -rf "$PRINT_AGENT_TEST_TMP"
}
