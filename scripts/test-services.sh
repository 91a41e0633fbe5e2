#!/usr/bin/env bash
# Runs the given command with the test services up: an unlocked gnome-keyring on the
# current (private) session bus, and Xvfb with xcompmgr on a free display.
# Meant to run inside dbus-run-session (see test.sh).
set -euo pipefail

printf %s ostrelle-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null

display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 50); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.1
done
DISPLAY=$display xcompmgr >/dev/null 2>&1 &
xcompmgr_pid=$!
cleanup() {
  kill "$xcompmgr_pid" "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# Widget tests run offscreen; the end-to-end tests use this display.
export OSTRELLE_TEST_DISPLAY=$display
"$@"
