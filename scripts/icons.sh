#!/usr/bin/env bash
# Renders the program's icon, dist/icons/vendrix.svg, into the pictures the
# packages install: PNGs for the Linux icon theme and vendrix.ico for the
# Windows program. Run it after changing the SVG and commit what it writes
# (the build does not render: it needs librsvg2-bin and imagemagick).
set -euo pipefail
cd "$(dirname "$0")/../dist/icons"
sizes=(16 24 32 48 64 128 256)
for s in "${sizes[@]}"; do
  rsvg-convert -w "$s" -h "$s" vendrix.svg -o "vendrix-$s.png"
done
# The real ImageMagick, whatever stands in front of it on PATH.
pngs=()
for s in "${sizes[@]}"; do pngs+=("vendrix-$s.png"); done
/usr/bin/convert "${pngs[@]}" vendrix.ico
rm -f vendrix-24.png
