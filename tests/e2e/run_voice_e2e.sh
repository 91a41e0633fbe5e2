#!/usr/bin/env bash
# End-to-end run of the voice in the real program, with real sound: a private PulseAudio
# server with a null sink takes what the program plays, and its monitor is recorded.
#   1. 「声を出す」 on with the chat service's speech endpoint (the local stand-in answers each
#      sentence with a tone as long as the sentence): the boot greeting is heard for as long
#      as its sentences' tones last, each sentence asked for in order without face symbols.
#   2. A long reply is stopped with Escape while it sounds: silence follows within 0.2 s.
#   3. The user's own program (a script standing in for a synthesizer) speaks the greeting
#      after a restart.
# Prints the delay from the first sentence's request to the first sound heard.
#
# Usage: run_voice_e2e.sh <ostrelle> <fake_chat_server> <encodings-dir>
# Needs what run_e2e.sh needs, plus pulseaudio, parec (pulseaudio-utils) and sox. Exit 77:
# skipped.
set -euo pipefail

app_bin=$1 server_bin=$2 encodings=$3
key="sk-e2e-voice-$(date +%s)-abcdef"

e2e_name=e2e-voice
source "$(dirname "$0")/lib.sh"
require_test_services pulseaudio parec pactl sox python3
e2e_begin
level="python3 $e2e_dir/sound_level.py"
install_app "$app_bin" "$encodings"
printf 'voice: true\n' >"$data_dir/data.yaml"

# --- the sound server and the recording ---------------------------------------------------------
pulse="$work/pulse"
mkdir -m 700 -p "$pulse"
XDG_RUNTIME_DIR="$pulse" HOME="$work/home" pulseaudio --daemonize=no --exit-idle-time=-1 \
  --disallow-exit -n --load="module-null-sink sink_name=test" \
  --load="module-native-protocol-unix auth-anonymous=1" >"$work/pulse.log" 2>&1 &
track $!
export PULSE_SERVER="unix:$pulse/pulse/native"
wait_for 10 "the sound server" pactl info
pactl set-default-sink test
rate=24000
# A stream of silence keeps the sink running, so the recording keeps time with the clock
# (an idle null sink sends its monitor nothing).
pacat --playback --raw -d test --format=s16le --rate=$rate --channels=1 </dev/zero &
track $!
parec -d test.monitor --format=s16le --rate=$rate --channels=1 --latency-msec=10 >"$work/rec.raw" &
track $!
# Where the recording is now, in seconds of sound recorded: the recording's own clock, which
# moments are compared on (not the wall clock, which an idle sink would not follow).
now() { awk -v b="$(stat -c %s "$work/rec.raw")" -v r=$rate 'BEGIN { printf "%.3f", b / 2 / r }'; }
# The recording's loudness from second $1 on: "<loud seconds> <first> <last>".
heard() { $level "$work/rec.raw" $rate "${1:-0}"; }
sum_ms() { awk '{ s += $1 } END { print s + 0 }' "$@"; }

secret-tool clear server ostrelle user API_Key 2>/dev/null || true
start_chat_server "$server_bin" "$work/record" "$key" --long-after 1

# --- 1. The boot greeting, spoken through the speech endpoint --------------------------------
launch "$work/app/bin/ostrelle"
enter_key_in_dialog "$key"
# The moment the first sentence is asked for, as closely as polling finds it.
end=$((SECONDS + 60))
until [ -s "$work/record/speech-1.json" ]; do
  [ $SECONDS -lt $end ] || fail "the first sentence was never asked for"
  sleep 0.02
done
asked=$(now)
wait_for 60 "the greeting's two sentences to be asked for" test -s "$work/record/speech-2.ms"
expected_ms=$(sum_ms "$work"/record/speech-*.ms)
sleep $(( expected_ms / 1000 + 3 ))
read -r loud first last <<<"$(heard)"
echo "$e2e_name: greeting: ${expected_ms} ms of tone sent, ${loud} s heard, from ${first} s to ${last} s"
python3 - "$work/record" <<'PY' || fail "the speech requests are not the greeting's sentences in order"
import json, sys
d = sys.argv[1]
inputs = [json.load(open(f"{d}/speech-{n}.json"))["input"] for n in (1, 2)]
body = json.load(open(f"{d}/speech-1.json"))
assert inputs == ["おはようございます。", "今日も一日、よろしくお願いしますね。"], inputs
assert body["response_format"] == "wav" and body["model"] and body["voice"], body
PY
python3 -c "import sys; e, l = float(sys.argv[1]) / 1000, float(sys.argv[2]); sys.exit(not (abs(l - e) <= 0.25 * e))" \
  "$expected_ms" "$loud" || fail "heard ${loud} s of sound for ${expected_ms} ms of speech"
python3 -c "import sys; print(f'$e2e_name: first sentence asked for to first sound: {(float(sys.argv[2]) - float(sys.argv[1])) * 1000:.0f} ms')" \
  "$asked" "$first"
find_character

# --- 2. 「止める」 (Escape in the balloon) silences a reply that still sounds -------------------
before=$(now)
xdotool mousemove --sync "$cx" "$cy" click 1
wait_for 30 "the long reply to sound" test -s "$work/record/speech-3.ms"
sound_now() { read -r l _ _ <<<"$(heard "$before")"; python3 -c "import sys; sys.exit(float(sys.argv[1]) < 0.5)" "$l"; }
wait_for 20 "the long reply to be heard" sound_now
read -r bw bx by _ <<<"$(balloon_geometry)" || fail "the balloon is not on screen"
xdotool mousemove --sync $((bx + 100)) $((by + 30))
timeout 5 xdotool windowfocus --sync "$bw" || true
stopped_at=$(now)
xdotool key Escape
sleep 2
read -r loud first last <<<"$(heard "$before")"
echo "$e2e_name: stopped at ${stopped_at} s; the long reply was heard from ${first} s to ${last} s"
python3 -c "import sys; sys.exit(not (float(sys.argv[1]) - float(sys.argv[2]) <= 0.2))" "$last" "$stopped_at" ||
  fail "sound went on $(python3 -c "import sys; print(round(float(sys.argv[1]) - float(sys.argv[2]), 3))" "$last" "$stopped_at") s after the stop"
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true

# --- 3. The user's program speaks instead --------------------------------------------------------
cat >"$work/say.sh" <<SH
#!/bin/sh
cat >>"$work/said.txt"; echo >>"$work/said.txt"
exec sox -n -r $rate -c 1 -b 16 -t wav - synth 1.0 sine 440 vol 0.4
SH
chmod +x "$work/say.sh"
printf 'voice: true\nvoice_engine: command\nvoice_command: "%s"\n' "$work/say.sh" >"$data_dir/data.yaml"
rm -f "$work"/app/share/ostrelle/ghosts/*/messages.json
start_chat_server "$server_bin" "$work/record2" "$key"  # a short greeting again
before=$(now)
launch "$work/app/bin/ostrelle"
wait_for 60 "the program to be given the greeting" test -s "$work/said.txt"
sleep 4
read -r loud first last <<<"$(heard "$before")"
echo "$e2e_name: the program's voice: ${loud} s heard; it was given: $(tr '\n' '|' <"$work/said.txt")"
python3 -c "import sys; sys.exit(not (1.6 <= float(sys.argv[1]) <= 2.6))" "$loud" ||
  fail "heard ${loud} s from the program's voice, not its two seconds"
echo "$e2e_name: PASS"
