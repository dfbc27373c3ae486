#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Screenshots of the desktop agent, saved into OUT_DIR (default docs/images/):
#   settings-window.png, printer-dialog.png, printer-dialog-portrait.png, menu-bar-icon.png,
#     settings-screen.png: the settings window (with its paper, margins and status columns) and
#     the printer dialog with its layout preview, landscape and portrait, over sample settings
#     (the settings-preview program);
#   tray-menu.png: the real agent's tray icon with its menu open, in a trayer panel.
# Everything runs on a private Xvfb display. Exits non-zero when a picture could not be taken;
# the pictures are taken within 50 seconds (building, when needed, comes first).
# Usage: scripts/screenshots.sh [OUT_DIR]   (PRINT_AGENT_BUILD_DIR: build folder, default build/)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${PRINT_AGENT_BUILD_DIR:-$ROOT/build}
OUT=${1:-$ROOT/docs/images}

if [ -z "${PRINT_AGENT_SCREENSHOTS_CAPTURE:-}" ]; then
  for tool in Xvfb xwd xwdtopnm pnmtopng pamcut trayer xdotool timeout; do
    command -v "$tool" >/dev/null || {
      echo "missing $tool (packages xvfb x11-apps netpbm trayer xdotool)" >&2
      exit 1
    }
  done
  if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja
  fi
  cmake --build "$BUILD" --target settings-preview print-agent print-agent-desktop
  mkdir -p "$OUT"
  OUT=$(cd "$OUT" && pwd)
  exec timeout --kill-after=5 50 env PRINT_AGENT_SCREENSHOTS_CAPTURE=1 \
    PRINT_AGENT_BUILD_DIR="$BUILD" "$0" "$OUT"
fi

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  local pid
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
    pid=${PIDS[i]}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 124' TERM INT

fail() {
  echo "screenshots: $*" >&2
  for log in "$WORK"/*.log "$WORK"/*.err; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

# wait_for TRIES COMMAND...: runs COMMAND every 0.05 s until it succeeds.
wait_for() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

screen_png() {
  xwd -root -silent | xwdtopnm 2>/dev/null | pamcut "$@" | pnmtopng >"$WORK/shot.png"
  [ -s "$WORK/shot.png" ]
}

# Xvfb picks a free display number and writes it to fd 3. -noreset: an X server resets when
# its last client leaves, and a client that connects meanwhile (trayer after the settings
# preview) is turned away.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$WORK/display" 2>"$WORK/xvfb.log" &
PIDS+=($!)
wait_for 100 test -s "$WORK/display" || fail "Xvfb did not start"
DISPLAY=":$(head -n1 "$WORK/display")"
export DISPLAY
# The number is written as soon as Xvfb listens; wait until a client really gets in.
wait_for 100 xdotool getdisplaygeometry >/dev/null 2>&1 || fail "display $DISPLAY not reachable"
export QT_QPA_PLATFORM=xcb
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY

# 1. The settings window and the printer dialog.
"$BUILD/settings-preview" --grab "$OUT" --hold 4000 >"$WORK/preview.out" 2>"$WORK/preview.err" &
PREVIEW_PID=$!
PIDS+=("$PREVIEW_PID")
wait_for 200 grep -q READY "$WORK/preview.out" || fail "settings-preview did not get ready"
sleep 0.3
screen_png -left 0 -top 0 && mv "$WORK/shot.png" "$OUT/settings-screen.png"
kill "$PREVIEW_PID" 2>/dev/null || true
wait "$PREVIEW_PID" 2>/dev/null || true

# 2. The real agent in a trayer panel at the top right, its menu opened with a click.
trayer --edge top --align right --widthtype request --height 24 --transparent false \
  --tint 0xd8d8d8 --SetDockType false --SetPartialStrut false >"$WORK/trayer.log" 2>&1 &
PIDS+=($!)
# trayer's panel window takes the size of the icons it holds.
panel() { xdotool search --name '^panel$' 2>/dev/null | head -n1; }
has_panel() { [ -n "$(panel)" ]; }
wait_for 100 has_panel || fail "trayer did not start"

mkdir -m 700 "$WORK/run"
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("", 0)); print(s.getsockname()[1])')
echo "{\"ServerPort\": $PORT}" >"$WORK/settings.json"
XDG_RUNTIME_DIR="$WORK/run" XDG_STATE_HOME="$WORK/state" \
  "$BUILD/print-agent" --settings "$WORK/settings.json" >"$WORK/agent.log" 2>"$WORK/agent.err" &
PIDS+=($!)
wait_for 200 grep -q "Print server has been started on port $PORT" "$WORK/agent.log" ||
  fail "the agent did not start its server"
if grep -q "No system tray found" "$WORK/agent.log"; then fail "the agent found no tray"; fi

# With the agent's icon in it, the panel's middle is that icon.
tray_geometry() {
  eval "$(xdotool getwindowgeometry --shell "$(panel)")"
  [ "${WIDTH:-0}" -ge 16 ]
}
wait_for 100 tray_geometry || fail "no icon in the tray"
sleep 0.3
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
sleep 0.8
screen_png -left 480 -top 0 -width 320 -height 220 || fail "no picture of the tray"
mv "$WORK/shot.png" "$OUT/tray-menu.png"

for picture in settings-window printer-dialog printer-dialog-portrait menu-bar-icon settings-screen \
  tray-menu; do
  [ -s "$OUT/$picture.png" ] || fail "$picture.png was not written"
done
ls -l "$OUT"/{settings-window,printer-dialog,printer-dialog-portrait,menu-bar-icon,settings-screen,tray-menu}.png
