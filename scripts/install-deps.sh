#!/usr/bin/env bash
# Installs every Debian package that the build, the run and the tests need.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev libgl-dev
  libsodium-dev libsqlite3-dev
  googletest libgtest-dev libgmock-dev
  fonts-arphic-uming
  xvfb xdotool x11-utils imagemagick
  python3
  clang libclang-rt-14-dev
  xclip iproute2 libx11-dev dpkg-dev x11-xserver-utils
)

"$(dirname "$0")/install-packages.sh" "${packages[@]}"
