#!/usr/bin/env bash
# Builds the program and the local message gateway (in build-run/, without
# the tests), starts the gateway in the background, opens the Sorvane dialog
# and stops the gateway again when the dialog is closed. The dialog runs in
# the directory this script was called from, where it keeps Sorvane.cfg and
# its logs.
#
#   scripts/run.sh            the gateway only simulates delivery (--simulate):
#                             no message is sent, and the script says so
#   scripts/run.sh --kannel   the gateway relays to a local Kannel with Kannel's
#                             fake SMS centre (scripts/local-kannel.sh)
set -euo pipefail
with_kannel=0
for arg in "$@"; do
  case $arg in
    --kannel) with_kannel=1 ;;
    *) echo "usage: $0 [--kannel]" >&2; exit 2 ;;
  esac
done
caller_dir=$PWD
cd "$(dirname "$0")/.."
root=$PWD

build=$root/build-run
gateway=$build/sorvane-gateway
listen=127.0.0.1:8000
start_limit_seconds=10  # wait at most 10 s for the gateway to listen
stop_limit_tenths=50    # and at most 5 s for it to stop

check_display() {
  if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "run: no display to open the dialog on (neither DISPLAY nor WAYLAND_DISPLAY is set); run this in a desktop session." >&2
    exit 1
  fi
}

build_program() {
  scripts/install-deps.sh --run
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANE_BUILD_TESTS=OFF
  cmake --build "$build" -j"$(nproc)" --target Sorvane sorvane-gateway
}

# A newcomer gets an account to log in with at once. Only its hash is kept,
# so the password can be shown only now; it is printed last, by
# print_accounts, where it is seen.
account_note=
account_created=0
ensure_account() {
  local accounts password
  # Its standard error says "no account yet" when there is none: this
  # script makes one. A failure is shown by a second run.
  if ! accounts=$("$gateway" accounts 2>/dev/null); then
    "$gateway" accounts
    exit 1
  fi
  if [[ -z $accounts ]]; then
    password=$(python3 -c 'import secrets
alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789"
print("".join(secrets.choice(alphabet) for _ in range(8)))')
    printf '%s\n' "$password" | "$gateway" add-account demo >/dev/null
    account_created=1
    account_note="Gateway account created:  account demo  password $password
(only a hash of the password is kept: note it now)"
  else
    account_note="Gateway accounts: $(echo "$accounts" | paste -sd ' ' -)
To set a new password: $gateway add-account NAME"
  fi
}

gateway_pid=
forward_pid=
stop_gateway() {
  [[ -n $gateway_pid ]] || return 0
  kill -TERM "$gateway_pid" 2>/dev/null || true
  for ((i = 0; i < stop_limit_tenths; i++)); do
    kill -0 "$gateway_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$gateway_pid" 2>/dev/null || true
  [[ -z $forward_pid ]] || wait "$forward_pid" 2>/dev/null || true
}

stop_all() {
  stop_gateway
  if declare -F kannel_stop >/dev/null; then kannel_stop; fi
}

# Starts the gateway with its standard output on descriptor 3 and waits for
# its own "listening on" line: whatever else may answer on the port is not
# this gateway. The rest of its output goes on to the terminal.
start_gateway() {
  exec 3< <(exec "$gateway" --listen "$listen" "${relay_args[@]}")
  gateway_pid=$!
  local line rc end=$((SECONDS + start_limit_seconds))
  while ((SECONDS < end)); do
    rc=0
    IFS= read -r -t 1 line <&3 || rc=$?
    if ((rc == 0)); then
      echo "$line"
      if [[ $line == "listening on $listen" ]]; then
        cat <&3 &
        forward_pid=$!
        exec 3<&-
        return 0
      fi
    elif ((rc <= 128)); then
      break  # its output ended: the gateway has stopped
    fi
  done
  if (exec 4<>"/dev/tcp/${listen%:*}/${listen#*:}") 2>/dev/null; then
    echo "run: another program, perhaps another gateway, already listens on $listen; stop it and run again (no dialog opened)." >&2
  else
    echo "run: the gateway did not start on $listen (see its message above); no dialog opened." >&2
  fi
  return 1
}

check_display
build_program
ensure_account
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
relay_args=(--simulate)
mode_note="Simulation: no message is sent; each counts as delivered 2 s after it is accepted.
(scripts/run.sh --kannel relays through a local Kannel and its fake SMS centre.)"
if ((with_kannel)); then
  source scripts/local-kannel.sh
  kannel_start "$build/local-kannel" || exit 1
  relay_args=("${kannel_gateway_args[@]}")
  mode_note="Relaying through the local Kannel to its fake SMS centre (no phone gets a message)."
fi
if ! start_gateway; then
  ((!account_created)) || echo "$account_note"  # shown now or never
  exit 1
fi

echo
echo "$mode_note"
echo "$account_note"
cd "$caller_dir"
status=0
"$build/Sorvane" || status=$?
exit "$status"
