#!/usr/bin/env bash
# Installs what is missing, builds ostrelle with its tests and runs every test under ctest.
# The tests get a private D-Bus session bus with an unlocked gnome-keyring (a real
# credential store) and a virtual X screen with a compositing manager; all of them are
# stopped when the run ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build_dir=${OSTRELLE_BUILD_DIR:-build}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime" HOME="$scratch/home"
mkdir -p "$XDG_DATA_HOME" "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
# The tests never reach the network: the tokenizer's download cache is seeded per test.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

dbus-run-session -- bash scripts/test-services.sh \
  ctest --test-dir "$build_dir" --output-on-failure --timeout 600 -j"$(nproc)"
