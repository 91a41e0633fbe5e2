#!/usr/bin/env bash
# End-to-end run of the installed program: the package is made with cpack from the build
# tree and checked with lintian, unpacked with dpkg-deb into a temporary root that is then
# made read-only, and the unpacked usr/bin/ostrelle is started with an empty tokenizer
# download cache, no network and the chat service at a local stand-in. The API key dialog
# appears, the typed key is accepted, the boot greeting streams in and is saved in the data
# folder, the login item writes an autostart entry naming the unpacked program, and nothing
# under the unpacked tree changes.
#
# Usage: run_installed.sh <build-dir> <fake_chat_server>
# Needs $OSTRELLE_TEST_DISPLAY and a session bus with an unlocked Secret Service
# (scripts/test-services.sh). Exit 77: skipped.
set -euo pipefail

build=$1 server_bin=$2
key="sk-install-$(date +%s)-abcdef123456"
cl100k_sha256=223921b76ee99bde995b7ff738513eef100fb51d18c93597a113bcffe865b2a7

# Under CI the test services and tools are always installed: a missing one is a failure.
skip() {
  [ "${CI:-}" = true ] && { echo "install: FAIL (CI): $*"; exit 1; }
  echo "install: SKIP: $*"
  exit 77
}
fail() {
  echo "install: FAIL: $*"
  [ -n "${work:-}" ] && [ -f "$work/app.err" ] && { echo "--- program stderr:"; cat "$work/app.err"; }
  exit 1
}
wait_for() {  # wait_for <seconds> <what> <command...>
  local seconds=$1 what=$2
  shift 2
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || fail "timed out after ${seconds}s waiting for $what"
    sleep 0.2
  done
}

[ -n "${OSTRELLE_TEST_DISPLAY:-}" ] || skip "no test display (\$OSTRELLE_TEST_DISPLAY is empty; run under scripts/test.sh)"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || skip "no session bus with a credential store (run under scripts/test.sh)"
for tool in cpack dpkg-deb dpkg-shlibdeps lintian xdotool secret-tool sha256sum desktop-file-validate \
  appstreamcli; do
  command -v $tool >/dev/null || skip "$tool is not installed"
done
timeout 10 secret-tool search --all service ostrelle-install-probe >/dev/null 2>&1 ||
  skip "no Secret Service on the session bus"

export DISPLAY=$OSTRELLE_TEST_DISPLAY QT_QPA_PLATFORM=xcb
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY DATA_GYM_CACHE_DIR
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
# No network: anything but the local chat service goes to a closed local port and fails at
# once, so the greeting can only come with the rank file shipped in the package.
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9

work=$(mktemp -d)
app_pid="" server_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/pkg" "$work/data" "$work/config" "$work/home" "$work/cache" "$work/record"

# --- 1. The package, as scripts/package.sh makes it, unpacked into a read-only root --------
cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/pkg/ostrelle_*_"$(dpkg --print-architecture)".deb)
[ -f "${debs[0]}" ] || fail "cpack made no ostrelle_<version>_<arch>.deb: $(ls "$work/pkg")"
lintian --fail-on error "${debs[0]}" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian found errors in the package"; }
root="$work/root"
dpkg-deb -x "${debs[0]}" "$root"

for f in usr/bin/ostrelle usr/bin/ostrelle-tokens usr/share/ostrelle/ghosts/tovani/ghost_info.yaml \
  usr/share/ostrelle/ghosts/k-poro/ghost_info.yaml usr/share/ostrelle/ghosts_ext/sample/ghost.yaml \
  usr/share/ostrelle/encodings/cl100k_base.tiktoken usr/share/applications/ostrelle.desktop \
  usr/share/icons/hicolor/scalable/apps/ostrelle.svg usr/share/doc/ostrelle/copyright \
  usr/share/doc/ostrelle/changelog.gz; do
  [ -f "$root/$f" ] || fail "the package lacks $f"
done
for size in 48 64 128 256 512; do
  [ -f "$root/usr/share/icons/hicolor/${size}x${size}/apps/ostrelle.png" ] || fail "no ${size}px icon"
done
[ "$(sha256sum <"$root/usr/share/ostrelle/encodings/cl100k_base.tiktoken")" = "$cl100k_sha256  -" ] ||
  fail "the shipped cl100k_base rank file is not the published one"
