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

skip() {
  [ "${CI:-}" = true ] && { echo "soak: FAIL (CI): $*"; exit 1; }
  echo "soak: SKIP: $*"
  exit 77
}
fail() {
  echo "soak: FAIL (seed $seed, SOAK_SEED=$seed repeats it): $*"
  [ -n "${work:-}" ] && [ -f "$work/app.err" ] && { echo "--- program stderr:"; tail -40 "$work/app.err"; }
  exit 1
}
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || fail "timed out after ${seconds}s waiting for $what"
    sleep 0.1
  done
}

[ -n "${OSTRELLE_TEST_DISPLAY:-}" ] || skip "no test display (run under scripts/test.sh)"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || skip "no session bus (run under scripts/test.sh)"
for tool in xdotool python3; do
  command -v $tool >/dev/null || skip "$tool is not installed"
done
python3 -c 'import yaml' 2>/dev/null || skip "python3-yaml is not installed"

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
mkdir -p "$work/app/bin" "$work/app/share/ostrelle" "$work/data/ostrelle" "$work/home" \
  "$work/cache" "$work/record"
resources=$(dirname "$app_bin")/../share/ostrelle
cp "$app_bin" "$work/app/bin/"
cp -r "$resources/ghosts" "$resources/ghosts_ext" "$work/app/share/ostrelle/"
rm -f "$work"/app/share/ostrelle/ghosts/*/messages.json
cp "$encodings/cl100k_base.tiktoken" "$work/cache/9b5ad71b2ce5302211f9c61530b329a4922fc6a4"
key="sk-soak-$seed-abcdef123456"
# A key in data.yaml counts as known (it moves to the credential store at the first save),
# so the character comes up without the key dialog.
printf 'API_Key: %s\n' "$key" >"$work/data/ostrelle/data.yaml"

"$server_bin" "$work/record" "$key" --troubled "$seed" >"$work/server.log" 2>&1 &
server_pid=$!
wait_for 10 "the chat server" test -s "$work/record/port"
port=$(cat "$work/record/port")

env XDG_DATA_HOME="$work/data" HOME="$work/home" TIKTOKEN_CACHE_DIR="$work/cache" \
  OPENAI_BASE_URL="http://127.0.0.1:$port/v1" "$work/app/bin/ostrelle" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!

wait_for 30 "the character window" sh -c "xdotool search --onlyvisible --name '^ostrelle\$' | grep -q ."
char_win=""
for w in $(xdotool search --onlyvisible --name '^ostrelle$'); do
  eval "$(xdotool getwindowgeometry --shell "$w")"
  if [ "$WIDTH" = 500 ] && [ "$HEIGHT" = 500 ]; then char_win=$w; cx=$((X + 250)); cy=$((Y + 300)); fi
done
[ -n "$char_win" ] || fail "no 500 x 500 character window"

alive() { kill -0 "$app_pid" 2>/dev/null; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$app_pid/status"; }
visible_windows() { xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l; }
balloon_origin() {
  for w in $(xdotool search --onlyvisible --name '^ostrelle$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" = 300 ] && [ "$HEIGHT" = 200 ]; then echo "$X $Y"; return 0; fi
  done
  return 1
}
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
# Opens the context menu on the character; false when it did not show.
open_menu() {
  local before end
  before=$(visible_windows)
  xdotool mousemove --sync $(character_point) click 3
  end=$((SECONDS + 5))
  while [ "$(visible_windows)" -le "$before" ]; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.05
  done
  sleep 0.1
}

# One random event. Menu items: quit, send text, register key, switch ghost (k-poro,
# tovani, sample); quit and the key dialog are never chosen.
step() {
  case $((RANDOM % 6)) in
    0 | 1) xdotool mousemove --sync $(character_point) click 1 ;;
    2)
      if pos=$(balloon_origin); then
        read -r bx by <<<"$pos"
        xdotool mousemove --sync $((bx + 40 + RANDOM % 40)) $((by + 40 + RANDOM % 40)) click 1
      fi
      ;;
    3) open_menu && { sleep 0.$((RANDOM % 4)); xdotool key Escape; } ;;
    4)
      if open_menu; then
        xdotool key Down Down Return
        if entry=$(timeout 5 xdotool search --sync --onlyvisible --name "文章を入力してください" | head -1); then
          timeout 5 xdotool windowfocus --sync "$entry" || true
          xdotool type --delay 5 "soak line $RANDOM"
          xdotool key Return
        fi
      fi
      ;;
    5)
      if open_menu; then
        xdotool key Down Down Down Down Right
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
warmup=$((events / 4))  # fonts, glyph caches and the logs' trimmed length settle by then
for ((i = 1; i <= events; i++)); do
  step
  alive || fail "the program ended during event $i"
  [ $((SECONDS - started)) -lt 240 ] || fail "$i of $events events took longer than 240 s"
  if [ "$i" = "$warmup" ]; then
    sleep 3
    rss_start=$(rss_kib)
  fi
done
xdotool key Escape Escape
sleep 5  # replies in flight end and their logs are saved
alive || fail "the program ended after the last event"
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
unexpected=$(grep -vE '^(ostrelle: )?exchange failed: ' "$work/app.err" || true)
[ -z "$unexpected" ] || fail "unexpected lines on standard error:
$unexpected"
kinds=$(awk 1 "$work"/record/request-*.kind 2>/dev/null | sort | uniq -c | awk '{ printf "%s %s, ", $2, $1 }')
echo "soak: PASS (seed $seed; $events events in $((SECONDS - started)) s; requests: ${kinds%, })"
