# shellcheck shell=bash
# Steps shared by the Wayland end-to-end scripts, sourced after lib.sh.

# compositor_skip <why>: the compositor cannot run on this machine (no way to start it
# headless here): a skip, in CI too, unlike a missing tool.
compositor_skip() {
  echo "$e2e_name: SKIP: $* (the compositor cannot start here)"
  exit 77
}
