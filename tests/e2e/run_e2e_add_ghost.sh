#!/usr/bin/env bash
# End-to-end run of adding a ghost from an archive in the real program: a ghost packed with
# ostrelle-ghost is chosen in 「ゴーストを追加…」 (the file dialog), the question whether to
# switch is answered, and the new ghost greets. Screenshots go to <shot-dir>.
#
# Usage: run_e2e_add_ghost.sh <ostrelle> <fake_chat_server> <encodings-dir> <shot-dir>
# Needs what run_e2e.sh needs ($OSTRELLE_TEST_DISPLAY, a session bus with an unlocked Secret
# Service: scripts/test-services.sh provides both). Exit 77: skipped.
set -euo pipefail

app_bin=$1 server_bin=$2 encodings=$3 shots=$4
key="sk-e2e-add-$(date +%s)-abcdef"

e2e_name=e2e-add-ghost
source "$(dirname "$0")/lib.sh"
require_test_services python3
e2e_begin
mkdir -p "$shots" && rm -f "$shots"/*.png
install_app "$app_bin" "$encodings" ostrelle-ghost

# The ghost to share: the sample under another name, packed as its maker would.
mkdir -p "$work/maker"
cp -r "$resources/ghosts_ext/sample" "$work/maker/luna"
sed -i 's/^name: .*/name: ルナ/' "$work/maker/luna/ghost.yaml"
(cd "$work" && LANG=C "$work/app/bin/ostrelle-ghost" pack maker/luna >/dev/null) ||
  fail "ostrelle-ghost pack failed"
archive="$work/luna.ostrelle-ghost"
[ -f "$archive" ] || fail "no archive $archive"

secret-tool clear server ostrelle user API_Key 2>/dev/null || true
start_chat_server "$server_bin" "$work/record" "$key"
launch "$work/app/bin/ostrelle"
enter_key_in_dialog "$key"
wait_for 60 "the boot greeting" test -s "$work/record/request-1.json"
find_character

# --- 「ゴーストを追加…」: the file dialog takes the archive's path --------------------------------
open_context_menu "$cx" "$cy" || fail "the context menu did not open"
choose ゴーストを追加…
dialog=$(find_window 20 "ゴーストを追加") ||
  fail "the file dialog did not appear"
sleep 0.5
timeout 5 xdotool windowfocus --sync "$dialog" || true
xdotool type --delay 20 "$archive"
shot 21-add-ghost-dialog
xdotool key Return

# --- The question: switch now (the default button) -------------------------------------------
wait_for 20 "the new ghost's folder" test -f "$data_dir/ghosts_ext/luna/ghost.yaml"
sleep 1
shot 22-add-ghost-question
xdotool key Return
log="$data_dir/ghosts_ext/luna/messages.json"
wait_for 30 "the new ghost's greeting in its log" grep -q '"role": "assistant"' "$log"
grep -q "キャラクタ: ルナ" "$log" || fail "the greeting was not asked of ルナ"
grep -q "ghost:.*ghosts_ext/luna" "$data_dir/data.yaml" || fail "the choice of ルナ was not stored"
sleep 1
shot 23-new-ghost-greets
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "e2e-add-ghost: PASS (screenshots in $shots)"
