#!/usr/bin/env bash
# End-to-end run on GNOME's compositor (mutter, headless, with XWayland), started as a user
# starts the program in a GNOME Wayland session: WAYLAND_DISPLAY and XDG_SESSION_TYPE set,
# QT_QPA_PLATFORM unset. The program runs on X11 through XWayland and says so, stands where
# its saved position puts it, is kept above (_NET_WM_STATE_ABOVE), and the boot greeting
# streams into the balloon beside it.
#
# Usage: run_wayland_gnome.sh <ostrelle> <fake_chat_server> <encodings-dir>
# Needs a session bus with an unlocked Secret Service, as scripts/test-services.sh provides.
# Exit 77: skipped (also when the compositor cannot start here).
set -euo pipefail

app_bin=$1 server_bin=$2 encodings=$3
key="sk-gnome-$(date +%s)-abcdef"

e2e_name=wayland-gnome
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/wayland_lib.sh"
require_test_services mutter Xwayland xprop
e2e_begin
unset QT_QPA_PLATFORM DISPLAY
mkdir -p "$work/data/ostrelle" "$work/home" "$work/cache" "$work/record"
seed_download_cache "$encodings" "$work/cache"

# --- 1. mutter with XWayland on a virtual monitor ---------------------------------------------
rt="$work/runtime"
mkdir -m 700 "$rt"
mkdir -p /tmp/.X11-unix 2>/dev/null && chmod 1777 /tmp/.X11-unix 2>/dev/null || true
wl="wl-ostrelle-$$"
XDG_RUNTIME_DIR=$rt mutter --headless --wayland --virtual-monitor 1280x800 \
  --wayland-display="$wl" >"$work/mutter.log" 2>&1 &
track $!
mutter_pid=$!
# mutter names XWayland's public display in its log once it listens there.
xwayland_display() { sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$work/mutter.log" | head -1; }
mutter_up() { [ -S "$rt/$wl" ] && [ -n "$(xwayland_display)" ] && ls "$rt"/.mutter-Xwaylandauth.* >/dev/null 2>&1; }
end=$((SECONDS + 60))
until mutter_up; do
  kill -0 "$mutter_pid" 2>/dev/null && [ $SECONDS -lt $end ] ||
    compositor_skip "mutter with XWayland did not start: $(tail -n 3 "$work/mutter.log" | tr '\n' ' ')"
  sleep 0.2
done
xdisplay=$(xwayland_display)
export XAUTHORITY
XAUTHORITY=$(ls "$rt"/.mutter-Xwaylandauth.* | head -1)
export DISPLAY=$xdisplay
wait_for 20 "XWayland to answer" xprop -root _NET_SUPPORTING_WM_CHECK
echo "$e2e_name: mutter on $wl, XWayland on $DISPLAY"

# --- 2. The program as a GNOME session starts it ----------------------------------------------
start_chat_server "$server_bin" "$work/record" "$key"
secret-tool clear server ostrelle user API_Key 2>/dev/null || true
# Where the character stood last time (the screen's name does not matter: the only entry).
printf 'window_positions: "saved=300,120,0,0"\n' >"$work/data/ostrelle/data.yaml"
launch env WAYLAND_DISPLAY="$rt/$wl" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME \
  "$app_bin"
wait_for 20 "the line saying X11 through XWayland was chosen" grep -q "through XWayland" "$work/app.err"
[ "$(grep -c "Wayland session" "$work/app.err")" = 1 ] || fail "not one line about the window system"
enter_key_in_dialog "$key"

# --- 3. Placed where it was saved, kept above, the greeting in the balloon ------------------
find_character
[ "$gx,$gy" = "300,120" ] || fail "the character stands at $gx,$gy, not at the saved 300,120"
xprop -id "$char_win" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE ||
  fail "the character is not kept above: $(xprop -id "$char_win" _NET_WM_STATE)"
xprop -id "$char_win" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR ||
  fail "the character has a task bar entry: $(xprop -id "$char_win" _NET_WM_STATE)"
boot_log="$work/data/ostrelle/ghosts/tovani/messages.json"
wait_for 60 "the boot greeting in tovani's log" grep -q 'おはようございます' "$boot_log"
[ "$(cat "$work/record/request-1.auth")" = ok ] || fail "the boot request did not carry the key"
wait_for 20 "the balloon on screen" balloon_geometry
pos=$(balloon_geometry)
read -r balloon_win bx by _ <<<"$pos"
[ "$bx" -ge $((gx + 250)) ] && [ "$by" -ge "$gy" ] && [ "$by" -lt $((gy + 500)) ] ||
  fail "the balloon ($bx,$by) is not beside the character ($gx,$gy)"
xprop -id "$balloon_win" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE ||
  fail "the balloon is not kept above"
# (No screenshot: headless mutter has no screenshot interface, and XWayland's window
# contents read back empty.)
echo "$e2e_name: character at $gx,$gy, balloon body at $bx,$by, both kept above"
echo "$e2e_name: PASS"
