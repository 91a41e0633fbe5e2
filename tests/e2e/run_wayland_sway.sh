#!/usr/bin/env bash
# End-to-end run on a wlroots compositor (sway, headless, as an unprivileged user) with the
# program on native Wayland (QT_QPA_PLATFORM=wayland): it starts, the character and the
# balloon are drawn with their transparency over what lies below (a screenshot through grim),
# the character's input region is the picture's shape (the region the program sends; a click
# on a transparent corner does not reach it, one on the picture pokes the ghost), the boot
# greeting streams in, and a drag moves the character through the compositor's own move.
#
# Usage: run_wayland_sway.sh <ostrelle> <fake_chat_server> <click_probe> <wayland_pointer>
#                            <encodings-dir> <shot-dir>
# Needs a session bus with an unlocked Secret Service, as scripts/test-services.sh provides.
# Exit 77: skipped (also when the compositor cannot start here).
set -euo pipefail

app_bin=$1 server_bin=$2 probe_bin=$3 pointer_bin=$4 encodings=$5 shots=$6
key="sk-sway-$(date +%s)-abcdef"

e2e_name=wayland-sway
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/wayland_lib.sh"
require_test_services sway swaymsg grim setpriv convert python3
e2e_begin
unset QT_QPA_PLATFORM DISPLAY
mkdir -p "$shots" "$work/data/ostrelle" "$work/home" "$work/cache" "$work/record"
rm -f "$shots"/sway-*.png
seed_download_cache "$encodings" "$work/cache"

# --- 1. sway as an unprivileged user, on a headless output ------------------------------------
# Its runtime folder lies outside the work folder, which that user cannot enter.
rt=$(mktemp -d)
trap 'e2e_cleanup; rm -rf "$rt"' EXIT
sway_user=${OSTRELLE_SWAY_UID:-65534}
if [ "$(id -u)" = 0 ]; then
  chown "$sway_user:$sway_user" "$rt"
  as_sway=(setpriv --reuid="$sway_user" --regid="$sway_user" --clear-groups)
else
  as_sway=()
fi
chmod 700 "$rt"
background=336699  # the output's colour, seen where nothing is drawn
cat >"$rt/sway.conf" <<CONF
output HEADLESS-1 resolution 1280x800 bg #$background solid_color
default_border none
default_floating_border none
# The character and its windows float where they are put; nothing else is tiled over them.
for_window [app_id="^ostrelle$"] floating enable
CONF
"${as_sway[@]}" env -i PATH="$PATH" HOME="$rt" XDG_RUNTIME_DIR="$rt" WLR_BACKENDS=headless \
  WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$rt/sway.conf" >"$work/sway.log" 2>&1 &
sway_pid=$!
track "$sway_pid"
socket=""
end=$((SECONDS + 30))
until [ -n "$socket" ] && ls "$rt"/sway-ipc.*.sock >/dev/null 2>&1; do
  kill -0 "$sway_pid" 2>/dev/null && [ $SECONDS -lt $end ] ||
    compositor_skip "sway did not start: $(tail -n 3 "$work/sway.log" | tr '\n' ' ')"
  sleep 0.2
  socket=$(find "$rt" -maxdepth 1 -type s -name 'wayland-*' | head -1)
done
export WAYLAND_DISPLAY=$socket
SWAYSOCK=$(ls "$rt"/sway-ipc.*.sock | head -1)
export SWAYSOCK
wait_for 10 "sway to answer" swaymsg -t get_outputs
echo "$e2e_name: sway on $WAYLAND_DISPLAY"

# --- 2. The program, natively on Wayland, over a window that reports clicks -------------------
QT_QPA_PLATFORM=wayland "$probe_bin" >"$work/probe.out" 2>"$work/probe.err" &
track $!
wait_for 20 "the window below" grep -q shown "$work/probe.out"
below=224466  # its colour
start_chat_server "$server_bin" "$work/record" "$key"
# The key as the program stores it (the first-start dialog is tested on X11).
secret-tool clear server ostrelle user API_Key 2>/dev/null || true
printf %s "$key" | secret-tool store --label="ostrelle test key" server ostrelle user API_Key type plaintext
launch env QT_QPA_PLATFORM=wayland XDG_SESSION_TYPE=wayland WAYLAND_DEBUG=client "$app_bin"

