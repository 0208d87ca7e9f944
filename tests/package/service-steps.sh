#!/bin/bash
# service-steps.sh plain|boot: run inside the container by service-test.sh,
# with the package and the client in /probe and the results going to
# /probe-out: results.txt (one PASS or FAIL line per step, DONE at the end),
# steps.log (what each step printed), security.txt (systemd-analyze).
#   plain: no systemd runs (the container's first process is this script):
#          the package installs, makes its user and data directory, enables
#          the service without starting it, and purges.
#   boot:  under systemd: the service's whole life, from install to purge.
set -u
mode=$1
out=/probe-out
deb=/probe/sorvane-gateway.deb
client=/probe/service_client
unit=sorvane-gateway.service
user=sorvane-gateway
data=/var/lib/sorvane-gateway
conf=/etc/sorvane-gateway/gateway.conf
port=8000
account=demo
password=pw123456
number=0912345678
stream_count=400
: >"$out/results.txt"
exec >>"$out/steps.log" 2>&1

pass() { echo "PASS $*" | tee -a "$out/results.txt"; }
fail() { echo "FAIL $*" | tee -a "$out/results.txt"; }
# check NAME COMMAND...: one step, passed when COMMAND succeeds.
check() {
  local name=$1
  shift
  echo "--- $(date +%T) $name: $*"
  if "$@"; then pass "$name"; else fail "$name"; fi
}
main_pid() { systemctl show -p MainPID --value "$unit"; }
# The user a process runs as: the owner of its /proc entry.
process_user() { stat -c %U "/proc/$1" 2>/dev/null; }
installed() { dpkg-query -W -f '${db:Status-Status}' sorvane-gateway 2>/dev/null | grep -qx installed; }
no_trace_left() {
  ! getent passwd "$user" && ! getent group "$user" && [[ ! -e $data && ! -e /etc/sorvane-gateway ]] &&
    [[ ! -e /etc/systemd/system/multi-user.target.wants/$unit ]]
}
data_dir_private() {
  [[ $(stat -c '%U %a' "$data") == "$user 700" ]]
}
apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@" "$deb"
}
apt_purge() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y sorvane-gateway
}
add_account() {
  # The account is added as the data directory's owner.
  printf '%s\n' "$password" | runuser -u "$user" -- sorvane-gateway --data "$data" add-account "$account"
}
ask() { "$client" "$port" "$account" "$password" "$@"; }
first_reference=

# A new account works on the running service at once: it reads the accounts
# file again when it changes.
account_reaches_service() {
  add_account && ask submit "$number" "new account"
}

plain_steps() {
  check "installs where systemd does not run" apt_install
  check "makes the system user $user" getent passwd "$user"
  check "makes $data, 0700, the user's" data_dir_private
  check "enables the service" test -L "/etc/systemd/system/multi-user.target.wants/$unit"
  check "does not start it without systemd" bash -c "! pgrep -u $user"
  check "marks $conf a conffile" bash -c "dpkg-query -W -f '\${Conffiles}' sorvane-gateway | grep -q ' $conf '"
  check "purges where systemd does not run" apt_purge
  check "purge leaves no user, data, configuration or link" no_trace_left
}

# The service's answer to a login and a submit, right after `systemctl start`
# returned: READY=1 comes once it listens.
submit_after_start() {
  systemctl stop "$unit" && systemctl start "$unit" || return 1
  first_reference=$(ask submit "$number" "first message") || return 1
  [[ $first_reference =~ ^[0-9]+$ ]]
}

# A failed login is logged as a warning, not as an error; the listening line
# is information.
journal_has_priorities() {
  "$client" "$port" "$account" wrong submit "$number" "never" && return 1
  local failed="failed login from 127.0.0.1 for account '$account'"
  journalctl --sync
  journalctl -u "$unit" -p warning -o cat | grep -qF "$failed" &&
    ! journalctl -u "$unit" -p err -o cat | grep -qF "$failed" &&
    journalctl -u "$unit" -p info -o cat | grep -q 'listening on'
}

# Query status of `reference`: 0 delivered or 1 in transit, not 3 unknown.
still_known() {
  local answer
  answer=$(ask query "$number" "$1") || return 1
  echo "query $1: $answer"
  [[ $answer == 0\ * || $answer == 1\ * ]]
}

exposure_at_most() {
  systemd-analyze security --no-pager "$unit" >"$out/security.txt" 2>&1
  local figure
  figure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$out/security.txt")
  echo "exposure: $figure"
  [[ -n $figure ]] && awk -v f="$figure" -v max="$1" 'BEGIN { exit !(f <= max) }'
}

runs_as_user() {
  systemctl is-active --quiet "$unit" && [[ $(process_user "$(main_pid)") == "$user" ]]
}

new_pid_after() {
  local before=$1 after
  shift
  "$@" || return 1
  after=$(main_pid)
  echo "pid $before -> $after"
  systemctl is-active --quiet "$unit" && [[ $after != 0 && $after != "$before" ]] &&
    [[ $(readlink "/proc/$after/exe") == /usr/bin/sorvane-gateway ]]
}

stopped_and_gone() {
  ! systemctl is-active --quiet "$unit" && ! pgrep -u "$user" -x sorvane-gateway && ! pgrep -x sorvane-gateway &&
    no_trace_left
}

boot_steps() {
  check "installs with apt under systemd" apt_install
  check "starts the service under its own user" runs_as_user
  check "makes $data, 0700, the user's" data_dir_private
  check "the unit passes systemd-analyze verify" systemd-analyze verify "/lib/systemd/system/$unit"
  check "exposure (systemd-analyze security) at most 2.0" exposure_at_most 2.0
  check "add-account reaches the running service" account_reaches_service
  check "a login and a submit work at once after systemctl start" submit_after_start
  check "the journal keeps the lines' priorities" journal_has_priorities
  local pid
  pid=$(main_pid)
  check "restart keeps the messages" new_pid_after "$pid" systemctl restart "$unit"
  check "the first message is still there after the restart" still_known "$first_reference"
  pid=$(main_pid)
  check "a reinstall restarts the service (new PID)" new_pid_after "$pid" apt_install --reinstall
  check "purge succeeds" apt_purge
  check "purge stops it and removes its data, configuration and user" stopped_and_gone
}

export PATH=/usr/sbin:/usr/bin:/sbin:/bin
case $mode in
plain) plain_steps ;;
boot) boot_steps ;;
*) fail "unknown mode $mode" ;;
esac
echo DONE >>"$out/results.txt"
