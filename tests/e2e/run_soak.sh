#!/usr/bin/env bash
# Soak run of the real program against a troubled chat service (normal replies mixed with
# dropped connections, stalls, error statuses and HTML pages): a few hundred random events
# (clicks on the character and the balloon, the context menu opened and closed, lines typed
# through the talk entry, ghost switches). At the end the program is alive, every store file
# parses, resident memory grew by less than 10 % since the warm-up, and standard error holds
# only expected lines.
#
# Usage: run_soak.sh <ostrelle> <fake_chat_server> <encodings-dir>
# Needs what run_e2e.sh needs (scripts/test-services.sh provides it). Exit 77: skipped.
# SOAK_SEED repeats a run; SOAK_EVENTS sets the number of events (default 200).
set -euo pipefail

app_bin=$1 server_bin=$2 encodings=$3
seed=${SOAK_SEED:-$(( $(date +%s) % 100000 ))}
events=${SOAK_EVENTS:-200}

e2e_name=soak
e2e_context=" (seed $seed, SOAK_SEED=$seed repeats it)"
source "$(dirname "$0")/lib.sh"
require_test_services python3
python3 -c 'import yaml' 2>/dev/null || skip "python3-yaml is not installed"
e2e_begin
mkdir -p "$work/app/bin" "$work/app/share/ostrelle" "$work/data/ostrelle" "$work/home" \
  "$work/cache" "$work/record"
resources=$(dirname "$app_bin")/../share/ostrelle
cp "$app_bin" "$work/app/bin/"
cp -r "$resources/ghosts" "$resources/ghosts_ext" "$work/app/share/ostrelle/"
rm -f "$work"/app/share/ostrelle/ghosts/*/messages.json
seed_download_cache "$encodings" "$work/cache"
key="sk-soak-$seed-abcdef123456"
# A key in data.yaml counts as known (it moves to the credential store at the first save),
# so the character comes up without the key dialog.
printf 'API_Key: %s\n' "$key" >"$work/data/ostrelle/data.yaml"

start_chat_server "$server_bin" "$work/record" "$key" --troubled "$seed"
launch "$work/app/bin/ostrelle"
find_character

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$app_pid/status"; }
# A point on the character, never the one the pointer is at: "mousemove --sync" waits for
# the pointer to move.
last_x=0
character_point() {
  local x
  x=$((cx - 60 + RANDOM % 120))
  [ "$x" != "$last_x" ] || x=$((x + 1))
  last_x=$x
  echo "$x $((cy - 60 + RANDOM % 120))"
}
# Opens the context menu on the character; false when it did not show. A menu pushed up or
# left by the screen's edge opens under the pointer, which then marks an item, and the keys
# that count their way to an item would start from it: the pointer leaves the menu first.
# When no menu shows, a window that random keys opened (the key dialog, a message box) may
# hold the input, and Escape closes it, as a user would.
open_menu() {
  if ! open_context_menu $(character_point) 0.1; then
    xdotool key Escape
    return 1
  fi
  xdotool mousemove 1 1
  sleep 0.1
}

# One random event. Of the menu only 文章を送信 and the ghost submenu (k-poro, tovani,
# sample) are chosen.
step() {
  kind=$((RANDOM % 6))
  case $kind in
    0 | 1) xdotool mousemove --sync $(character_point) click 1 ;;
    2)
      if pos=$(balloon_geometry); then
        read -r _ bx by _ <<<"$pos"
        xdotool mousemove --sync $((bx + 40 + RANDOM % 40)) $((by + 40 + RANDOM % 40)) click 1
      fi
      ;;
    3) open_menu && { sleep 0.$((RANDOM % 4)); xdotool key Escape; } ;;
    4)
      if open_menu; then
        choose 文章を送信
        if entry=$(find_window 5 "文章を入力してください"); then
          timeout 5 xdotool windowfocus --sync "$entry" || true
          xdotool type --delay 5 "soak line $RANDOM"
          xdotool key Return
        fi
      fi
      ;;
    5)
      if open_menu; then
        choose ゴーストを切り替え
        sleep 0.2
        local downs=$((RANDOM % 3 + 1)) keys=()
        for ((k = 0; k < downs; k++)); do keys+=(Down); done
        xdotool key "${keys[@]}" Return
      fi
      ;;
  esac
  sleep 0.$((RANDOM % 4 + 1))
}

echo "soak: seed $seed, $events events"
RANDOM=$seed
started=$SECONDS
# About a second an event, with room for a loaded machine; a program that stops answering
# runs out of it.
budget=$((events * 8 / 5))
warmup=$((events / 4))  # fonts, glyph caches and the logs' trimmed length settle by then
# Events that took long are named, so that a run over its budget says where the time went.
kind_names=(click click balloon menu line switch)
slow=()
for ((i = 1; i <= events; i++)); do
  event_start=$SECONDS
  step
  [ $((SECONDS - event_start)) -lt 4 ] || slow+=("$i:${kind_names[$kind]}:$((SECONDS - event_start))s")
  [ ${#slow[@]} -eq 0 ] || e2e_context=" (seed $seed, SOAK_SEED=$seed repeats it; slow events: ${slow[*]})"
  app_running || fail "the program ended during event $i"
  [ $((SECONDS - started)) -lt "$budget" ] || fail "$i of $events events took longer than $budget s"
  if [ "$i" = "$warmup" ]; then
    sleep 3
    rss_start=$(rss_kib)
  fi
done
xdotool key Escape Escape
sleep 5  # replies in flight end and their logs are saved
app_running || fail "the program ended after the last event"
rss_end=$(rss_kib)
echo "soak: resident memory ${rss_start} KiB after the warm-up, ${rss_end} KiB at the end"
[ $((rss_end * 100)) -lt $((rss_start * 110)) ] ||
  fail "resident memory grew by 10 % or more (${rss_start} KiB -> ${rss_end} KiB)"

# Every store file parses.
python3 - "$work/data/ostrelle/data.yaml" <<'EOF' || fail "data.yaml does not parse"
import sys, yaml
assert isinstance(yaml.safe_load(open(sys.argv[1], encoding="utf-8")), dict)
EOF
logs=$(find "$work/data" "$work/app/share" -name messages.json)
[ -n "$logs" ] || fail "no conversation log was written"
for log in $logs; do
  python3 -c 'import json, sys; assert isinstance(json.load(open(sys.argv[1], encoding="utf-8")), list)' "$log" ||
    fail "$log does not parse"
done
leftovers=$(find "$work/data" "$work/app/share" -name '.*.tmp-*')
[ -z "$leftovers" ] || fail "temporary files are left: $leftovers"

# Standard error holds only what a troubled service explains: failed exchanges.
# Random keys may reach the settings window and turn the voice on; with no sound device on
# the test display the program says so (Qt's sound layer adds a line of its own).
unexpected=$(grep -vE '^((ostrelle: )?exchange failed: |ostrelle: 声を出せませんでした: |PulseAudioService: pa_context_connect\(\) failed$)' "$work/app.err" || true)
[ -z "$unexpected" ] || fail "unexpected lines on standard error:
$unexpected"
kinds=$(awk 1 "$work"/record/request-*.kind 2>/dev/null | sort | uniq -c | awk '{ printf "%s %s, ", $2, $1 }')
echo "soak: PASS (seed $seed; $events events in $((SECONDS - started)) s; requests: ${kinds%, })"