desktop-file-validate "$root/usr/share/applications/ostrelle.desktop" || fail "the desktop entry is not valid"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log"; fail "the AppStream metadata is not valid"; }
if find "$root" -name messages.json | grep -q .; then fail "the package holds a conversation log"; fi

chmod -R a-w "$root"
listing() { (cd "$root" && find . -printf '%M %s %p\n' | sort && find . -type f -exec sha256sum {} + | sort); }
listing >"$work/before"

# --- 2. The unpacked program, from its read-only tree ---------------------------------------
lookup_key() { secret-tool lookup server ostrelle user API_Key 2>/dev/null; }
secret-tool clear server ostrelle user API_Key 2>/dev/null || true
"$server_bin" "$work/record" "$key" >"$work/server.log" 2>&1 &
server_pid=$!
wait_for 10 "the chat server" test -s "$work/record/port"
port=$(cat "$work/record/port")

app="$root/usr/bin/ostrelle"
run=("$app")
# The superuser writes through permission bits: it gets the tree as a read-only mount in a
# mount namespace of its own (unshare execs, so the pid stays the program's).
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
  run=(unshare -m sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && exec "$2"' sh "$root" "$app")
fi
env XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" HOME="$work/home" \
  TIKTOKEN_CACHE_DIR="$work/cache" OPENAI_BASE_URL="http://127.0.0.1:$port/v1" \
  "${run[@]}" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!

dialog=$(timeout 20 xdotool search --sync --onlyvisible --name "OpenAIのAPIキーを入力してください" | head -1) ||
  fail "the API key dialog did not appear"
sleep 0.5
timeout 5 xdotool windowfocus --sync "$dialog" || true
xdotool type --delay 20 "$key"
xdotool key Return
wait_for 20 "the key in the credential store" test "$(lookup_key)" = "$key"

log="$work/data/ostrelle/ghosts/tovani/messages.json"
wait_for 60 "the boot greeting in tovani's log in the data folder" \
  grep -q '"role": "assistant", "content": "\[呆れ\]おはようございます' "$log"
[ "$(cat "$work/record/request-1.auth")" = ok ] || fail "the first request did not carry the key"

# --- 3. 「ログイン時に起動」 from the character's menu: an entry naming the unpacked program --
char_win=""
for w in $(xdotool search --onlyvisible --name '^ostrelle$'); do
  eval "$(xdotool getwindowgeometry --shell "$w")"
  if [ "$WIDTH" = 500 ] && [ "$HEIGHT" = 500 ]; then char_win=$w; cx=$((X + 250)); cy=$((Y + 300)); fi
done
[ -n "$char_win" ] || fail "no 500 x 500 character window"
visible_windows() { xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l; }
more_windows_than() { [ "$(visible_windows)" -gt "$1" ]; }
before=$(visible_windows)
xdotool mousemove --sync "$cx" "$cy" click 3
wait_for 10 "the context menu" more_windows_than "$before"
sleep 0.3
xdotool key Down Down Down Down Down Down Down Return  # the seventh item, after the submenu, 「設定」 and 「クリックを透過」
entry="$work/config/autostart/ostrelle.desktop"
wait_for 10 "the autostart entry" test -s "$entry"
grep -qxF "Exec=\"$app\"" "$entry" || fail "the autostart entry does not start $app: $(cat "$entry")"

# --- 4. Quit from the menu; the unpacked tree is as it was -----------------------------------
before=$(visible_windows)
xdotool mousemove --sync "$cx" "$cy" click 3
wait_for 10 "the context menu" more_windows_than "$before"
sleep 0.3
xdotool key Down Return
wait_for 15 "the program to end" sh -c "! kill -0 $app_pid"
wait "$app_pid" && code=0 || code=$?
app_pid=""
[ "$code" = 0 ] || fail "the program ended with $code"

listing >"$work/after"
diff -u "$work/before" "$work/after" || fail "the program wrote under its installed tree"
if grep -rqF "$key" "$work/data" "$work/home" "$work/config" "$work/app.out" "$work/app.err"; then
  fail "the key was written to a file or an output stream"
fi
echo "install: PASS ($(basename "${debs[0]}"))"
