# SPDX-License-Identifier: Apache-2.0
# The demo page in headless Chromium and headless Firefox ESR printing through the real agent onto
# the private cupsd, jobs followed to their end there, and the JavaScript client against a fake
# agent in node.
# Sourced by test.sh with the services running; returns non-zero on failure.

_print_agent_browser_step() {
  local dir="$PRINT_AGENT_ROOT/tests/browser"
  local browser
  for browser in chromium firefox-esr; do
    if [ ! -x "/usr/bin/$browser" ]; then
      echo "browser test: /usr/bin/$browser is missing (Debian package $browser)" >&2
      return 1
    fi
  done
  # npm ci only when the lock file changed since the last install; never a browser download.
  if [ ! -f "$dir/node_modules/.package-lock.json" ] ||
    [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 PUPPETEER_SKIP_DOWNLOAD=1 \
      npm ci --no-audit --no-fund) || return 1
  fi
  # One file at a time: they share the cupsd and its queues. The client's own test needs
  # node's WebSocket, behind a flag before node 22.
  local flags=(--test-concurrency=1)
  if node --experimental-websocket -e '' 2>/dev/null; then flags+=(--experimental-websocket); fi
  (cd "$dir" && PRINT_AGENT_BINARY="$PRINT_AGENT_ROOT/build/print-agent" \
    node "${flags[@]}" --test demo-page.test.mjs jobs.test.mjs jobs-client.test.mjs \
    images-drawer-client.test.mjs) || return 1
}

_print_agent_browser_step || return 1
