#!/usr/bin/env bash
# Smoke test of Sorvane.exe under Wine and Xvfb, run by scripts/test-win32.sh
# inside a private network namespace (unshare -n), so the built-in address
# 127.0.0.1:8000 is ours alone. Expects WINEPREFIX (initialised) and the
# zh_TW locale in the environment.
#   smoke.sh BUILD_DIR OUT_DIR [GATEWAY_EXE]
# Checks: the window "Sorvane" appears; the first start writes Sorvane.cfg;
# a connection test sends the login frame (through a recording relay to the
# local gateway when given, else to the relay alone); the credentials file
# then holds the account and a protected password; a second start opens it
# and logs in with the same frame; a copy of Sorvane.exe with Sorvane.ini
# beside it (and a decoy one in its current directory) logs in to the
# gateway the file names, by host name on another port, and with a bad line
# there shows a box before its dialog and then reaches no gateway. Prints
# "smoke: N passed, N failed".
set -uo pipefail

build=$1
out=$2
gateway=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
exe=$build/Sorvane.exe
work=$(mktemp -d)
readonly kWaitSteps=120 kStep=0.25  # every wait below is bounded: 30 s

passed=0
failed=0
check() {  # check NAME COMMAND...
  if "${@:2}"; then passed=$((passed + 1)); echo "smoke: ok   $1"
  else failed=$((failed + 1)); echo "smoke: FAIL $1"; fi
}
wait_for() {  # wait_for COMMAND...: true once COMMAND succeeds
  for ((i = 0; i < kWaitSteps; i++)); do "$@" && return 0; sleep "$kStep"; done
  return 1
}

