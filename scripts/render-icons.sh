#!/usr/bin/env bash
# Makes the application icon from the default ghost's art: Tovani's head, cropped from
# art/tovani/tovani.svg (surface 0), on a round badge. Writes the scalable icon and its PNG
# renderings to packaging/icons/. The results are committed, so building never needs this
# script.
#
# Needs rsvg-convert (librsvg2-bin); pngquant and optipng shrink the PNGs when installed.
#
# Usage: scripts/render-icons.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
art="$root/art/tovani/tovani.svg"
out="$root/packaging/icons"
sizes=(48 64 128 256 512)

# The badge, in the art's 500 x 500 units: a circle around the head.
cx=250 cy=112 r=76
pad=3  # room for the ring's stroke

command -v rsvg-convert >/dev/null || { echo "render-icons: rsvg-convert is missing (librsvg2-bin)" >&2; exit 1; }
[ -f "$art" ] || { echo "render-icons: $art is missing" >&2; exit 1; }
# The art's outline that the edits below rely on: one root element, one <defs> block.
[ "$(grep -c '<svg ' "$art")" = 1 ] && [ "$(grep -c '</defs>' "$art")" = 1 ] &&
  [ "$(grep -c '</svg>' "$art")" = 1 ] ||
  { echo "render-icons: $art no longer has one <svg> root with one <defs> block" >&2; exit 1; }

mkdir -p "$out"
svg="$out/ostrelle.svg"
x=$((cx - r - pad)) y=$((cy - r - pad)) d=$((2 * (r + pad)))
badge="<circle cx=\"$cx\" cy=\"$cy\" r=\"$r\""
# The root element gets the square around the badge as its view box; the figure is drawn
# inside a circular clip on a light disc and ringed in the ribbon's wine red.
sed -e "s|viewBox=\"0 0 500 500\"|viewBox=\"$x $y $d $d\"|" \
  -e "s|width=\"1000\" height=\"1000\"|width=\"512\" height=\"512\"|" \
  -e "s|</defs>|  <clipPath id=\"badge\">$badge/></clipPath>\n  </defs>\n  $badge fill=\"#f3efe6\"/>\n  <g clip-path=\"url(#badge)\">|" \
  -e "s|</svg>|  </g>\n  $badge fill=\"none\" stroke=\"#9c2a47\" stroke-width=\"5\"/>\n</svg>|" \
  "$art" >"$svg.tmp"
grep -q "viewBox=\"$x $y $d $d\"" "$svg.tmp" ||
  { rm -f "$svg.tmp"; echo "render-icons: the art's view box is not 0 0 500 500" >&2; exit 1; }
mv "$svg.tmp" "$svg"
echo "$svg"

for size in "${sizes[@]}"; do
  png="$out/${size}x${size}/ostrelle.png"
  mkdir -p "$(dirname "$png")"
  rsvg-convert --width "$size" --height "$size" --format png --output "$png" "$svg"
  if command -v pngquant >/dev/null; then
    pngquant --force --skip-if-larger --quality=85-100 --speed 1 --strip --output "$png" -- "$png" || true
  fi
  if command -v optipng >/dev/null; then optipng -quiet -o2 -strip all "$png"; fi
  echo "$png ($(stat -c %s "$png") bytes)"
done
