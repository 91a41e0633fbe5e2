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

skip() {
  [ "${CI:-}" = true ] && { echo "desk-e2e: FAIL (CI): $*"; exit 1; }
  echo "desk-e2e: SKIP: $*"
  exit 77
}
fail() {
  echo "desk-e2e: FAIL: $*"
  [ -n "${work:-}" ] && [ -f "$work/app.err" ] && { echo "--- program stderr:"; cat "$work/app.err"; }
  exit 1
}
wait_for() {  # wait_for <seconds> <what> <command...>
  local seconds=$1 what=$2
  shift 2
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || fail "timed out after ${seconds}s waiting for $what"
    sleep 0.2
  done
}
shot() { import -display "$DISPLAY" -window root "$shots/$1.png"; echo "desk-e2e: screenshot $1.png"; }

[ -n "${OSTRELLE_TEST_DISPLAY:-}" ] || skip "no test display (run under scripts/test.sh)"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || skip "no session bus (run under scripts/test.sh)"
for tool in xdotool import xwininfo xev openbox trayer secret-tool; do
  command -v $tool >/dev/null || skip "$tool is not installed"
done
timeout 10 secret-tool search --all service ostrelle-e2e-probe >/dev/null 2>&1 ||
  skip "no Secret Service on the session bus"

export DISPLAY=$OSTRELLE_TEST_DISPLAY QT_QPA_PLATFORM=xcb
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY DATA_GYM_CACHE_DIR
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$shots" "$work/data" "$work/home" "$work/cache" "$work/record"
rm -f "$shots"/desk-*.png
cp "$encodings/cl100k_base.tiktoken" "$work/cache/9b5ad71b2ce5302211f9c61530b329a4922fc6a4"

openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

"$server_bin" "$work/record" "$key" >"$work/server.log" 2>&1 &
pids+=($!)
wait_for 10 "the chat server" test -s "$work/record/port"
port=$(cat "$work/record/port")

start_app() {
  env XDG_DATA_HOME="$work/data" HOME="$work/home" TIKTOKEN_CACHE_DIR="$work/cache" \
    OPENAI_BASE_URL="http://127.0.0.1:$port/v1" "$app_bin" >"$work/app.out" 2>"$work/app.err" &
  app_pid=$!
  pids+=($app_pid)
}
ended() { ! kill -0 "$app_pid" 2>/dev/null; }
secret-tool clear server ostrelle user API_Key 2>/dev/null || true

# --- 1. No tray: Cancel in the first-start key dialog ends the program ---------------------
start_app
dialog=$(timeout 20 xdotool search --sync --onlyvisible --name "OpenAIのAPIキーを入力してください" | head -1) ||
  fail "the API key dialog did not appear"
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$dialog")"
# The Cancel button: 100 x 30 points at (180, 10) from the dialog's bottom left.
xdotool mousemove --sync $((X + 230)) $((Y + HEIGHT - 25)) click 1
wait_for 10 "the program to end after Cancel" ended
wait "$app_pid" && code=0 || code=$?
[ "$code" = 0 ] || fail "Cancel without a tray ended the program with $code, not 0"
[ "$(wc -l <"$work/app.err")" = 1 ] && grep -q "start ostrelle again" "$work/app.err" ||
  fail "Cancel did not say how to start again: $(cat "$work/app.err")"

# --- 2. With a tray: the icon is docked, the character boots ---------------------------------
trayer --edge bottom --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
pids+=($!)
wait_for 10 "the tray host" sh -c 'xwininfo -root -tree | grep -q "\"panel\""'
start_app
docked() { xwininfo -root -tree | grep -A6 '"panel"' | grep -q '"ostrelle"'; }
wait_for 20 "the tray icon docked in the tray host" docked
dialog=$(timeout 20 xdotool search --sync --onlyvisible --name "OpenAIのAPIキーを入力してください" | head -1) ||
  fail "the API key dialog did not appear"
timeout 5 xdotool windowfocus --sync "$dialog" || true
xdotool type --delay 20 "$key"
xdotool key Return
wait_for 20 "the character window" sh -c "xdotool search --onlyvisible --name '^ostrelle\$' | grep -q ."
wait_for 60 "the boot greeting" test -s "$work/record/request-1.json"
sleep 1
shot desk-01-tray-and-balloon

char_win=""
for w in $(xdotool search --onlyvisible --name '^ostrelle$'); do
  eval "$(xdotool getwindowgeometry --shell "$w")"
  if [ "$WIDTH" = 500 ] && [ "$HEIGHT" = 500 ]; then char_win=$w; gx=$X; gy=$Y; fi
done
[ -n "$char_win" ] || fail "no 500 x 500 character window"

# --- 3. A click on a transparent corner reaches the window below ------------------------------
xev -geometry 120x120+$((gx + 5))+$((gy + 5)) -event button >"$work/xev.log" 2>&1 &
pids+=($!)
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
before=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l)
xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) sleep 0.2 mousedown 3 sleep 0.3 mouseup 3
wait_for 10 "the tray menu" sh -c "[ \$(xdotool search --onlyvisible --pid $app_pid 2>/dev/null | wc -l) -gt $before ]"
sleep 0.5
shot desk-02-tray-menu
# Items: 表示/隠す, (separator), アプリの終了, ...
xdotool key Down Down Return
wait_for 15 "the program to end from the tray menu" ended
wait "$app_pid" && code=0 || code=$?
[ "$code" = 0 ] || fail "quit from the tray ended the program with $code"

echo "desk-e2e: PASS (screenshots in $shots)"
