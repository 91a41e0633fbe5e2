#!/usr/bin/env bash
# End-to-end drills of the real program against what a machine can do to it: a download cache
# whose rank file entry is a FIFO, a second start on the same data folder, a first instance
# killed with SIGKILL, and a data folder on a full disk and on a read-only one.
#
# Usage: run_e2e_drills.sh <ostrelle> <fake_chat_server> <encodings-dir>
# Needs what run_e2e.sh needs ($OSTRELLE_TEST_DISPLAY, a session bus with an unlocked Secret
# Service: scripts/test-services.sh provides both); the disk drills need the right to mount a
# small tmpfs in a mount namespace of this script's own (root). Exit 77: skipped.
set -euo pipefail

# The disk drills mount inside a private mount namespace, so nothing shows outside.
if [ -z "${OSTRELLE_DRILL_NS:-}" ] && [ "$(id -u)" = 0 ] && unshare -m --propagation private true 2>/dev/null; then
  export OSTRELLE_DRILL_NS=1
  exec unshare -m --propagation private bash "$0" "$@"
fi

app_bin=$1 server_bin=$2 encodings=$3
key="sk-e2e-drill-$(date +%s)-abcdef"

e2e_name=e2e-drills
source "$(dirname "$0")/lib.sh"
require_test_services python3
e2e_begin
mkdir -p "$work/app/bin" "$work/app/share/ostrelle" "$work/data/ostrelle" "$work/home" "$work/record" "$work/cache"
resources=$(dirname "$app_bin")/../share/ostrelle
cp "$app_bin" "$work/app/bin/"
cp -r "$resources"/. "$work/app/share/ostrelle/"
# The shipped rank file is what serves while the cache holds a FIFO.
mkdir -p "$work/app/share/ostrelle/encodings"
cp "$encodings/cl100k_base.tiktoken" "$work/app/share/ostrelle/encodings/"
data_dir="$work/data/ostrelle"
secret-tool clear server ostrelle user API_Key 2>/dev/null || true
start_chat_server "$server_bin" "$work/record" "$key"
answers() {
  python3 -c 'import json,sys; print(sum(x["role"]=="assistant" for x in json.load(open(sys.argv[1]))))' \
    "$data_dir/ghosts/tovani/messages.json" 2>/dev/null || echo 0
}
has_answers() { [ "$(answers)" -ge "$1" ]; }

# message_boxes: the program's visible "ostrelle" windows that are not the 500 x 500
# character (the balloon is hidden while these drills look).
message_boxes() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$app_pid" --name '^ostrelle$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    if [ "$WIDTH" != 500 ] || [ "$HEIGHT" != 500 ]; then echo "$w"; fi
  done
}
# dismiss_message_box: waits (30 s at most) for a message box of the program, closes it with
# Return and waits for it to be gone.
dismiss_message_box() {
  local box
  for _ in $(seq 150); do
    box=$(message_boxes | head -1)
    [ -n "$box" ] && break
    sleep 0.2
  done
  [ -n "$box" ] || return 1
  xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key Return 2>/dev/null || true
  for _ in $(seq 50); do
    message_boxes | grep -qx "$box" || return 0
    sleep 0.2
  done
  return 1
}

# --- 1. The download cache's rank file entry is a FIFO: the shipped copy serves -------------
mkfifo "$work/cache/9b5ad71b2ce5302211f9c61530b329a4922fc6a4"
launch "$work/app/bin/ostrelle"
first=$app_pid
enter_key_in_dialog "$key"
wait_for 60 "the boot greeting despite a FIFO in the download cache" has_answers 1
find_character

# --- 2. A second start on the same data folder: the first stays alone -----------------------
env XDG_DATA_HOME="$work/data" HOME="$work/home" TIKTOKEN_CACHE_DIR="$work/cache" \
  OPENAI_BASE_URL="http://127.0.0.1:$port/v1" "$work/app/bin/ostrelle" >"$work/second.out" 2>"$work/second.err" &
app_pid=$!
track "$app_pid"
expect_exit 0 "a second start on the same data folder"
[ "$(wc -l <"$work/second.err")" = 1 ] || fail "the second start said more than one line: $(cat "$work/second.err")"
grep -q "already running" "$work/second.err" || fail "the second start did not say why it ended: $(cat "$work/second.err")"
grep -q "brought to the front" "$work/second.err" || fail "the running one was not reached: $(cat "$work/second.err")"
kill -0 "$first" || fail "the first instance ended"
app_pid=$first

# --- 3. Killed with SIGKILL: the lock goes with it, the next start runs ---------------------
kill -9 "$first"
wait "$first" 2>/dev/null || true
launch "$work/app/bin/ostrelle"
find_character
sleep 2
app_running || fail "a start after a killed instance ended: $(cat "$work/app.err")"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true

# --- 4. The data folder on a full disk, then on a read-only one: the character still stands -
if [ -z "${OSTRELLE_DRILL_NS:-}" ]; then
  echo "$e2e_name: no mount namespace here; the disk drills are left out" >&2
  exit 0
fi
disk="$work/disk"
mkdir -p "$disk"
mount -t tmpfs -o size=4m tmpfs "$disk" || { echo "$e2e_name: cannot mount a tmpfs; disk drills left out" >&2; exit 0; }
cp -a "$data_dir" "$disk/ostrelle"
dd if=/dev/zero of="$disk/filler" bs=4k 2>/dev/null || true  # until the disk is full
for drill in full read-only; do
  if [ "$drill" = read-only ]; then
    # The full disk's run left its old log set aside for the history; the read-only drill
    # starts from the data folder alone, so that only its own two boxes come.
    rm -f "$disk"/ostrelle/ghosts/*/.messages.json.*
    mount -o remount,ro "$disk"
  fi
  : >"$work/app.err"
  env XDG_DATA_HOME="$disk" HOME="$work/home" TIKTOKEN_CACHE_DIR="$work/cache" \
    OPENAI_BASE_URL="http://127.0.0.1:$port/v1" "$work/app/bin/ostrelle" >>"$work/app.out" 2>>"$work/app.err" &
  app_pid=$!
  track "$app_pid"
  # The sample's copy is told first, then the log that cannot be started; the character
  # stands between the two.
  dismiss_message_box || fail "$drill disk: no message box about the sample's copy: $(cat "$work/app.err")"
  find_character
  dismiss_message_box || fail "$drill disk: no message box about the log: $(cat "$work/app.err")"
  sleep 1
  app_running || fail "$drill disk: the program ended: $(cat "$work/app.err")"
  grep -q "サンプルゴーストをデータフォルダへコピーできませんでした" "$work/app.err" ||
    fail "$drill disk: the failed copy was not told: $(cat "$work/app.err")"
  grep -q "会話ログを用意できませんでした" "$work/app.err" ||
    fail "$drill disk: the log that cannot be written was not told: $(cat "$work/app.err")"
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
done
umount "$disk"
echo "$e2e_name: passed"
