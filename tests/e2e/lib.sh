# shellcheck shell=bash
# Shared steps of the end-to-end scripts, sourced by them (never run alone):
#
#   e2e_name=desk-e2e; source "$(dirname "$0")/../e2e/lib.sh"
#
# Gives skip/fail/wait_for/shot, the checks for the test services, a work folder removed at
# exit with every process started through `track`, the local chat service, and the
# program's windows and menu as xdotool sees them. Messages start with "$e2e_name: ".
# Globals the caller may read: work, port, app_pid, char_win, gx, gy, cx, cy.

e2e_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
e2e_context=""  # added to a failure's first line (e.g. the seed that repeats the run)
e2e_pids=()
work=""
app_pid=""

# Under CI the test services and tools are always there, so a missing one is a failure.
skip() {
  [ "${CI:-}" = true ] && { echo "$e2e_name: FAIL (CI): $*"; exit 1; }
  echo "$e2e_name: SKIP: $*"
  exit 77
}
fail() {
  echo "$e2e_name: FAIL$e2e_context: $*"
  if [ -n "$work" ] && [ -s "$work/app.err" ]; then
    echo "--- program stderr (last 60 lines):"
    tail -n 60 "$work/app.err"
  fi
  exit 1
}
# wait_for <seconds> <what> <command...>: polls the command until it succeeds.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || fail "timed out after ${seconds}s waiting for $what"
    sleep 0.2
  done
}
# shot <name>: the whole screen into <shots>/<name>.png.
shot() {
  import -display "$DISPLAY" -window root "$shots/$1.png"
  echo "$e2e_name: screenshot $1.png"
}

# require_test_services <tool...>: skips without the test display, the session bus with an
# unlocked Secret Service, or one of the tools.
require_test_services() {
  [ -n "${OSTRELLE_TEST_DISPLAY:-}" ] ||
    skip "no test display (\$OSTRELLE_TEST_DISPLAY is empty; run under scripts/test.sh)"
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] ||
    skip "no session bus with a credential store (run under scripts/test.sh)"
  local tool
  for tool in xdotool secret-tool "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  timeout 10 secret-tool search --all service "ostrelle-$e2e_name-probe" >/dev/null 2>&1 ||
    skip "no Secret Service on the session bus"
}

