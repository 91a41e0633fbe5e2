#!/usr/bin/env bash
# End-to-end run of the real program: first start without a key, the key typed into the
# masked dialog and kept in the credential store (never in a file), the character and its
# streamed boot greeting, a click on the character, a switch to the sample ghost through
# the context menu, and quitting from the menu. Screenshots of each stage go to <shot-dir>.
#
# Usage: run_e2e.sh <ostrelle> <fake_chat_server> <encodings-dir> <shot-dir>
# Needs $OSTRELLE_TEST_DISPLAY (an X display with a compositing manager) and a session bus
# with an unlocked Secret Service: scripts/test-services.sh provides both. Exit 77: skipped.
set -euo pipefail

app_bin=$1 server_bin=$2 encodings=$3 shots=$4
key="sk-e2e-$(date +%s)-abcdef123456"

e2e_name=e2e
source "$(dirname "$0")/lib.sh"
require_test_services import compare
e2e_begin
mkdir -p "$shots" "$work/app" "$work/data" "$work/home" "$work/cache" "$work/record"
rm -f "$shots"/*.png

# The program with its resource folder (bin/ and share/ostrelle/, as installed); built-in
# ghosts' logs go to the data folder, never beside the program.
resources=$(dirname "$app_bin")/../share/ostrelle
mkdir -p "$work/app/bin" "$work/app/share/ostrelle"
cp "$app_bin" "$work/app/bin/"
cp -r "$resources/ghosts" "$resources/ghosts_ext" "$work/app/share/ostrelle/"
rm -f "$work"/app/share/ostrelle/ghosts/*/messages.json
seed_download_cache "$encodings" "$work/cache"

# --- 0. A start that fails ends before any window, with its message and exit status 1 -------
mkdir -p "$work/broken/bin" "$work/broken/share/ostrelle/ghosts"  # no default ghost
cp "$app_bin" "$work/broken/bin/"
cp -r "$resources/ghosts_ext" "$work/broken/share/ostrelle/"
set +e
env XDG_DATA_HOME="$work/broken-data" HOME="$work/home" timeout 30 "$work/broken/bin/ostrelle" \
  >"$work/broken.out" 2>"$work/broken.err"
code=$?
set -e
[ "$code" = 1 ] || fail "a start without the default ghost ended with $code, not 1"
grep -q "発見できませんでした" "$work/broken.err" || fail "the start failure was not reported: $(cat "$work/broken.err")"
[ -z "$(xdotool search --onlyvisible --name '.' 2>/dev/null)" ] || fail "a window is left on screen"

# QtKeychain keeps the key under server=<service>, user=<account>.
lookup_key() { secret-tool lookup server ostrelle user API_Key 2>/dev/null; }
secret-tool clear server ostrelle user API_Key 2>/dev/null || true
[ -z "$(lookup_key)" ] || fail "a key is already stored before the first start"

start_chat_server "$server_bin" "$work/record" "$key"
launch "$work/app/bin/ostrelle"
data_dir="$work/data/ostrelle"

# --- 1. First start: the API key dialog is the only window ---------------------------------
dialog=$(find_window 20 "OpenAIのAPIキーを入力してください") ||
  fail "the API key dialog did not appear"
sleep 0.5
[ -z "$(xdotool search --onlyvisible --name '^ostrelle$' 2>/dev/null)" ] ||
  fail "another window is visible beside the API key dialog"
[ -d "$data_dir/ghosts_ext/sample" ] || fail "the sample ghost was not placed"
shot 01-api-key-dialog

timeout 5 xdotool windowfocus --sync "$dialog" || true
xdotool type --delay 20 "$key"
sleep 0.5
shot 02-api-key-typed
xdotool key Return

# --- 2. The key is in the credential store, in no file --------------------------------------
wait_for 20 "the key in the credential store" test "$(lookup_key)" = "$key"
[ "$(lookup_key)" = "$key" ] || fail "the stored key differs from the key typed"

# --- 3. The character appears and its boot greeting streams in ------------------------------
find_character
boot_log="$data_dir/ghosts/tovani/messages.json"  # built-in ghosts' logs: in the data folder
wait_for 60 "the boot greeting in tovani's log" grep -q '"role": "assistant", "content": "\[呆れ\]おはようございます' "$boot_log"
sleep 0.5
shot 03-boot-greeting
if find "$work/app" -name messages.json | grep -q .; then fail "a log was written beside the program"; fi
[ "$(cat "$work/record/request-1.auth")" = ok ] || fail "the first request did not carry the key"
grep -q '"stream": *true' "$work/record/request-1.json" || fail "the request was not a streamed one"
grep -q '"model": *"gpt-3.5-turbo"' "$work/record/request-1.json" || fail "the request named another model"
if grep -rqF "$key" "$work/data" "$work/home" "$work/app" "$work/app.out" "$work/app.err"; then
  fail "the key was written to a file or an output stream"