# The character: our floating 500 x 500 window, as sway's tree has it.
character_rect() {
  swaymsg -t get_tree | python3 -c '
import json, sys
def walk(n):
    yield n
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        yield from walk(c)
for n in walk(json.load(sys.stdin)):
    r = n.get("rect", {})
    if n.get("app_id") == "ostrelle" and r.get("width") == 500 and r.get("height") == 500:
        print(r["x"], r["y"])
        sys.exit(0)
sys.exit(1)'
}
wait_for 30 "the character window in sway's tree" character_rect
read -r gx gy <<<"$(character_rect)"
boot_log="$work/data/ostrelle/ghosts/tovani/messages.json"
wait_for 60 "the boot greeting in tovani's log" grep -q 'おはようございます' "$boot_log"
[ "$(cat "$work/record/request-1.auth")" = ok ] || fail "the boot request did not carry the key"
grep -q "through XWayland" "$work/app.err" && fail "QT_QPA_PLATFORM=wayland was overridden"
sleep 1.5
grim "$shots/sway-01-boot.png"
echo "$e2e_name: screenshot sway-01-boot.png"

# --- 3. Transparency: the picture over the window below, nothing opaque around it -------------
pixel() { convert "$shots/sway-01-boot.png" -format "%[hex:p{$1,$2}]" info: | cut -c1-6 | tr A-F a-f; }
background=$below
for corner in "$((gx + 3)) $((gy + 3))" "$((gx + 496)) $((gy + 3))" "$((gx + 3)) $((gy + 496))"; do
  # shellcheck disable=SC2086
  [ "$(pixel $corner)" = "$background" ] || fail "the character window is opaque at $corner: $(pixel $corner)"
done
[ "$(pixel $((gx + 250)) $((gy + 250)))" != "$background" ] || fail "no picture in the character window"
# The balloon: drawn right of the character's window, a white body with clear rounded corners
# (its soft shadow aside: within 10% of the colour below counts as clear).
right=$((gx + 500))
outside=$(convert "$shots/sway-01-boot.png" -crop "$((1280 - right))x800+$right+0" +repage \
  -fuzz 10% -trim -format '%w %h %X %Y' info:)