pids=()
cleanup() {
  wineserver -k 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  # The gateway writes its store as it stops: remove the folder only after.
  wait "${pids[@]}" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up
source "$here/../support/xserver.sh"
start_xserver || { echo "smoke: no X server"; exit 1; }
pids+=("$XSERVER_PID")

forward=()
if [[ -n $gateway && -x $gateway ]]; then
  printf 'pass1234\npass1234\n' | "$gateway" --data "$work/gw" add-account demo >/dev/null 2>&1
  "$gateway" --data "$work/gw" --listen 127.0.0.1:8001 --simulate >"$work/gw.log" 2>&1 &
  pids+=($!)
  wait_for grep -q 'listening on' "$work/gw.log"
  forward=(--forward 127.0.0.1:8001)
  echo "smoke: connection test through the local gateway $gateway"
else
  echo "smoke: no local gateway built; the recording relay answers alone"
fi
python3 "$here/recording_relay.py" 127.0.0.1 8000 --log "$work/frames.log" "${forward[@]}" >"$work/relay.out" 2>&1 &
pids+=($!)
wait_for grep -q ready "$work/relay.out"

mkdir -p "$work/run"
dialog_window() { xdotool search --name '^Sorvane$' 2>/dev/null | head -1; }
windows_named_sorvane() { xdotool search --name '^Sorvane$' 2>/dev/null | wc -l; }
# grep -c prints 0 itself when nothing matches; nothing when there is no log yet.
frames() { local n; n=$(grep -c '^request' "${1:-$work/frames.log}" 2>/dev/null); echo "${n:-0}"; }
has_window() { test -n "$(dialog_window)"; }
has_box() { test "$(windows_named_sorvane)" -ge 2; }
has_frames() { test "$(frames)" -ge "$1"; }
start_program() {  # start_program [EXE RUN_DIR]
  (cd "${2:-$work/run}" && exec wine "${1:-$exe}" >/dev/null 2>&1) &
  app=$!
  wait_for has_window
}
# Focus starts on the send button; Shift+Tab twice reaches 連線測試.
press_connection_test() {
  xdotool key --delay 60 shift+Tab shift+Tab space
}
# A screenshot once the screen is painted: not one colour, and the same in
# three captures in a row (Wine draws a dialog's controls after mapping it).
screen_steady() {
  import -window root "$work/screen.ppm" 2>/dev/null || return 1
  local sum colours
  sum=$(md5sum <"$work/screen.ppm")
  colours=$(convert "$work/screen.ppm" -format %k info: 2>/dev/null)
  if [[ $sum == "${last_screen:-}" && ${colours:-1} -gt 1 ]]; then
    same_screens=$((same_screens + 1))
  else
    same_screens=0
  fi
  last_screen=$sum
  ((same_screens >= 2))
}
painted_shot() {  # painted_shot OUT.png
  last_screen='' same_screens=0
  wait_for screen_steady
  convert "$work/screen.ppm" "$1"
}
answer_box_and_quit() {
  wait_for has_box && painted_shot "$1"
  xdotool key Return
  sleep 0.5
  xdotool key Escape
  wait_for bash -c "! kill -0 $app 2>/dev/null"
}
expected_login=$(python3 -c "import sys; f=bytes([0,0,14])+b'demo\0pass1234\0'; sys.stdout.write((f+bytes(258-len(f))).hex())")

# First start: no credentials file yet.
check "window 'Sorvane' appears" start_program
painted_shot "$out/win32-smoke-dialog.png"
wid=$(dialog_window)
window_size() { xdotool getwindowgeometry "$1" 2>/dev/null | sed -n 's/.*Geometry: //p'; }
dialog_size=$(window_size "$wid")  # a message box has another
check "first start writes Sorvane.cfg with an empty account" \
  bash -c "test \"\$(head -c 2 '$work/run/Sorvane.cfg' | od -An -tx1 | tr -d ' ')\" = 0d0a"
sleep 1  # the window can be mapped before the dialog takes keys
xdotool windowfocus --sync "$wid" 2>/dev/null
xdotool key --delay 60 Tab Tab
xdotool type --delay 60 demo
xdotool key Tab
xdotool type --delay 60 pass1234
# Back from the password box: account, 離開, 傳送簡訊, 查詢結果, 連線測試.
xdotool key --delay 60 shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab space
check "connection test sends one frame" wait_for has_frames 1
check "it is the 258-byte login frame" \
  bash -c "grep -m1 '^request' '$work/frames.log' | grep -qx 'request $expected_login'"
check "the gateway accepted it (status 0)" bash -c "grep -m1 '^reply' '$work/frames.log' | grep -q '^reply 00'"
answer_box_and_quit "$out/win32-smoke-box.png"
check "the program ends on Escape" bash -c "! kill -0 $app 2>/dev/null"
cp "$work/run/Sorvane.cfg" "$out/win32-smoke-Sorvane.cfg" 2>/dev/null
check "Sorvane.cfg holds the account and a protected password" python3 - "$work/run/Sorvane.cfg" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
lines = data.split(b"\r\n")
ok = data.endswith(b"\r\n") and lines[0] == b"demo" and re.fullmatch(rb"[A-Za-z0-9+/=]{16,}", lines[1]) \
    and b"pass1234" not in data
sys.exit(0 if ok else 1)
PY

# Second start: the protected password must open again.
check "second start shows the window" start_program
# The window can be mapped before the dialog takes keys, and keys sent then
# are lost; so press until the login goes out (the COUNT-th login frame in
# LOG), closing any box a stray key opened, a few times at most.
login_goes_out() {  # login_goes_out LOG COUNT
  local attempt
  for attempt in 1 2 3; do
    sleep 1
    xdotool windowfocus --sync "$(dialog_window)" 2>/dev/null
    press_connection_test
    for ((i = 0; i < 40; i++)); do  # 10 s per attempt
      test "$(grep -c "^request $expected_login" "$1" 2>/dev/null)" -ge "$2" && return 0
      sleep "$kStep"
    done
    has_box && xdotool key Return
  done
  return 1
}
check "second start logs in with the stored account and password" login_goes_out "$work/frames.log" 2
answer_box_and_quit "$out/win32-smoke-box2.png"

# Sorvane.ini beside Sorvane.exe names the gateway: a copy of the program in
# a directory of its own, started from another directory that holds a
# Sorvane.ini of its own with a bad line, which must not be read. The
# gateway named there (localhost, from the hosts file) is a second
# recording relay on another port.
mkdir -p "$work/bin" "$work/run2"
cp "$exe" "$work/bin/Sorvane.exe"
printf '# the office gateway\r\ngateway = localhost:8003\r\n' >"$work/bin/Sorvane.ini"
printf 'gateway = localhost:0\r\n' >"$work/run2/Sorvane.ini"
cp "$work/run/Sorvane.cfg" "$work/run2/Sorvane.cfg"
python3 "$here/recording_relay.py" 127.0.0.1 8003 --log "$work/frames-ini.log" "${forward[@]}" \
  >"$work/relay-ini.out" 2>&1 &
pids+=($!)
wait_for grep -q ready "$work/relay-ini.out"
copy=("$work/bin/Sorvane.exe" "$work/run2")
frames_before=$(frames)
dialog_only() { test "$(windows_named_sorvane)" -eq 1 && test "$(window_size "$(dialog_window)")" = "$dialog_size"; }
check "a copy with Sorvane.ini beside it starts" start_program "${copy[@]}"
sleep 1
check "with its dialog and no box" dialog_only
check "its connection test goes to the gateway that Sorvane.ini names" login_goes_out "$work/frames-ini.log" 1
answer_box_and_quit "$out/win32-smoke-ini-box.png"
check "nothing went to the built-in address" test "$(frames)" -eq "$frames_before"

# A bad line in Sorvane.ini: a box before the dialog (a window of another
# size than the dialog's), then no gateway at all.
printf 'gateway = localhost:65536\r\n' >"$work/bin/Sorvane.ini"
ini_frames=$(frames "$work/frames-ini.log")
check "with a bad line a box comes first" start_program "${copy[@]}"
sleep 1
box_first() { test "$(windows_named_sorvane)" -eq 1 && test "$(window_size "$(dialog_window)")" != "$dialog_size"; }
check "it is no dialog but a box of its own" box_first
painted_shot "$out/win32-smoke-ini-bad.png"
xdotool key Return
check "after the box the dialog opens" wait_for dialog_only
no_gateway_test() {
  sleep 1
  xdotool windowfocus --sync "$(dialog_window)" 2>/dev/null
  press_connection_test
  wait_for has_box
}
check "its connection test shows a box" no_gateway_test
answer_box_and_quit "$out/win32-smoke-ini-bad-test.png"
check "and sends nothing anywhere" \
  test "$(frames)" -eq "$frames_before" -a "$(frames "$work/frames-ini.log")" -eq "$ini_frames"

echo "smoke: $passed passed, $failed failed"
((failed == 0))
