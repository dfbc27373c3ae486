# SPDX-License-Identifier: Apache-2.0
# Sourced by test.sh: about a minute of load on the real headless agent (50 clients, settings
# reloads and port changes through SIGHUP), then every reply checked against what CUPS got
# and the agent's descriptors and memory against their starting level.
PRINT_AGENT_SOAK_SECONDS=${PRINT_AGENT_SOAK_SECONDS:-60} \
  "$PRINT_AGENT_ROOT/build/tests/soak.AgentSoakTest" || return 1
