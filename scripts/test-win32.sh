#!/usr/bin/env bash
# Builds the Windows program and its tests (scripts/build-win32.sh), installs
# Wine with 32-bit support, runs the Windows tests under Wine with code page
# 950, then the smoke test of Sorvane.exe under Wine and Xvfb in a private
# network namespace. Ends with one summary line. Run as root on Debian 12.
#   SORVANE_GATEWAY=path/to/sorvane-gateway  the local gateway for the smoke
#   test (default: build/sorvane-gateway when it exists)
#   SORVANE_CP950_DUMP=path/to/cp950_user_defined_dump  the Linux build's
#   dump of code page 950's user-defined areas (default:
#   build/cp950_user_defined_dump)
#   SORVANE_WIN32_BUILD_DIR, SORVANE_JOBS  as for scripts/build-win32.sh
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${SORVANE_WIN32_BUILD_DIR:-$root/build-win32}
gateway=${SORVANE_GATEWAY:-$root/build/sorvane-gateway}
posix_dump=${SORVANE_CP950_DUMP:-$root/build/cp950_user_defined_dump}

"$root/scripts/install-deps-win32.sh" --wine || exit 1
"$root/scripts/build-win32.sh" -DSORVANE_BUILD_TESTS=ON || exit 1

prefix_dir=$(mktemp -d)
export WINEPREFIX=$prefix_dir/prefix WINEDEBUG=-all WINEARCH=win32
export LANG=zh_TW.UTF-8 LC_ALL=zh_TW.UTF-8  # ANSI code page 950
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko install prompts
source "$root/tests/support/xserver.sh"
cleanup() {
  wineserver -k 2>/dev/null
  [[ -n ${xvfb:-} ]] && kill "$xvfb" 2>/dev/null
  rm -rf "$prefix_dir"
}
trap cleanup EXIT

# The prefix: 新細明體 drawn with AR PL UMing TW (the font the Linux build
# falls back to as well), and windows framed by Wine itself, as Xvfb has no
# window manager.
start_xserver || exit 1
xvfb=$XSERVER_PID
wineboot -i >/dev/null 2>&1
cat >"$prefix_dir/settings.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"新細明體"="AR PL UMing TW"
"PMingLiU"="AR PL UMing TW"

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
"Decorated"="N"
REG
iconv -f UTF-8 -t UTF-16LE "$prefix_dir/settings.reg" | { printf '\xff\xfe'; cat; } >"$prefix_dir/settings16.reg"
wine regedit /S "$(winepath -w "$prefix_dir/settings16.reg")" >/dev/null 2>&1
wineserver -w

ctest --test-dir "$build" --output-on-failure -R '^win32\.' --timeout 120 | tee "$build/win32-ctest.log"
tests_rc=${PIPESTATUS[0]}

# Code page 950's user-defined areas: the POSIX layer's mapping against
# Windows' own conversion (Wine's table follows Windows'), code by code.
cp950_rc=1
cp950_out=$build/cp950-user-defined
if [[ ! -x $posix_dump ]]; then
  cp950_line="cp950 user-defined areas: not compared, $posix_dump is missing (build the Linux tree first)"
elif wine "$build/tests/win32/cp950_user_defined_dump.exe" | tr -d '\r' >"$cp950_out-win32.txt" &&
  "$posix_dump" >"$cp950_out-posix.txt" && [[ -s $cp950_out-posix.txt ]]; then
  if diff "$cp950_out-win32.txt" "$cp950_out-posix.txt" >"$cp950_out.diff"; then
    cp950_line="cp950 user-defined areas: all $(wc -l <"$cp950_out-posix.txt") conversions agree with Windows"
    cp950_rc=0
  else
    cp950_line="cp950 user-defined areas: $(grep -c '^>' "$cp950_out.diff") conversions differ from Windows (see $cp950_out.diff)"
  fi
else
  cp950_line="cp950 user-defined areas: a dump program failed"
fi
echo "$cp950_line"
wineserver -k 2>/dev/null
kill "$xvfb" 2>/dev/null
xvfb=

# The smoke test starts its own X server, wineserver and gateway inside the
# namespace: Wine creates sockets in the wineserver process.
unshare -n -- bash "$root/tests/win32/smoke.sh" "$build" "$build" "$gateway" | tee "$build/win32-smoke.log"
smoke_rc=${PIPESTATUS[0]}

tests_line=$(grep -E 'tests passed|tests failed' "$build/win32-ctest.log" | tail -1)
smoke_line=$(grep -E '^smoke: [0-9]+ passed' "$build/win32-smoke.log" | tail -1)
echo "win32 summary: Windows tests under Wine: ${tests_line:-did not run}; $cp950_line; ${smoke_line:-smoke: did not run}; screenshot $build/win32-smoke-dialog.png"
((tests_rc == 0 && cp950_rc == 0 && smoke_rc == 0))