# e2e_begin: the display, no proxy but for the local service, and the work folder.
e2e_begin() {
  export DISPLAY=$OSTRELLE_TEST_DISPLAY QT_QPA_PLATFORM=xcb
  unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY DATA_GYM_CACHE_DIR
  export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
  work=$(mktemp -d)
  trap e2e_cleanup EXIT
}
e2e_cleanup() {
  local pid
  for pid in "${e2e_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
# track <pid>: killed when the script ends.
track() { e2e_pids+=("$1"); }

# seed_download_cache <encodings-dir> <cache-dir>: cl100k_base, as the tokenizer names it
# (the SHA-1 of the rank file's address).
seed_download_cache() {
  mkdir -p "$2"
  cp "$1/cl100k_base.tiktoken" "$2/9b5ad71b2ce5302211f9c61530b329a4922fc6a4"
}

# install_app <ostrelle> <encodings-dir> [program...]: the program (and the other programs
# named, from beside it) with its resource folder, laid out as installed in $work/app (bin/
# and share/ostrelle/, without the shipped ghosts' logs); the folders data/ostrelle, home,
# record and cache in $work, the download cache seeded. Sets `resources` (the build's
# resource folder) and `data_dir`.
install_app() {
  local app=$1 encodings=$2 program
  shift 2
  resources=$(dirname "$app")/../share/ostrelle
  data_dir="$work/data/ostrelle"
  mkdir -p "$work/app/bin" "$work/app/share/ostrelle" "$data_dir" "$work/home" "$work/record" \
    "$work/cache"
  cp "$app" "$work/app/bin/"
  for program in "$@"; do cp "$(dirname "$app")/$program" "$work/app/bin/"; done
  cp -r "$resources"/. "$work/app/share/ostrelle/"
  rm -f "$work"/app/share/ostrelle/ghosts/*/messages.json
  seed_download_cache "$encodings" "$work/cache"
}

# start_chat_server <server> <record-dir> <key> [option...]: the local stand-in of the chat
# service; sets `port`.
start_chat_server() {
  local server=$1 record=$2 key=$3
  shift 3
  mkdir -p "$record"
  "$server" "$record" "$key" "$@" >"$work/server.log" 2>&1 &
  track $!
  wait_for 10 "the chat server" test -s "$record/port"
  port=$(cat "$record/port")
}

# launch <program> [argument...]: starts the program with the work folder's data, home and
# download cache and the local chat service; its output is appended to app.out and app.err.
# Sets `app_pid`. XDG_CONFIG_HOME passes through when the caller exports it.
launch() {
  env XDG_DATA_HOME="$work/data" HOME="$work/home" TIKTOKEN_CACHE_DIR="$work/cache" \
    OPENAI_BASE_URL="http://127.0.0.1:$port/v1" "$@" >>"$work/app.out" 2>>"$work/app.err" &
  app_pid=$!
  track "$app_pid"
}
app_running() { kill -0 "$app_pid" 2>/dev/null; }
app_ended() { ! app_running; }
# expect_exit <code> <what>: waits for the program to end and checks its exit status.
expect_exit() {
  local code
  wait_for 15 "the program to end ($2)" app_ended
  wait "$app_pid" && code=0 || code=$?
  app_pid=""
  [ "$code" = "$1" ] || fail "$2: the program ended with $code, not $1"
}

# find_window <seconds> <name>: prints the first visible window whose name matches, polling
# until it shows; false when none did in time. xdotool stops a search with BadWindow when a
# window (a menu closing, a tooltip) goes away while it looks, so each failed look is retried.
find_window() {
  local end=$((SECONDS + $1)) found
  while :; do
    found=$(xdotool search --onlyvisible --name "$2" 2>/dev/null | head -1) || found=""
    [ -n "$found" ] && { echo "$found"; return 0; }
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

# enter_key_in_dialog <key>: types the key into the first-start dialog and sends it.
enter_key_in_dialog() {
  local dialog
  dialog=$(find_window 20 "OpenAIのAPIキーを入力してください") ||
    fail "the API key dialog did not appear"
  sleep 0.5
  timeout 5 xdotool windowfocus --sync "$dialog" || true
  xdotool type --delay 20 "$1"
  xdotool key Return
}

# find_character: the 500 x 500 character window; sets char_win, its top left gx, gy and a
# point on the figure cx, cy.
find_character() {
  local w
  char_win=""
  wait_for 30 "the character window" sh -c "xdotool search --onlyvisible --name '^ostrelle\$' | grep -q ."
  for w in $(xdotool search --onlyvisible --name '^ostrelle$'); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" = 500 ] && [ "$HEIGHT" = 500 ]; then
      char_win=$w gx=$X gy=$Y cx=$((X + 250)) cy=$((Y + 300))
    fi
  done
  [ -n "$char_win" ] || fail "no 500 x 500 character window"
}
# balloon_geometry: "<window> <x> <y> <height>" of the balloon, the program's other
# "ostrelle" window, with x, y the top left of its body: 34 points in from the left (the
# tail's zone, the character standing to its left) and 14 from the top. False when hidden.
balloon_geometry() {
  local w
  for w in $(xdotool search --onlyvisible --name '^ostrelle$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" != 500 ] || [ "$HEIGHT" != 500 ]; then
      echo "$w $((X + 34)) $((Y + 14)) $HEIGHT"
      return 0
    fi
  done
  return 1
}
balloon_hidden() { ! balloon_geometry >/dev/null; }

# Windows of the program on screen, menus included.
visible_windows() { xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l; }
more_windows_than() { [ "$(visible_windows)" -gt "$1" ]; }
# open_context_menu <x> <y> [settle]: right-clicks there and waits for the menu, then lets it
# settle (0.3 s unless given); false when it did not show within 5 s.
open_context_menu() {
  local before end
  before=$(visible_windows)
  xdotool mousemove --sync "$1" "$2" click 3
  end=$((SECONDS + 5))
  until more_windows_than "$before"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.05
  done
  sleep "${3:-0.3}"
}

# menu_keys <item> [tray]: the keys that select the item in a menu just opened, counted
# from menu_items.txt (an error on standard error when it cannot). Separators are passed over; the count never crosses an item that is
# disabled at times: an item below one goes up from the bottom instead.
menu_keys() {
  local wanted=$1 place=${2:-character} line items=() i target=-1
  [ "$place" = tray ] && items=("表示/隠す" "-")
  while IFS= read -r line; do
    [ -z "$line" ] || [ "${line:0:1}" = "#" ] || items+=("$line")
  done <"$e2e_dir/menu_items.txt"
  for i in "${!items[@]}"; do
    [ "${items[$i]#\?}" = "$wanted" ] && target=$i
  done
  [ "$target" -ge 0 ] || { echo "no menu item $wanted in menu_items.txt" >&2; return 1; }
  local down=() up=() crosses_down=false crosses_up=false
  for ((i = 0; i <= target; i++)); do
    case ${items[$i]} in
      -) ;;
      \?*) [ "$i" = "$target" ] || crosses_down=true; down+=(Down) ;;
      *) down+=(Down) ;;
    esac
  done
  for ((i = ${#items[@]} - 1; i >= target; i--)); do
    case ${items[$i]} in
      -) ;;
      \?*) [ "$i" = "$target" ] || crosses_up=true; up+=(Up) ;;
      *) up+=(Up) ;;
    esac
  done
  if ! $crosses_down; then
    echo "${down[*]}"
  elif ! $crosses_up; then
    echo "${up[*]}"
  else
    echo "menu item $wanted lies between items that are disabled at times" >&2
    return 1
  fi
}
# select_item <item> [tray]: selects the item of the menu just opened.
select_item() {
  local keys
  keys=$(menu_keys "$@") || fail "cannot reach the menu item $1"
  # shellcheck disable=SC2086
  xdotool key $keys
  sleep 0.2
}
# choose <item> [tray]: selects the item and activates it; a submenu (ゴーストを切り替え)
# opens.
choose() {
  select_item "$@"
  xdotool key Return
}
