#!/usr/bin/env bash
# End-to-end run of the conversation controls in the real program: a long reply that a
# click on the balloon shows at once, a reply stopped with Escape (the connection is cut and
# the shown part kept), then 「会話を覚えておく」 from the context menu and a restart that
# remembers the conversation. Screenshots of each stage go to <shot-dir>.
#
# Usage: run_e2e_conversation.sh <ostrelle> <fake_chat_server> <encodings-dir> <shot-dir>
# Needs what run_e2e.sh needs ($OSTRELLE_TEST_DISPLAY, a session bus with an unlocked Secret
# Service: scripts/test-services.sh provides both). Exit 77: skipped.
set -euo pipefail

app_bin=$1 server_bin=$2 encodings=$3 shots=$4
key="sk-e2e-conv-$(date +%s)-abcdef"

skip() {
  [ "${CI:-}" = true ] && { echo "e2e-conversation: FAIL (CI): $*"; exit 1; }
  echo "e2e-conversation: SKIP: $*"
  exit 77
}
fail() {
  echo "e2e-conversation: FAIL: $*"
  [ -n "${work:-}" ] && [ -f "$work/app.err" ] && { echo "--- program stderr:"; cat "$work/app.err"; }
  exit 1
}
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || fail "timed out after ${seconds}s waiting for $what"
    sleep 0.2
  done
}
shot() { import -display "$DISPLAY" -window root "$shots/$1.png"; echo "e2e-conversation: screenshot $1.png"; }

[ -n "${OSTRELLE_TEST_DISPLAY:-}" ] || skip "no test display (run under scripts/test.sh)"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || skip "no session bus with a credential store (run under scripts/test.sh)"
for tool in xdotool import secret-tool python3; do
  command -v $tool >/dev/null || skip "$tool is not installed"
done
timeout 10 secret-tool search --all service ostrelle-e2e-probe >/dev/null 2>&1 ||
  skip "no Secret Service on the session bus"

export DISPLAY=$OSTRELLE_TEST_DISPLAY QT_QPA_PLATFORM=xcb
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY DATA_GYM_CACHE_DIR
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost

work=$(mktemp -d)
app_pid="" server_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$shots" "$work/app/bin" "$work/app/share/ostrelle" "$work/data/ostrelle" "$work/home" "$work/record" "$work/cache"
rm -f "$shots"/*.png
resources=$(dirname "$app_bin")/../share/ostrelle
cp "$app_bin" "$work/app/bin/"
cp -r "$resources"/. "$work/app/share/ostrelle/"
rm -f "$work"/app/share/ostrelle/ghosts/*/messages.json
# The tokenizer's download cache, seeded (file named by the SHA-1 of the rank file's address).
cp "$encodings/cl100k_base.tiktoken" "$work/cache/9b5ad71b2ce5302211f9c61530b329a4922fc6a4"
data_dir="$work/data/ostrelle"
# Typing after the stream at half a second a character: only a skip shows a long reply soon.
printf 'typing_interval: 0.5\n' >"$data_dir/data.yaml"

secret-tool clear server ostrelle user API_Key 2>/dev/null || true
# The boot greeting is short; every later request gets the long, slow reply.
"$server_bin" "$work/record" "$key" --long-after 1 >"$work/server.log" 2>&1 &
server_pid=$!
wait_for 10 "the chat server" test -s "$work/record/port"
port=$(cat "$work/record/port")

