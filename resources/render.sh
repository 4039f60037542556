#!/usr/bin/env bash
# Renders the artwork sources in svg/ into the pictures of the Resource bundle.
# Every PNG gets its SVG's own size, which is the size of the label showing it.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert (for the icon).
# The logo and the icon carry outlined lettering made by make_logo.py.
set -euo pipefail
cd "$(dirname "$0")"
for name in kvr_logo kvr7 kvr8 zr143 zr4000 no_device kvr_pittogramma; do
  rsvg-convert "svg/$name.svg" -o "images/$name.png"
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for size in 16 24 32 48 64 256; do
  rsvg-convert -w "$size" -h "$size" svg/logo.svg -o "$tmp/$size.png"
done
convert "$tmp"/16.png "$tmp"/24.png "$tmp"/32.png "$tmp"/48.png "$tmp"/64.png "$tmp"/256.png images/logo.ico
