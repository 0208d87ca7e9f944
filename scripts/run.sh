#!/usr/bin/env bash
# Builds everything, starts the local message gateway in the background, opens
# the Sorvane dialog and stops the gateway again when the dialog is closed.
# The dialog runs in the directory this script was called from, where it keeps
# Sorvane.cfg and its logs.
set -euo pipefail
caller_dir=$PWD
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"

gateway=$root/build/sorvane-gateway
listen=127.0.0.1:8000
start_limit_tenths=100  # wait at most 10 s for the gateway to listen
stop_limit_tenths=50    # and at most 5 s for it to stop

# A newcomer gets an account to log in with at once. Only its hash is kept,
# so the password can be shown only now.
accounts=$("$gateway" accounts)
if [[ -z $accounts ]]; then
  password=$(python3 -c 'import secrets
alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789"
print("".join(secrets.choice(alphabet) for _ in range(8)))')
  printf '%s\n' "$password" | "$gateway" add-account demo >/dev/null
  echo "Gateway account created:  account demo  password $password"
  echo "(only a hash of the password is kept: note it now)"
  unset password
else
  echo "Gateway accounts: $(echo "$accounts" | paste -sd ' ' -)"
  echo "To set a new password: $gateway add-account NAME"
fi

"$gateway" --listen "$listen" &
gateway_pid=$!

stop_gateway() {
  kill -TERM "$gateway_pid" 2>/dev/null || return 0
  for ((i = 0; i < stop_limit_tenths; i++)); do
    kill -0 "$gateway_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$gateway_pid" 2>/dev/null || true
  wait "$gateway_pid" 2>/dev/null || true
}
trap stop_gateway EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

ready=0
for ((i = 0; i < start_limit_tenths; i++)); do
  if ! kill -0 "$gateway_pid" 2>/dev/null; then break; fi
  if (exec 3<>"/dev/tcp/${listen%:*}/${listen#*:}") 2>/dev/null; then
    ready=1
    break
  fi
  sleep 0.1
done
if ((!ready)); then
  echo "run: the gateway did not start on $listen (see its message above)" >&2
  exit 1
fi

cd "$caller_dir"
status=0
"$root/build/Sorvane" || status=$?
exit "$status"