start_app() {
  env XDG_DATA_HOME="$work/data" HOME="$work/home" TIKTOKEN_CACHE_DIR="$work/cache" \
    OPENAI_BASE_URL="http://127.0.0.1:$port/v1" "$work/app/bin/ostrelle" >>"$work/app.out" 2>>"$work/app.err" &
  app_pid=$!
}
# Tovani's log, wherever this version keeps a built-in ghost's log.
tovani_log() {
  local f
  for f in "$data_dir/ghosts/tovani/messages.json" "$work/app/share/ostrelle/ghosts/tovani/messages.json"; do
    [ -f "$f" ] && { echo "$f"; return 0; }
  done
  return 1
}
# The content of the log's last assistant message.
last_answer() {
  python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); print(next(x["content"] for x in reversed(m) if x["role"]=="assistant"), end="")' "$(tovani_log)"
}
answers() { python3 -c 'import json,sys; print(sum(x["role"]=="assistant" for x in json.load(open(sys.argv[1]))))' "$(tovani_log)"; }
has_answers() { [ "$(answers)" -ge "$1" ]; }
balloon_window() {
  for w in $(xdotool search --onlyvisible --name '^ostrelle$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    # The balloon: the program's other "ostrelle" window; its body's top left is 34 points in
    # from the left (the tail's zone) and 14 from the top.
    if [ "$WIDTH" != 500 ] || [ "$HEIGHT" != 500 ]; then echo "$w $((X + 34)) $((Y + 14))"; return 0; fi
  done
  return 1
}
visible_windows() { xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l; }
more_windows_than() { [ "$(visible_windows)" -gt "$1" ]; }

# --- 1. First start: the key, then the boot greeting ------------------------------------------
start_app
dialog=$(timeout 20 xdotool search --sync --onlyvisible --name "OpenAIのAPIキーを入力してください" | head -1) ||
  fail "the API key dialog did not appear"
timeout 5 xdotool windowfocus --sync "$dialog" || true
xdotool type --delay 20 "$key"
xdotool key Return
wait_for 60 "the boot greeting in the log" has_answers 1
char_win=""
for w in $(xdotool search --onlyvisible --name '^ostrelle$'); do
  eval "$(xdotool getwindowgeometry --shell "$w")"
  if [ "$WIDTH" = 500 ] && [ "$HEIGHT" = 500 ]; then char_win=$w; cx=$((X + 250)); cy=$((Y + 300)); fi
done
[ -n "$char_win" ] || fail "no 500 x 500 character window"

# --- 2. A long reply, shown at once by a click on the balloon ------------------------------
xdotool mousemove --sync "$cx" "$cy" click 1
wait_for 20 "the long reply to begin" test -s "$work/record/request-2.json"
sleep 1.5
read -r bw bx by <<<"$(balloon_window)" || fail "the balloon is not on screen"
shot 11-long-reply-typing
xdotool mousemove --sync $((bx + 100)) $((by + 30)) click 1
sleep 0.5
shot 12-long-reply-skipped
balloon_window >/dev/null || fail "the click hid the balloon instead of showing the reply"
# Typed at 0.5 s a character this reply would take minutes; shown at once it is stored as
# soon as the stream ends.
wait_for 30 "the whole long reply in the log" has_answers 2
[ "$(last_answer)" = "$(cat "$work/record/long-reply.txt")" ] || fail "the stored reply is not the whole reply"
[ "$(cat "$work/record/request-2.end")" = done ] || fail "the skipped reply's stream did not end normally"

# --- 3. A reply stopped with Escape ---------------------------------------------------------
xdotool mousemove --sync "$cx" "$cy" click 1
wait_for 20 "the second long reply to begin" test -s "$work/record/request-3.json"
sleep 2
read -r bw bx by <<<"$(balloon_window)" || fail "the balloon is not on screen"
xdotool mousemove --sync $((bx + 100)) $((by + 30))
timeout 5 xdotool windowfocus --sync "$bw" || true
xdotool key Escape
wait_for 10 "the connection to be cut" test -s "$work/record/request-3.end"
[ "$(cat "$work/record/request-3.end")" = cut ] || fail "the stopped reply was sent to its end"
wait_for 10 "the shown part in the log" has_answers 3
shown=$(last_answer)
full=$(cat "$work/record/long-reply.txt")
[ -n "$shown" ] && [ "$shown" != "$full" ] && [ "${full#"$shown"}" != "$full" ] ||
  fail "the stored part is not a beginning of the reply: '$shown'"
sleep 0.5
shot 13-reply-stopped

# --- 4. 「会話を覚えておく」 from the context menu, then quit ---------------------------------
before=$(visible_windows)
xdotool mousemove --sync "$cx" "$cy" click 3
wait_for 10 "the context menu" more_windows_than "$before"
sleep 0.3
shot 14-context-menu
# From the end of the menu: 「おしゃべりを控える」, then 「会話を覚えておく」.
xdotool key Up Up
sleep 0.3
shot 15-keep-item
xdotool key Return
wait_for 10 "keep_conversation in data.yaml" grep -Eq "^keep_conversation: *['\"]?true" "$data_dir/data.yaml"
before=$(visible_windows)
xdotool mousemove --sync "$cx" "$cy" click 3
wait_for 10 "the context menu" more_windows_than "$before"
sleep 0.3
xdotool key Down Return
wait_for 15 "the program to end" sh -c "! kill -0 $app_pid"
wait "$app_pid" && code=0 || code=$?
app_pid=""
[ "$code" = 0 ] || fail "the program ended with $code"

# --- 5. A restart remembers ------------------------------------------------------------------
start_app
wait_for 30 "the boot request after the restart" test -s "$work/record/request-4.json"
python3 - "$work/record/request-4.json" "$shown" <<'PY' || fail "the restart did not send the remembered conversation"
import json, sys
messages = json.load(open(sys.argv[1]))["messages"]
contents = [m["content"] for m in messages]
assert sys.argv[2] in contents, "the stopped reply is not in the request"
assert contents[-1].startswith("起動しました。"), "the boot prompt is not last"
assert sum(m["role"] == "assistant" for m in messages) == 3, "an answer is missing"
PY
[ ! -d "$data_dir/history/tovani" ] || [ -z "$(ls -A "$data_dir/history/tovani")" ] ||
  fail "a kept conversation was archived as if it had ended"
wait_for 20 "the balloon after the restart" balloon_window
sleep 2
shot 16-restart-remembers
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "e2e-conversation: PASS (screenshots in $shots)"
