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

e2e_name=install
source "$(dirname "$0")/../e2e/lib.sh"
require_test_services cpack dpkg-deb dpkg-shlibdeps lintian sha256sum desktop-file-validate appstreamcli
e2e_begin
# No network: anything but the local chat service goes to a closed local port and fails at
# once, so the greeting can only come with the rank file shipped in the package.
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9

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

for f in usr/bin/ostrelle usr/bin/ostrelle-tokens usr/bin/ostrelle-ghost \
  usr/share/ostrelle/ghosts/tovani/ghost_info.yaml \
  usr/share/ostrelle/ghosts/k-poro/ghost_info.yaml usr/share/ostrelle/ghosts_ext/sample/ghost.yaml \
  usr/share/ostrelle/encodings/cl100k_base.tiktoken usr/share/ostrelle/encodings/p50k_base.tiktoken \
  usr/share/ostrelle/encodings/r50k_base.tiktoken usr/share/ostrelle/encodings/vocab.bpe \
  usr/share/ostrelle/encodings/encoder.json usr/share/applications/ostrelle.desktop \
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
# Every encoding counts offline from the unpacked tree: an empty cache, every download refused.
printf 'hello world' >"$work/hello.txt"
for encoding in cl100k_base p50k_base p50k_edit r50k_base gpt2; do
  count=$(https_proxy=http://127.0.0.1:1 HTTPS_PROXY=http://127.0.0.1:1 \
    TIKTOKEN_CACHE_DIR="$work/empty-cache-$encoding" \
    "$root/usr/bin/ostrelle-tokens" --encoding "$encoding" "$work/hello.txt") ||
    fail "ostrelle-tokens --encoding $encoding from the package did not work offline"
  [ "$count" = 2 ] || fail "ostrelle-tokens --encoding $encoding counted $count, not 2"
done
"$root/usr/bin/ostrelle-ghost" check "$root/usr/share/ostrelle/ghosts_ext/sample" >"$work/check.out" ||
  { cat "$work/check.out"; fail "ostrelle-ghost check finds the packaged sample ghost broken"; }

chmod -R a-w "$root"
listing() { (cd "$root" && find . -printf '%M %s %p\n' | sort && find . -type f -exec sha256sum {} + | sort); }
listing >"$work/before"

# --- 2. The unpacked program, from its read-only tree ---------------------------------------
lookup_key() { secret-tool lookup server ostrelle user API_Key 2>/dev/null; }
secret-tool clear server ostrelle user API_Key 2>/dev/null || true
start_chat_server "$server_bin" "$work/record" "$key"

app="$root/usr/bin/ostrelle"
run=("$app")
# The superuser writes through permission bits: it gets the tree as a read-only mount in a
# mount namespace of its own (unshare execs, so the pid stays the program's).
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
  run=(unshare -m sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && exec "$2"' sh "$root" "$app")
fi
XDG_CONFIG_HOME="$work/config" launch "${run[@]}"
enter_key_in_dialog "$key"
wait_for 20 "the key in the credential store" test "$(lookup_key)" = "$key"

log="$work/data/ostrelle/ghosts/tovani/messages.json"
wait_for 60 "the boot greeting in tovani's log in the data folder" \
  grep -q '"role": "assistant", "content": "\[呆れ\]おはようございます' "$log"
[ "$(cat "$work/record/request-1.auth")" = ok ] || fail "the first request did not carry the key"

# --- 3. 「ログイン時に起動」 from the character's menu: an entry naming the unpacked program --
find_character
open_context_menu "$cx" "$cy" || fail "the context menu did not open"
choose ログイン時に起動
entry="$work/config/autostart/ostrelle.desktop"
wait_for 10 "the autostart entry" test -s "$entry"
grep -qxF "Exec=\"$app\"" "$entry" || fail "the autostart entry does not start $app: $(cat "$entry")"

# --- 4. Quit from the menu; the unpacked tree is as it was -----------------------------------
open_context_menu "$cx" "$cy" || fail "the context menu did not open"
choose アプリの終了
expect_exit 0 "quit from the menu"

listing >"$work/after"
diff -u "$work/before" "$work/after" || fail "the program wrote under its installed tree"
if grep -rqF "$key" "$work/data" "$work/home" "$work/config" "$work/app.out" "$work/app.err"; then
  fail "the key was written to a file or an output stream"
fi
echo "install: PASS ($(basename "${debs[0]}"))"
