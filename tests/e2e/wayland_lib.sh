# shellcheck shell=bash
# Steps shared by the Wayland end-to-end scripts, sourced after lib.sh.

# compositor_skip <why>: the compositor cannot run on this machine (no way to start it
# headless here): a skip, in CI too, unlike a missing tool.
compositor_skip() {
  echo "$e2e_name: SKIP: $* (the compositor cannot start here)"
  exit 77
}

# fail, without the protocol trace (WAYLAND_DEBUG) that the program's standard error holds.
fail() {
  echo "$e2e_name: FAIL$e2e_context: $*"
  if [ -n "$work" ] && [ -s "$work/app.err" ]; then
    echo "--- program stderr without the protocol trace (last 60 lines):"
    grep -v '^\[ *[0-9.]*\]' "$work/app.err" | tail -n 60
  fi
  exit 1
}
