#!/usr/bin/env bash
# Screenshots of the settings window and the printer dialog, saved into docs/images/:
# settings-window.png and printer-dialog.png (each window alone), menu-bar-icon.png (the tray
# icon) and settings-screen.png (the whole screen). Runs the settings-preview program on a
# private Xvfb display.
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default: build; configured and built if needed)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
OUT=$ROOT/docs/images

for tool in Xvfb xwd xwdtopnm pnmtopng; do
  command -v "$tool" >/dev/null || { echo "missing $tool (packages xvfb x11-apps netpbm)" >&2; exit 1; }
done
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja
fi
cmake --build "$BUILD" --target settings-preview
mkdir -p "$OUT"

WORK=$(mktemp -d)
XVFB_PID=""
PREVIEW_PID=""
cleanup() {
  if [ -n "$PREVIEW_PID" ]; then kill "$PREVIEW_PID" 2>/dev/null || true; wait "$PREVIEW_PID" 2>/dev/null || true; fi
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
XVFB_PID=$!
for _ in $(seq 100); do
  [ -s "$WORK/display" ] && break
  sleep 0.05
done
[ -s "$WORK/display" ] || { echo "Xvfb did not start" >&2; cat "$WORK/xvfb.log" >&2; exit 1; }
DISPLAY=":$(head -n1 "$WORK/display")"
export DISPLAY

QT_QPA_PLATFORM=xcb "$BUILD/settings-preview" --grab "$OUT" --hold 4000 >"$WORK/preview.out" 2>"$WORK/preview.err" &
PREVIEW_PID=$!
for _ in $(seq 200); do
  grep -q READY "$WORK/preview.out" 2>/dev/null && break
  kill -0 "$PREVIEW_PID" 2>/dev/null || break
  sleep 0.05
done
grep -q READY "$WORK/preview.out" || { echo "settings-preview did not get ready" >&2; cat "$WORK/preview.err" >&2; exit 1; }
sleep 0.3
xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$OUT/settings-screen.png"
wait "$PREVIEW_PID" || true
PREVIEW_PID=""
ls -l "$OUT"/settings-window.png "$OUT"/printer-dialog.png "$OUT"/settings-screen.png
