#!/usr/bin/env bash
# The desktop integration files as they are installed: the desktop entry and the AppStream
# metadata pass their validators, and each committed icon is drawn at its folder's size.
#
# Usage: check_metadata.sh <desktop-entry> <metainfo> <icons-dir>
# Exit 77: skipped (a validator is missing; under CI that fails instead).
set -euo pipefail
desktop=$1 metainfo=$2 icons=$3

for tool in desktop-file-validate appstreamcli; do
  if ! command -v $tool >/dev/null; then
    [ "${CI:-}" = true ] && { echo "metadata: FAIL (CI): $tool is not installed"; exit 1; }
    echo "metadata: SKIP: $tool is not installed"
    exit 77
  fi
done

status=0
desktop-file-validate "$desktop" || { echo "metadata: FAIL: $desktop"; status=1; }
appstreamcli validate --no-net "$metainfo" || { echo "metadata: FAIL: $metainfo"; status=1; }

# A PNG's width and height: big-endian 32-bit numbers at bytes 16 and 20 of its header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }'; }
for size in 48 64 128 256 512; do
  png="$icons/${size}x${size}/ostrelle.png"
  if [ ! -f "$png" ]; then
    echo "metadata: FAIL: $png is missing"; status=1
  elif [ "$(png_size "$png")" != "${size}x${size}" ]; then
    echo "metadata: FAIL: $png is $(png_size "$png")"; status=1
  fi
done
grep -qs "<svg " "$icons/ostrelle.svg" || { echo "metadata: FAIL: $icons/ostrelle.svg is no SVG"; status=1; }
[ $status = 0 ] && echo "metadata: PASS"
exit $status
