#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the agent into build/ and runs it. Extra arguments go to the agent
# (for example: ./scripts/run.sh --headless --settings /tmp/settings.json).
set -euo pipefail
PRINT_AGENT_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$PRINT_AGENT_ROOT/scripts/lib/deps.sh"

install_deps build
configure_and_build "$PRINT_AGENT_ROOT/build" -DCMAKE_BUILD_TYPE=Release
exec "$PRINT_AGENT_ROOT/build/print-agent" "$@"
