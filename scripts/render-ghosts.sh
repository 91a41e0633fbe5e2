#!/usr/bin/env bash
# Renders the shipped ghosts' surfaces from their vector sources in art/ and makes a contact
# sheet per ghost in docs/. The PNGs are committed, so building never needs this script.
#
# Each ghost is one SVG file, art/<ghost>/<ghost>.svg, drawn on a 500 x 500 canvas (the
# character window in points). Parts that differ between surfaces are groups with the class
# "v" plus one class "sN" for every surface N they belong to; the file's style sheet shows
# surface 0. To render surface N the script swaps ".s0{display:inline}" for
# ".sN{display:inline}" and renders at 1000 x 1000 px (twice the size, for high-density
# screens).
#
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's montage; pngquant and optipng shrink the
# files when they are installed.
#
# Usage: scripts/render-ghosts.sh [ghost...]     (default: every ghost)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
art="$root/art"
docs="$root/docs"

# ghost name | shell folder | number of surfaces | face symbols for the sheet labels (口N: the
# open-mouth picture of surface N, shown while the voice sounds)
ghosts=(
  "tovani|src/ghosts/tovani/shell|8|[普通] [呆れ] [振り向き] [困惑] 口0 口1 口2 口3"
  "k-poro|src/ghosts/k-poro/shell|14|[普通] [笑い] [泣き] [怒り] [紹介] [放心] [振り向き] 口0 口1 口2 口3 口4 口5 口6"
  "sample|src/ghosts_ext/sample/shell|6|[普通] [笑顔] [驚き] [照れ] [しょんぼり] [考え中]"
)

for tool in rsvg-convert montage; do
  command -v "$tool" >/dev/null || { echo "render-ghosts: $tool is missing" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Label font for the contact sheets: a CJK font when one is installed.
label_font=()
fonts="$(convert -list font 2>/dev/null || true)"
if grep -q 'Font: Noto-Sans-CJK-JP$' <<<"$fonts"; then
  label_font=(-font Noto-Sans-CJK-JP)
fi

shrink() {  # shrink <png>: lossy palette reduction that keeps alpha, then lossless packing
  local png="$1"
  if command -v pngquant >/dev/null; then
    pngquant --force --skip-if-larger --quality=85-100 --speed 1 --strip --output "$png" -- "$png" ||
      true
  fi
  if command -v optipng >/dev/null; then
    optipng -quiet -o2 -strip all "$png"
  fi
}

render_ghost() {
  local name="$1" shell="$2" count="$3" symbols="$4"
  local svg="$art/$name/$name.svg"
  [ -f "$svg" ] || { echo "render-ghosts: $svg is missing" >&2; exit 1; }
  mkdir -p "$root/$shell"
  grep -q '\.s0{display:inline}' "$svg" ||
    { echo "render-ghosts: $svg lacks the .s0{display:inline} rule" >&2; exit 1; }

  local labels=()
  read -r -a labels <<<"$symbols"
  local tiles=() x0=1000 y0=1000 x1=0 y1=0
  for ((i = 0; i < count; i++)); do
    local out
    out="$root/$shell/$(printf 'surface%04d.png' "$i")"
    sed "s/\.s0{display:inline}/.s${i}{display:inline}/" "$svg" >"$work/$name-$i.svg"
    rsvg-convert --width 1000 --height 1000 --format png \
      --output "$work/$name-$i.png" "$work/$name-$i.svg"
    shrink "$work/$name-$i.png"
    cp "$work/$name-$i.png" "$out"
    echo "$out ($(stat -c %s "$out") bytes)"
    # Grow the box that holds every surface's opaque pixels.
    local w h x y
    IFS='x+' read -r w h x y <<<"$(convert "$work/$name-$i.png" -format '%@' info:)"
    ((x < x0)) && x0=$x
    ((y < y0)) && y0=$y
    ((x + w > x1)) && x1=$((x + w))
    ((y + h > y1)) && y1=$((y + h))
  done

  # The sheet shows that box of every surface (one crop for all, so the figure keeps its
  # place from tile to tile), with a small margin.
  x0=$((x0 > 12 ? x0 - 12 : 0)) y0=$((y0 > 12 ? y0 - 12 : 0))
  x1=$((x1 + 12 < 1000 ? x1 + 12 : 1000)) y1=$((y1 + 12 < 1000 ? y1 + 12 : 1000))
  local crop="$((x1 - x0))x$((y1 - y0))+${x0}+${y0}"
  for ((i = 0; i < count; i++)); do
    convert "$work/$name-$i.png" -crop "$crop" +repage "$work/$name-$i-crop.png"
    tiles+=(-label "$i ${labels[$i]:-}" "$work/$name-$i-crop.png")
  done

  # Contact sheet: the surfaces side by side, once on a light and once on a dark background.
  local tile=$((1560 / count))
  [ "$tile" -gt 360 ] && tile=360
  local tile_h=$((tile * (y1 - y0) / (x1 - x0)))
  montage "${label_font[@]}" -pointsize 18 -fill '#333333' -background '#f3efe6' \
    "${tiles[@]}" -tile "${count}x1" -geometry "${tile}x${tile_h}+4+4" "$work/$name-light.png"
  montage "${label_font[@]}" -pointsize 18 -fill '#e8e8ee' -background '#262833' \
    "${tiles[@]}" -tile "${count}x1" -geometry "${tile}x${tile_h}+4+4" "$work/$name-dark.png"
  mkdir -p "$docs"
  montage "$work/$name-light.png" "$work/$name-dark.png" -tile 1x2 -geometry +0+0 \
    -background none "$docs/$name-surfaces.png"
  shrink "$docs/$name-surfaces.png"
  echo "$docs/$name-surfaces.png"
}

wanted=("$@")
for entry in "${ghosts[@]}"; do
  IFS='|' read -r name shell count symbols <<<"$entry"
  if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " == *" $name "* ]]; then
    continue
  fi
  render_ghost "$name" "$shell" "$count" "$symbols"
done
