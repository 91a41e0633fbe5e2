#!/usr/bin/env bash
# End-to-end run of the ghost's long-term memory in the real program: with 「思い出を残す」 on,
# a few typed lines (one tells the user's name) make the program fold the conversation into
# the ghost's memory in the background; the window 「思い出」 shows it; after a restart the
# boot request carries the remembered fact in its first message. Screenshots go to <shot-dir>.
#
# Usage: run_e2e_memory.sh <ostrelle> <fake_chat_server> <encodings-dir> <shot-dir>
# Needs what run_e2e.sh needs ($OSTRELLE_TEST_DISPLAY, a session bus with an unlocked Secret
# Service: scripts/test-services.sh provides both). Exit 77: skipped.
set -euo pipefail

app_bin=$1 server_bin=$2 encodings=$3 shots=$4
key="sk-e2e-memory-$(date +%s)-abcdef"
fact="My name is Haruka and I grow tomatoes"

e2e_name=e2e-memory
source "$(dirname "$0")/lib.sh"
require_test_services import python3
e2e_begin
mkdir -p "$shots" && rm -f "$shots"/*.png
install_app "$app_bin" "$encodings"
memory_file="$data_dir/memory/tovani.json"
printf 'typing_interval: 0\nmemory: true\n' >"$data_dir/data.yaml"

secret-tool clear server ostrelle user API_Key 2>/dev/null || true
start_chat_server "$server_bin" "$work/record" "$key"
log="$data_dir/ghosts/tovani/messages.json"
answers() { python3 -c 'import json,sys; print(sum(x["role"]=="assistant" for x in json.load(open(sys.argv[1]))))' "$log"; }
has_answers() { [ "$(answers)" -ge "$1" ]; }
requests() { find "$work/record" -name 'request-*.json' | wc -l; }
# say <line> <answers>: types the line into the talk entry and waits for its answer.
say() {
  open_context_menu "$cx" "$cy" || fail "the context menu did not open"
  choose 文章を送信
  local entry
  entry=$(find_window 10 "文章を入力してください") ||
    fail "the talk entry did not open"
  timeout 5 xdotool windowfocus --sync "$entry" || true
  xdotool type --delay 15 "$1"
  xdotool key Return
  wait_for 30 "the answer to '$1'" has_answers "$2"
}

# --- 1. Boot, then three typed lines: the third makes a memory update due ------------------
launch "$work/app/bin/ostrelle"
enter_key_in_dialog "$key"
wait_for 60 "the boot greeting in the log" has_answers 1
find_character
say "$fact." 2
say "I drink green tea every morning." 3
say "See you tomorrow." 4
wait_for 30 "the fact in the memory file" grep -q "Haruka" "$memory_file"
grep -l '^memory$' "$work/record"/request-*.kind >/dev/null || fail "no memory request was made"
[ "$(stat -c %a "$memory_file")" = 600 ] || fail "the memory file is not the user's alone"
grep -qF "$key" "$memory_file" && fail "the memory file holds the key"

# --- 2. The window 「思い出」 shows what the ghost remembers ---------------------------------
open_context_menu "$cx" "$cy" || fail "the context menu did not open"
choose 思い出
memory_win=$(find_window 10 "思い出 - ") ||
  fail "the memory window did not open"
sleep 0.5
shot 21-memory-window
xdotool windowclose "$memory_win" 2>/dev/null || xdotool windowunmap "$memory_win"

# --- 3. Quit and restart: the boot request carries the memory --------------------------------
before=$(requests)
open_context_menu "$cx" "$cy" || fail "the context menu did not open"
choose アプリの終了
expect_exit 0 "quit from the menu"
launch "$work/app/bin/ostrelle"
boot_request() {
  local n kind
  for ((n = before + 1; n <= $(requests); n++)); do
    kind=$(cat "$work/record/request-$n.kind" 2>/dev/null || true)
    [ "$kind" = memory ] || { echo "$work/record/request-$n.json"; return 0; }
  done
  return 1
}
wait_for 30 "the boot request after the restart" boot_request
python3 - "$(boot_request)" <<'PY' || fail "the boot request does not carry the memory"
import json, sys
messages = json.load(open(sys.argv[1]))["messages"]
first = messages[0]["content"]
assert "【思い出】" in first, "no memory section in the first message"
assert "Haruka" in first, "the remembered name is not in the first message"
assert messages[-1]["content"].startswith("起動しました。"), "the boot prompt is not last"
PY
wait_for 20 "the balloon after the restart" balloon_geometry
sleep 1
shot 22-restart-remembers
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "e2e-memory: PASS (screenshots in $shots)"
