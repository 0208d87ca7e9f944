# Sourced by shell scripts that need an X server: start_xserver starts Xvfb
# through xserver.py (a free display, up only once a client has connected)
# and sets DISPLAY (exported) and XSERVER_PID; the caller stops it with
# `kill "$XSERVER_PID"`. Returns non-zero, with the reason on stderr, when
# no server came up.
xserver_helper=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/xserver.py

start_xserver() {
  local out
  out=$(python3 "$xserver_helper" "$@") || return 1
  read -r DISPLAY XSERVER_PID <<<"$out"
  export DISPLAY
}
