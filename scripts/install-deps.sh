#!/usr/bin/env bash
# Installs every Debian package that the build, the run and the tests need.
# With --run only those that building and running the program and the local
# gateway need (scripts/run.sh): no test toolchain.
# Safe to run again: it installs only what is missing.
set -euo pipefail

run_packages=(
  cmake g++ make pkg-config
  qt6-base-dev libgl-dev qt6-translations-l10n
  libsodium-dev libsqlite3-dev libpq-dev
  fonts-arphic-uming
  python3
  libcurl4-openssl-dev libmicrohttpd-dev libsystemd-dev
  libjs-chart.js
  kannel kannel-extras
)
test_packages=(
  googletest libgtest-dev libgmock-dev
  xvfb xdotool x11-utils imagemagick
  clang libclang-rt-14-dev clang-format
  xclip iproute2 libx11-dev dpkg-dev x11-xserver-utils
  help2man lintian
  at-spi2-core python3-pyatspi dbus-daemon
  libnet-smpp-perl
  gdb
  systemd-container
  chromium chromium-driver python3-selenium
  openssl
  prometheus
  postgresql-15
)

packages=("${run_packages[@]}")
[[ ${1:-} == --run ]] || packages+=("${test_packages[@]}")
"$(dirname "$0")/install-packages.sh" "${packages[@]}"