read -r bw bh bxo byo <<<"$outside"
bxo=$((right + ${bxo#+})) byo=${byo#+}
[ "$bw" -gt 100 ] && [ "$bh" -gt 50 ] || fail "no balloon drawn beside the character ($outside)"
clear_at() {
  [ "$(convert "$shots/sway-01-boot.png" -crop "1x1+$1+$2" -fuzz 10% -fill black -opaque "#$background" \
    -format '%[hex:p{0,0}]' info: | cut -c1-6)" = 000000 ]
}
for corner in "$((bxo + bw - 1)) $byo" "$((bxo + bw - 1)) $((byo + bh - 1))"; do
  # shellcheck disable=SC2086
  clear_at $corner || fail "the balloon is opaque at its corner $corner"
done
[ "$(pixel $((bxo + bw / 2)) $((byo + bh - 8)))" = ffffff ] || fail "the balloon's body is not white"
echo "$e2e_name: balloon drawn at ${bxo},${byo} (${bw}x${bh})"

# --- 4. The input region is the picture's shape -----------------------------------------------
# The region the program gave the compositor for the character's surface: its last
# set_input_region, as wl_region rectangles.
python3 - "$work/app.err" <<'PY' || fail "the character's input region is not the picture's shape"
import re, sys
regions, current = {}, None
last = None
for line in open(sys.argv[1], errors="replace"):
    m = re.search(r"-> wl_region@(\d+)\.add\((-?\d+), (-?\d+), (\d+), (\d+)\)", line)
    if m:
        regions.setdefault(m.group(1), []).append(tuple(int(v) for v in m.groups()[1:]))
    m = re.search(r"-> wl_compositor@\d+\.create_region\(new id wl_region@(\d+)\)", line)
    if m:
        regions[m.group(1)] = []
    m = re.search(r"-> wl_surface@\d+\.set_input_region\(wl_region@(\d+)\)", line)
    if m and regions.get(m.group(1)):
        last = regions[m.group(1)]
if not last:
    print("no input region was set"); sys.exit(1)
area = sum(w * h for _, _, w, h in last)
xs = [x for x, _, _, _ in last] + [x + w for x, _, w, _ in last]
ys = [y for _, y, _, _ in last] + [y + h for _, y, _, h in last]
print(f"input region: {len(last)} rectangles, {area} points, x {min(xs)}..{max(xs)}, y {min(ys)}..{max(ys)}")
# The figure: inside the window, well short of the whole 500 x 500, and not a sliver.
ok = min(xs) >= 0 and min(ys) >= 0 and max(xs) <= 500 and max(ys) <= 500 and 20000 < area < 200000
sys.exit(0 if ok else 1)
PY

# --- 5. A click on a transparent corner is not the character's; one on the picture pokes -----
# What the compositor sends the program's pointer (its protocol trace): presses and entries.
pointer_events() { grep -cE 'wl_pointer@[0-9]+\.(enter|button)\(' "$work/app.err" || true; }
requests() { ls "$work/record" | grep -c '^request-.*json$'; }
pointer() { "$pointer_bin" "$@" || fail "the virtual pointer failed: $*"; }
before=$(requests) events=$(pointer_events)
pointer at $((gx + 20)) $((gy + 20)) wait 300 down wait 50 up wait 500
[ "$(pointer_events)" = "$events" ] || fail "the character took a click on its transparent corner"
[ "$(requests)" = "$before" ] || fail "a click on the transparent corner poked the ghost"
# sway gives such a click to no window (not to the one below either): noted, not required.
grep -q '^press' "$work/probe.out" && echo "$e2e_name: the window below got the click" ||
  echo "$e2e_name: the click on the transparent corner went to no window (sway's way)"
pointer at $((gx + 250)) $((gy + 250)) wait 300 down wait 50 up wait 300
wait_for 20 "the poke's request" sh -c "[ \$(ls '$work/record' | grep -c '^request-.*json\$') -gt $before ]"
[ "$(pointer_events)" -gt "$events" ] || fail "the program saw no press on the picture"

# --- 6. A drag moves the character through the compositor's move ------------------------------
wait_for 60 "the poke's reply" grep -q 'なんでしょう' "$boot_log"
x=$((gx + 250)) y=$((gy + 250))
steps=(at $x $y wait 300 down wait 100)
for i in 1 2 3 4 5 6 7 8; do steps+=(at $((x - 20 * i)) $((y - 10 * i)) wait 50); done
steps+=(wait 300 up wait 500)
pointer "${steps[@]}"
read -r nx ny <<<"$(character_rect)"
# The compositor's move starts at the first motion: the window follows from there (-140, -70).
[ "$nx" -le $((gx - 140)) ] && [ "$nx" -ge $((gx - 160)) ] && [ "$ny" -le $((gy - 70)) ] &&
  [ "$ny" -ge $((gy - 80)) ] || fail "the drag moved the character from $gx,$gy to $nx,$ny, not by about -150,-75"
sleep 1
grim "$shots/sway-02-dragged.png"
echo "$e2e_name: screenshot sway-02-dragged.png; dragged from $gx,$gy to $nx,$ny"
grep -q window_positions "$work/data/ostrelle/data.yaml" 2>/dev/null &&
  fail "a position the compositor chose was saved: $(grep window_positions "$work/data/ostrelle/data.yaml")"
echo "$e2e_name: PASS"
