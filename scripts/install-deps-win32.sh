#!/usr/bin/env bash
# Installs the Debian packages that the Windows build needs: the mingw-w64
# cross compiler for 32-bit Windows and the googletest sources the Windows
# tests are built from. With --wine also what running them needs: Wine with
# 32-bit support (the i386 architecture is added for wine32), Xvfb and the X
# tools the smoke test drives it with, the zh_TW locale (code page 950) and
# iproute2 for the smoke test's private network namespace.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(cmake make g++-mingw-w64-i686 googletest python3)
if [[ ${1:-} == --wine ]]; then
  packages+=(wine wine32:i386 xvfb xdotool x11-utils imagemagick locales iproute2 util-linux)
fi

"$(dirname "$0")/install-packages.sh" "${packages[@]}"

# Wine takes the ANSI code page from the locale: zh_TW.UTF-8 gives 950.
if [[ ${1:-} == --wine ]] && ! locale -a 2>/dev/null | grep -qi '^zh_TW\.utf-\?8$'; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps-win32: locale zh_TW.UTF-8 missing (run as root to generate it)" >&2
    exit 1
  fi
  sed -i 's/^# *\(zh_TW.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^zh_TW.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_TW.UTF-8 UTF-8' >>/etc/locale.gen
  locale-gen >/dev/null
fi
