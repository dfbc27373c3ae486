#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the image fixtures (committed; run again only to change them) with Ghostscript and
# netpbm: a black bar across the top third and a black square in the lower left corner on
# white, portrait (40x60 pixels) and landscape (60x40), in every kind the agent reads.
set -euo pipefail
cd "$(dirname "$0")"
draw() {  # WIDTH HEIGHT: PostScript for the picture, one point a pixel
  echo "1 setgray 0 0 $1 $2 rectfill 0 setgray 0 $(($2 * 2 / 3)) $1 $(($2 / 3)) rectfill"
  echo "0 0 $(($1 / 4)) $(($1 / 4)) rectfill showpage"
}
render() {  # DEVICE WIDTH HEIGHT OUT [gs options]
  local device=$1 width=$2 height=$3 out=$4
  shift 4
  draw "$width" "$height" | gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE="$device" -r72 \
    -g"${width}x${height}" "$@" -sOutputFile="$out" -
}
for shape in portrait:40:60 landscape:60:40; do
  IFS=: read -r name width height <<<"$shape"
  render pnggray "$width" "$height" "$name-gray.png"
  render png16m "$width" "$height" "$name-rgb.png"
  render pngalpha "$width" "$height" "$name-alpha.png"
  render png256 "$width" "$height" "$name-palette.png"
  render jpeggray "$width" "$height" "$name-gray.jpg" -dJPEGQ=95
  render jpeg "$width" "$height" "$name-rgb.jpg" -dJPEGQ=95
  render jpegcmyk "$width" "$height" "$name-cmyk.jpg" -dJPEGQ=95
  render ppmraw "$width" "$height" "$name.ppm"
  ppmtogif "$name.ppm" >"$name.gif" 2>/dev/null
  rm "$name.ppm"
done
# Ghostscript puts its CMYK profile (180 KB) in the CMYK JPEGs: drop the APP2 segments.
for file in portrait-cmyk.jpg landscape-cmyk.jpg; do
  python3 - "$file" <<'PY'
import sys
path = sys.argv[1]
data = open(path, 'rb').read()
out, i = bytearray(data[:2]), 2
while i < len(data):
    marker, length = data[i + 1], int.from_bytes(data[i + 2:i + 4], 'big')
    if marker == 0xDA:
        out += data[i:]
        break
    if marker != 0xE2:
        out += data[i:i + 2 + length]
    i += 2 + length
open(path, 'wb').write(out)
PY
done
