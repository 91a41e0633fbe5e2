#!/usr/bin/env bash
# End-to-end run of the character as a desktop citizen, under a window manager (openbox)
# with a tray host (trayer): Cancel in the first-start key dialog without a tray ends the
# program; with a tray the icon is docked, a click on a transparent corner of the character
# reaches the window below while a click on the picture pokes the ghost, and the tray menu's
# quit ends the program.
#
# Usage: run_desk_e2e.sh <ostrelle> <fake_chat_server> <encodings-dir> <shot-dir>
# Needs $OSTRELLE_TEST_DISPLAY and a session bus with an unlocked Secret Service, as
# scripts/test-services.sh provides. Exit 77: skipped.
set -euo pipefail

app_bin=$1 server_bin=$2 encodings=$3 shots=$4
key="sk-desk-$(date +%s)-abcdef"

e2e_name=desk-e2e
source "$(dirname "$0")/lib.sh"
require_test_services import xwininfo xev openbox trayer
e2e_begin
mkdir -p "$shots" "$work/data" "$work/home" "$work/cache" "$work/record"
rm -f "$shots"/desk-*.png
seed_download_cache "$encodings" "$work/cache"

openbox >/dev/null 2>&1 &
track $!
sleep 1

start_chat_server "$server_bin" "$work/record" "$key"
secret-tool clear server ostrelle user API_Key 2>/dev/null || true

# --- 1. No tray: Cancel in the first-start key dialog ends the program ---------------------
launch "$app_bin"
dialog=$(find_window 20 "OpenAIのAPIキーを入力してください") ||
  fail "the API key dialog did not appear"
sleep 0.5
# The dialog has a window manager's frame: its content's place on the screen is what
# xwininfo calls absolute (xdotool's place counts the title bar twice under openbox).
X=$(xwininfo -id "$dialog" | awk '/Absolute upper-left X/ {print $NF}')
Y=$(xwininfo -id "$dialog" | awk '/Absolute upper-left Y/ {print $NF}')
HEIGHT=$(xwininfo -id "$dialog" | awk '/Height:/ {print $NF}')
# The Cancel button: 100 x 30 points at (180, 10) from the dialog's bottom left.
xdotool mousemove --sync $((X + 230)) $((Y + HEIGHT - 25)) click 1
expect_exit 0 "Cancel without a tray"
[ "$(wc -l <"$work/app.err")" = 1 ] && grep -q "start ostrelle again" "$work/app.err" ||
  fail "Cancel did not say how to start again: $(cat "$work/app.err")"

# --- 2. With a tray: the icon is docked, the character boots ---------------------------------
trayer --edge bottom --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
track $!
wait_for 10 "the tray host" sh -c 'xwininfo -root -tree | grep -q "\"panel\""'
: >"$work/app.err"  # what the first start said was checked
launch "$app_bin"
docked() { xwininfo -root -tree | grep -A6 '"panel"' | grep -q '"ostrelle"'; }
wait_for 20 "the tray icon docked in the tray host" docked
enter_key_in_dialog "$key"
find_character
wait_for 60 "the boot greeting" test -s "$work/record/request-1.json"
sleep 1
shot desk-01-tray-and-balloon

# --- 3. A click on a transparent corner reaches the window below ------------------------------
xev -geometry 120x120+$((gx + 5))+$((gy + 5)) -event button >"$work/xev.log" 2>&1 &
track $!
sleep 1.5
xdotool windowraise "$char_win" 2>/dev/null || true
sleep 0.5
xdotool mousemove --sync $((gx + 30)) $((gy + 30)) click 1
wait_for 10 "the click on the transparent corner to reach the window below" grep -q ButtonPress "$work/xev.log"
requests_before=$(ls "$work/record" | grep -c '^request-.*json$')
# The middle of the figure pokes the ghost: one more request.
xdotool mousemove --sync $((gx + 250)) $((gy + 250)) click 1
wait_for 20 "the poke's request" sh -c "[ \$(ls '$work/record' | grep -c '^request-.*json\$') -gt $requests_before ]"

# --- 4. The tray menu's quit ends the program -------------------------------------------------
sleep 1
# The docked icon: our window among the tray host's panel's children.
icon=$(xwininfo -root -tree | grep -A6 '"panel"' | awk '/"ostrelle"/{print $1; exit}')
[ -n "$icon" ] || fail "no docked icon window"
eval "$(xdotool getwindowgeometry --shell "$icon")"
before=$(visible_windows)
xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) sleep 0.2 mousedown 3 sleep 0.3 mouseup 3
wait_for 10 "the tray menu" more_windows_than "$before"
sleep 0.5
shot desk-02-tray-menu
choose アプリの終了 tray
expect_exit 0 "quit from the tray menu"

echo "desk-e2e: PASS (screenshots in $shots)"
