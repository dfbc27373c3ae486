#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the fixture PDFs (committed) from their PostScript with Ghostscript, which embeds the
# fonts: a raster printer's renderer has no system fonts.
set -euo pipefail
cd "$(dirname "$0")"
pdf() {  # NAME WIDTH HEIGHT (points)
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -dDEVICEWIDTHPOINTS="$2" \
    -dDEVICEHEIGHTPOINTS="$3" -dFIXEDMEDIA -dEmbedAllFonts=true -dSubsetFonts=true \
    -sOutputFile="$1.pdf" -c "<</NeverEmbed []>> setdistillerparams" -f "$1.ps"
}
pdf receipt 204.3 60
pdf label 144 90
pdf pages 144 72
