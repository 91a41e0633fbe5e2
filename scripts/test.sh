#!/usr/bin/env bash
# Installs what is missing, checks the code's shape (format, layering), builds ostrelle with
# its tests and runs every test under ctest. The tests get a private D-Bus session bus with an
# unlocked gnome-keyring (a real credential store) and a virtual X screen with a compositing
# manager; all of them are stopped when the run ends.
#
# Usage: scripts/test.sh [--plain | --sanitize | --full]
#   (none)      the checks and the plain tests (build/); under CI=true the same as --full.
#   --plain     the checks and the plain tests only, also under CI=true.
#   --sanitize  the checks, then the sanitizer pass instead of the plain tests: the unit,
#               widget and fuzz-replay tests built with clang, AddressSanitizer and
#               UndefinedBehaviorSanitizer (build-asan/, which also holds the fuzz programs;
#               the end-to-end and packaging runs of the real program, which the plain pass
#               covers, are left out), the chat and conversation tests with ThreadSanitizer
#               (build-tsan/).
#   --full      the checks, the plain tests, the sanitizer pass, then the fuzz runs
#               (scripts/fuzz.sh on build-asan/). What CI runs.
# Each stage prints its time when it ends; README gives the times of a cold run.
set -euo pipefail
cd "$(dirname "$0")/.."

usage="usage: scripts/test.sh [--plain | --sanitize | --full]"
mode=${1:-}
[ $# -le 1 ] || { echo "$usage" >&2; exit 2; }
if [ -z "$mode" ]; then
  if [ "${CI:-}" = true ]; then mode=--full; else mode=--plain; fi
fi
case "$mode" in
  --plain) plain=true sanitize=false fuzz=false ;;
  --sanitize) plain=false sanitize=true fuzz=false ;;
  --full) plain=true sanitize=true fuzz=true ;;
  *) echo "$usage" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh

# check <name> <command...>: the shape checks come first and stop the run at once.
check() {
  local name=$1
  shift
  if ! "$@"; then
    echo "test.sh: the $name check failed (see above); nothing was built or tested" >&2
    exit 1
  fi
}
check format bash scripts/check-format.sh
check layering python3 scripts/check-layering.py

# The compiler cache stays in the user's own cache folder (outside the clone), also while the
# tests below get a scratch HOME.
# Paths inside the clone are hashed relative to it, so another clone of the same code (CI's
# fresh one) finds this one's objects.
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
ccache --max-size=8G >/dev/null 2>&1 || true

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime" HOME="$scratch/home"
mkdir -p "$XDG_DATA_HOME" "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
# The tests never reach the network: the tokenizer's download cache is seeded per test.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

# with_services <command...>: runs the command with the test services up.
with_services() {
  dbus-run-session -- bash scripts/test-services.sh "$@"
}
# run_ctest <build folder>: every test of the build, with the test services up.
# run_ctest <build folder> [ctest arguments...]: the build's tests, with the test services up.
run_ctest() {
  local dir=$1
  shift
  with_services ctest --test-dir "$dir" --output-on-failure --timeout 600 -j"$(nproc)" "$@"
}
# took <what> <start>: says how long a stage took (build and tests), for the CI log.
took() {
  local seconds=$((SECONDS - $2))
  echo "test.sh: $1 took $((seconds / 60)) min $((seconds % 60)) s"
}

if $plain; then
  echo "test.sh: the plain tests (${OSTRELLE_BUILD_DIR:-build}/)"
  start=$SECONDS
  bash scripts/build.sh
  run_ctest "${OSTRELLE_BUILD_DIR:-build}"
  took "the plain tests" $start
fi

if $sanitize; then
  echo "test.sh: AddressSanitizer and UndefinedBehaviorSanitizer: the unit and widget tests (build-asan/)"
  start=$SECONDS
  # clang builds this pass in well under half of GCC's time; the same objects, instrumented for
  # coverage as well, make the fuzz programs, so the fuzz runs build nothing of their own.
  # -O1 with line tables keeps the reports' lines and the build short.
  OSTRELLE_BUILD_DIR=build-asan bash scripts/build.sh -DCMAKE_CXX_COMPILER=clang++-14 \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    -DOSTRELLE_BUILD_FUZZ=ON -DOSTRELLE_BUILD_BENCH=OFF
  # Leaks in the system's own libraries (fontconfig, D-Bus, ...) are suppressed by name in
  # tests/sanitizer/lsan.supp; our code's are not.
  ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    LSAN_OPTIONS=suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0 \
    run_ctest build-asan -E '^(e2e|install)[.]'
  took "AddressSanitizer and UndefinedBehaviorSanitizer" $start

  # Qt is not built for ThreadSanitizer: only the programs without Qt, the threaded ones.
  echo "test.sh: ThreadSanitizer: the chat and conversation tests (build-tsan/)"
  start=$SECONDS
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRELLE_SANITIZE=thread \
    -DOSTRELLE_BUILD_BENCH=OFF >/dev/null
  cmake --build build-tsan -j"$(nproc)" --target ostrelle_chat_tests ostrelle_conversation_tests
  for program in ostrelle_chat_tests ostrelle_conversation_tests; do
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "build-tsan/tests/$program"
  done
  took "ThreadSanitizer" $start
fi

if $fuzz; then
  echo "test.sh: the fuzz runs (the fuzz programs of build-asan/)"
  start=$SECONDS
  OSTRELLE_FUZZ_BUILD_DIR=build-asan bash scripts/fuzz.sh
  took "the fuzz runs" $start
fi
