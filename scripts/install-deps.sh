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
  xclip iproute2 libx11-dev dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
