#!/usr/bin/env bash
# Renders the terminal pictures of docs/MAKING-GHOSTS.md from a build (build/bin/ostrelle-ghost)
# into docs/screenshots/ghost-*.png. Needs imagemagick and fonts-noto-cjk.
set -euo pipefail
cd "$(dirname "$0")/.."
B=$PWD/build/bin/ostrelle-ghost
out=$PWD/docs/screenshots
w=$(mktemp -d)
cd "$w"
export HOME=$w LANG=ja_JP.UTF-8
unset XDG_DATA_HOME
shot() {  # shot NAME COMMAND...: the prompt, the command and what it prints, as a picture
  local name=$1; shift
  { printf '$ %s\n' "$*" | sed "s|$B|ostrelle-ghost|; s|$w|~|g"; "$@" 2>&1 | sed "s|$w|~|g" || true; } > "$w/$name.txt"
  local lines=() k=0
  while IFS= read -r line; do
    convert -background '#1f2329' -fill '#e6e6e6' -font Noto-Sans-Mono-CJK-JP -pointsize 15 \
      label:" $line" "$w/line-$k.png"
    lines+=("$w/line-$k.png"); k=$((k + 1))
  done < "$w/$name.txt"
  convert -background '#1f2329' "${lines[@]}" -append -bordercolor '#1f2329' -border 16 "$out/$name.png"
  rm -f "${lines[@]}"
}
shot ghost-1-new "$B" new ルナ
g=$HOME/.local/share/ostrelle/ghosts_ext/ルナ
# A few first-draft mistakes to show the checker's findings.
sed -i 's/^  "\[照れ\]": 3/  "[照れ]": 9/' "$g/ghost.yaml"
printf 'Onboot: おはよう\nOnClicked: {ユーザーアクション: 頭をなでる}\n' >> "$g/ghost.yaml"
sed -i 's/\[考え中\]/[考える]/g' "$g/prompt_template.txt"
cp "$g/shell/surface0001.png" "$g/shell/Surface0006.png"
echo memo > "$g/メモ.txt"
shot ghost-2-check "$B" check "$g"
# Mended, it packs and installs.
sed -i 's/^  "\[照れ\]": 9/  "[照れ]": 3/; /^Onboot:/d; /^OnClicked:/d' "$g/ghost.yaml"
sed -i 's/\[考える\]/[考え中]/g' "$g/prompt_template.txt"
rm "$g/shell/Surface0006.png" "$g/メモ.txt"
shot ghost-3-pack "$B" pack "$g"
rm -rf "$HOME/.local/share/ostrelle/ghosts_ext"
shot ghost-4-install "$B" install ルナ.ostrelle-ghost
rm -rf "$w"