fi

crop() { convert "$shots/$1.png" -crop "500x500+$gx+$gy" +repage "$work/$1-char.png"; }

# --- 4. A click on the character starts the click exchange ----------------------------------
xdotool mousemove --sync "$cx" "$cy" click 1
wait_for 20 "the click request" test -s "$work/record/request-2.json"
wait_for 60 "the click reply in tovani's log" grep -q '\[振り向き\]はい、なんでしょう' "$boot_log"
sleep 0.5
shot 04-click-reply
crop 04-click-reply

# --- 5. Switch to the sample ghost through the context menu ---------------------------------
open_context_menu "$cx" "$cy" || fail "the context menu did not open"
shot 05-context-menu
before=$(visible_windows)
choose ゴーストを切り替え  # its submenu: k-poro, tovani, sample
wait_for 10 "the ghost submenu" more_windows_than "$before"
sleep 0.3
shot 06-ghost-submenu
xdotool key Down Down Return
wait_for 20 "the switch in data.yaml" grep -q 'ghosts_ext/sample' "$data_dir/data.yaml"
sample_log="$data_dir/ghosts_ext/sample/messages.json"
wait_for 60 "the sample ghost's greeting" grep -q 'ミントです' "$sample_log"
sleep 0.5
shot 07-sample-ghost
crop 07-sample-ghost
diff_pixels=$(compare -metric AE "$work/04-click-reply-char.png" "$work/07-sample-ghost-char.png" null: 2>&1 || true)
[ "${diff_pixels%% *}" -gt 1000 ] 2>/dev/null || fail "the picture did not change with the ghost (differing pixels: $diff_pixels)"
if grep -qF "$key" "$data_dir/data.yaml"; then fail "data.yaml holds the key"; fi

# --- 6. The balloon's reply button opens the talk entry; a typed line goes to the ghost -----
# The reply button sits at the middle of the balloon body's bottom, whose edge is 30 points
# above the window's.
# has_answers <n> <log>: the log holds at least n replies.
has_answers() { [ "$(grep -o '"role": "assistant"' "$2" | wc -l)" -ge "$1" ]; }
pos=$(balloon_geometry) || fail "the balloon is not on screen"
read -r _ bx by bh <<<"$pos"
xdotool mousemove --sync $((bx + 140)) $((by + bh - 14 - 30 - 17)) click 1
entry=$(find_window 10 "文章を入力してください") ||
  fail "the talk entry did not open from the reply button"
timeout 5 xdotool windowfocus --sync "$entry" || true
xdotool type --delay 20 "hello from the e2e test"
sleep 0.3
shot 08-talk-entry
xdotool key Return
wait_for 20 "the typed line's request" test -s "$work/record/request-4.json"
grep -q 'hello from the e2e test' "$work/record/request-4.json" || fail "the typed line was not sent"
wait_for 60 "the answer to the typed line" has_answers 2 "$sample_log"
sleep 0.5

# --- 7. The balloon is dragged with the pointer, and a short click hides it -----------------
xdotool mousemove --sync $((bx + 60)) $((by + 60)) mousedown 1
for step in 1 2 3 4 5; do
  sleep 0.1
  xdotool mousemove --sync $((bx + 60)) $((by + 60 - step * 30))
done
xdotool mouseup 1
sleep 0.5
pos=$(balloon_geometry) || fail "the balloon vanished while dragged"
read -r _ nx ny _ <<<"$pos"
[ "$nx" = "$bx" ] && [ "$ny" = $((by - 150)) ] || fail "the balloon did not follow the pointer ($bx,$by -> $nx,$ny)"
shot 09-balloon-dragged
xdotool mousemove --sync $((nx + 60)) $((ny + 60)) click 1
wait_for 10 "the balloon to hide on a click" balloon_hidden

# --- 8. Quit from the context menu ----------------------------------------------------------
open_context_menu "$cx" "$cy" || fail "the context menu did not open"
choose アプリの終了
expect_exit 0 "quit from the menu"

echo "e2e: PASS (screenshots in $shots)"
