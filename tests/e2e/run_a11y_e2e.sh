#!/usr/bin/env bash
# Screen readers and the real program over AT-SPI: with accessibility on, the character,
# the balloon's text and the talk entry's field have names, none of the shown controls is
# nameless, and a finished reply is announced.
#
# Usage: run_a11y_e2e.sh <ostrelle> <fake_chat_server> <encodings-dir>
# Needs what run_e2e.sh needs, python3-pyatspi and at-spi2-core. Exit 77: skipped.
set -euo pipefail

app_bin=$1 server_bin=$2 encodings=$3
key="sk-e2e-a11y-$(date +%s)-abcdef"

e2e_name=e2e-a11y
source "$(dirname "$0")/lib.sh"
# The accessibility client is Debian's, for Debian's Python (not another python3 on PATH).
py=/usr/bin/python3
require_test_services "$py"
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || skip "at-spi2-core is not installed"
"$py" -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"
probe="$(dirname "$0")/a11y_probe.py"
e2e_begin
mkdir -p "$work/data/ostrelle" "$work/home" "$work/record" "$work/cache"
seed_download_cache "$encodings" "$work/cache"

# The accessibility bus of this (private) session.
"$launcher" --launch-immediately >/dev/null 2>&1 &
track $!
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0

secret-tool clear server ostrelle user API_Key 2>/dev/null || true
start_chat_server "$server_bin" "$work/record" "$key"
launch "$app_bin"
enter_key_in_dialog "$key"
find_character

# Names of what shows: the character and the balloon with the greeting.
wait_for 30 "the greeting" test -s "$work/record/request-1.json"
sleep 2
timeout 60 "$py" "$probe" names >"$work/names.txt" || fail "the names could not be read"
cat "$work/names.txt"
grep -qP '\tゴースト\t' "$work/names.txt" || fail "the character has no name"
grep -qP '\tゴーストのことば\t' "$work/names.txt" || fail "the balloon's text has no name"
nameless=$(awk -F'\t' '$2 == "" && $1 != "filler" && $1 != "scroll bar"' "$work/names.txt")
[ -z "$nameless" ] || fail "nameless controls: $nameless"

# The talk entry's field, opened from the character's menu.
open_context_menu "$cx" "$cy" || fail "the character's menu did not open"
choose "文章を送信"
sleep 1
timeout 60 "$py" "$probe" names >"$work/names2.txt" || fail "the names could not be read"
grep -qP '\t文章を入力してください\t' "$work/names2.txt" || fail "the talk entry's field has no name"

# A reply, announced when it is finished.
timeout 60 "$py" "$probe" announced 30 >"$work/announced.txt" &
listener=$!
sleep 2
xdotool type --delay 20 "hello"
xdotool key Return
wait "$listener" || fail "the finished reply was not announced"
[ -s "$work/announced.txt" ] || fail "the announcement carried no text"
echo "$e2e_name: announced: $(cat "$work/announced.txt")"
echo "$e2e_name: PASS"
