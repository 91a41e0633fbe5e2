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

e2e_name=e2e-conversation
source "$(dirname "$0")/lib.sh"
require_test_services import python3
e2e_begin
mkdir -p "$shots" && rm -f "$shots"/*.png
install_app "$app_bin" "$encodings"
# Typing after the stream at half a second a character: only a skip shows a long reply soon.
printf 'typing_interval: 0.5\n' >"$data_dir/data.yaml"

secret-tool clear server ostrelle user API_Key 2>/dev/null || true
# The boot greeting is short; every later request gets the long, slow reply.
start_chat_server "$server_bin" "$work/record" "$key" --long-after 1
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

# --- 1. First start: the key, then the boot greeting ------------------------------------------
launch "$work/app/bin/ostrelle"
enter_key_in_dialog "$key"
wait_for 60 "the boot greeting in the log" has_answers 1
find_character

# --- 2. A long reply, shown at once by a click on the balloon ------------------------------
xdotool mousemove --sync "$cx" "$cy" click 1
wait_for 20 "the long reply to begin" test -s "$work/record/request-2.json"
sleep 1.5
read -r bw bx by _ <<<"$(balloon_geometry)" || fail "the balloon is not on screen"
shot 11-long-reply-typing
xdotool mousemove --sync $((bx + 100)) $((by + 30)) click 1
sleep 0.5
shot 12-long-reply-skipped
balloon_geometry >/dev/null || fail "the click hid the balloon instead of showing the reply"
# Typed at 0.5 s a character this reply would take minutes; shown at once it is stored as
# soon as the stream ends.
wait_for 30 "the whole long reply in the log" has_answers 2
[ "$(last_answer)" = "$(cat "$work/record/long-reply.txt")" ] || fail "the stored reply is not the whole reply"
[ "$(cat "$work/record/request-2.end")" = done ] || fail "the skipped reply's stream did not end normally"

# --- 3. A reply stopped with Escape ---------------------------------------------------------
xdotool mousemove --sync "$cx" "$cy" click 1
wait_for 20 "the second long reply to begin" test -s "$work/record/request-3.json"
sleep 2
read -r bw bx by _ <<<"$(balloon_geometry)" || fail "the balloon is not on screen"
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
open_context_menu "$cx" "$cy" || fail "the context menu did not open"
shot 14-context-menu
select_item 会話を覚えておく
shot 15-keep-item
xdotool key Return
wait_for 10 "keep_conversation in data.yaml" grep -Eq "^keep_conversation: *['\"]?true" "$data_dir/data.yaml"
open_context_menu "$cx" "$cy" || fail "the context menu did not open"
choose アプリの終了
expect_exit 0 "quit from the menu"

# --- 5. A restart remembers ------------------------------------------------------------------
launch "$work/app/bin/ostrelle"
wait_for 30 "the boot request after the restart" test -s "$work/record/request-4.json"
python3 - "$work/record/request-4.json" "$shown" <<'PY' || fail "the restart did not send the remembered conversation"
import json, sys
messages = json.load(open(sys.argv[1]))["messages"]
contents = [m["content"] for m in messages]
assert sys.argv[2] in contents, "the stopped reply is not in the request"
assert contents[-1].startswith("起動しました。"), "the boot prompt is not last"
assert sum(m["role"] == "assistant" for m in messages) == 3, "an answer is missing"
PY
# The conversation goes on: its log is not archived as if it had ended, and the full record
# of what was said is in the history.
[ -z "$(find "$data_dir/history/tovani" -name '*.json' 2>/dev/null)" ] ||
  fail "a kept conversation was archived as if it had ended"
grep -qF "$shown" "$data_dir"/history/tovani/*.jsonl ||
  fail "the history's record lacks the stopped reply"
wait_for 20 "the balloon after the restart" balloon_geometry
sleep 2
shot 16-restart-remembers
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "e2e-conversation: PASS (screenshots in $shots)"
