#!/usr/bin/env bash
# Renders the PNG sizes of the icon from vitrella.svg (rsvg-convert, Debian's librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 48 256; do
    rsvg-convert -w "$size" -h "$size" vitrella.svg -o "vitrella-$size.png"
done
