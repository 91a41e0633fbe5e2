#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing ostrelle need.
# Only what is missing is installed, so a second run is quick.
set -euo pipefail

packages=(
  # build
  cmake g++ pkg-config ccache
  # libraries
  qt6-base-dev libxcb-shape0-dev qtkeychain-qt6-dev libsecret-1-0 libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libyaml-dev libpcre2-dev libpng-dev libarchive-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  # checks of the code's shape; fuzzing (clang with libFuzzer and the sanitizer runtimes)
  clang-format-14 python3 clang-14 libclang-rt-14-dev
  # running tests: a private credential store, a virtual screen with a compositor
  dbus gnome-keyring libsecret-tools xvfb xauth xdotool xcompmgr imagemagick python3
  # end-to-end tests of the tray and of clicks through the character: a window manager,
  # a tray host, and xwininfo
  openbox trayer x11-utils
  # the program on Wayland, and the end-to-end tests on real compositors, headless: GNOME's
  # (with XWayland) and a wlroots one with its screenshot tool
  qt6-wayland mutter xwayland sway grim libwayland-dev
  # the voice: playback (Qt Multimedia and its GStreamer plug-ins), and a private sound
  # server with a null sink and sox for the tests that record what is played
  qt6-multimedia-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good pulseaudio
  pulseaudio-utils sox
  # the screen-reader test: the accessibility bus and its Python client
  at-spi2-core python3-pyatspi
  # Japanese text in the windows
  fonts-noto-cjk
  # the Debian package and its checks (scripts/package.sh, the installed-program test)
  dpkg-dev desktop-file-utils appstream lintian
  # scripts/render-icons.sh, scripts/render-ghosts.sh
  librsvg2-bin
)
# dbus-x11 must never be installed: with it a credential-store lookup without a
# session bus auto-launches one and waits forever on a password prompt.

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}" >&2
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
