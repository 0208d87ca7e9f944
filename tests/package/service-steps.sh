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

source /probe/steps-common.sh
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
# Root's administrator commands, on the packaged configuration (read with
# no --config or --data given): they act as the data directory's owner.
admin() { sorvane-gateway "$@"; }
add_account() {
  printf '%s\n' "$password" | admin add-account "$account" &&
    [[ $(stat -c %U "$data/accounts") == "$user" ]]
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
  check "root's add-account works on the packaged configuration" add_account
  check "enables the service" test -L "/etc/systemd/system/multi-user.target.wants/$unit"
  check "does not start it without systemd" bash -c "! pgrep -u $user"
  check "marks $conf a conffile" bash -c "dpkg-query -W -f '\${Conffiles}' sorvane-gateway | grep -q ' $conf '"
  check "purges where systemd does not run" apt_purge
  check "purge leaves no user, data, configuration or link" no_trace_left
}

# The packaged configuration relays to the Kannel on this host, which is
# not set up: the service starts all the same and waits, and the journal
# says at warning priority what is missing, rather than pretend to deliver.
# These steps then ask for simulation (simulate = yes, the relay keys
# commented out), which the journal tells at warning priority, until the
# relay step switches Kannel on again.
waits_for_kannel() {
  journalctl --sync
  systemctl is-active --quiet "$unit" &&
    journalctl -u "$unit" -p warning -o cat | grep -q '/etc/sorvane-gateway/kannel-password'
}
simulates_when_asked() {
  sed -i -e 's/^\(kannel\(-user\|-password-file\)\{0,1\} = \)/# \1/' "$conf"
  echo "simulate = yes" >>"$conf"
  systemctl reset-failed "$unit"
  systemctl restart "$unit" || return 1
  journalctl --sync
  systemctl is-active --quiet "$unit" &&
    journalctl -u "$unit" -p warning -o cat | grep -q 'simulation (--simulate): no message is sent'
}

# The service's answer to a login and a submit, right after `systemctl start`
# returned: READY=1 comes once it listens.
submit_after_start() {
  systemctl stop "$unit" && systemctl start "$unit" || return 1
  first_reference=$(ask submit "$number" "first message") || return 1
  [[ $first_reference =~ ^[0-9]+$ ]]
}

# The packaged configuration turns the console on at 127.0.0.1:8002: root's
# add-operator reaches the running service, and /metrics answers from
# inside the service's sandbox (libmicrohttpd under its system-call filter).
console_under_the_sandbox() {
  printf '%s\n' "$password" | admin add-operator boss || return 1
  [[ $(stat -c %U "$data/operators") == "$user" ]] || return 1
  local code
  code=$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8002/metrics)
  echo "/metrics without credentials: $code"
  [[ $code == 401 ]] &&
    curl -sf -u "boss:$password" http://127.0.0.1:8002/metrics |
      grep -q '^sorvane_messages_accepted_total [1-9]'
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

# systemctl reload and a plain SIGHUP re-read the settings; the process
# stays the same and keeps serving.
same_pid_after() {
  local before
  before=$(main_pid)
  "$@" || return 1
  sleep 1
  echo "pid $before -> $(main_pid)"
  systemctl is-active --quiet "$unit" && [[ $(main_pid) == "$before" ]] &&
    ask submit "$number" "after a reload"
}
hangup() { kill -HUP "$(main_pid)"; }

# A backup taken while a client submits one message after the other: the
# copy passes SQLite's integrity check and holds every message acknowledged
# before the backup began; the live store holds every one acknowledged.
backup_during_submits() {
  local acked=/var/tmp/acked backups=/var/backups/sorvane-gateway copy
  copy=$backups/messages.db
  : >"$acked"
  # The administrator's commands run as the service's user: the copy goes
  # where that user may write.
  install -d -m 0700 -o "$user" -g "$user" "$backups"
  ask stream "$number" "$stream_count" "$acked" &
  local streamer=$!
  local waited=0
  while (($(wc -l <"$acked") < stream_count / 4 && waited < 100)); do
    sleep 0.1
    waited=$((waited + 1))
  done
  cp "$acked" /var/tmp/acked-before
  admin backup "$copy" || { kill "$streamer"; return 1; }
  wait "$streamer" || return 1
  echo "acknowledged before the backup: $(wc -l </var/tmp/acked-before), in all: $(wc -l <"$acked")"
  python3 - "$copy" /var/tmp/acked-before "$data/messages.db" "$acked" <<'PY'
import sqlite3, sys
copy, before, live, acked = sys.argv[1:5]
def references(path):
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    check = db.execute("PRAGMA integrity_check").fetchone()[0]
    if check != "ok":
        sys.exit(f"{path}: integrity_check says {check}")
    return {r for (r,) in db.execute("SELECT reference FROM messages")}
def wanted(path):
    return {int(line) for line in open(path) if line.strip()}
missing = wanted(before) - references(copy)
if missing or not wanted(before):
    sys.exit(f"the backup lacks {len(missing)} acknowledged messages, e.g. {sorted(missing)[:5]}")
missing = wanted(acked) - references(live)
if missing:
    sys.exit(f"the store lacks {len(missing)} acknowledged messages")
print(f"backup: integrity ok, {len(references(copy))} messages")
PY
}

# Relay mode as the administrator turns it on: the Kannel settings of the
# packaged configuration switched on, the password file the service's
# user's, a restart. A message then goes to Kannel (a stand-in answering as
# smsbox) and its delivery report comes back to the gateway's listener.
relay_through_kannel() {
  local kannel_log=/var/tmp/kannel.log answer reference tries
  : >"$kannel_log"
  /usr/bin/python3 /probe/kannel-standin.py 13013 "$kannel_log" &
  install -m 600 -o "$user" -g "$user" /dev/null /etc/sorvane-gateway/kannel-password
  echo kannel-secret >/etc/sorvane-gateway/kannel-password
  sed -i -e 's/^# \(kannel\(-user\|-password-file\)\{0,1\} = \)/\1/' -e '/^simulate = yes$/d' "$conf"
  grep '^kannel' "$conf"
  systemctl restart "$unit" || return 1
  reference=$(ask submit "$number" "through Kannel") || return 1
  for tries in $(seq 1 50); do
    answer=$(ask query "$number" "$reference") || return 1
    [[ $answer == 0\ * ]] && break
    sleep 0.2
  done
  echo "query $reference: $answer"
  cat "$kannel_log"
  grep -q "^sendsms to=$number user=sorvane" "$kannel_log" && grep -q '^report 200' "$kannel_log" &&
    [[ $answer == 0\ * ]]
}
# log-messages = no of the packaged configuration: after every submit so
# far, no journal line of the service shows a message's number or text.
journal_keeps_no_messages() {
  journalctl --sync
  local lines
  lines=$(journalctl -u "$unit" -o cat | grep -a -c -e "$number" -e 'first message' -e 'through Kannel' -e 'stream [0-9]')
  echo "journal lines with a message's number or text: $lines"
  ((lines == 0)) && journalctl -u "$unit" -o cat | grep -q 'listening on'
}
# A gateway that dies (SIGKILL) is started again (Restart=on-failure).
restarted_after_a_crash() {
  local before=$1 tries
  # The steps before started the unit many times within seconds, which
  # systemd's start limit (5 starts in 10 s) counts; a crash in an office
  # comes after a quiet run, so the count starts afresh here.
  systemctl reset-failed "$unit"
  kill -KILL "$before" || return 1
  for tries in $(seq 1 50); do
    [[ $(main_pid) != 0 && $(main_pid) != "$before" ]] && systemctl is-active --quiet "$unit" && break
    sleep 0.2
  done
  echo "pid $before -> $(main_pid) after SIGKILL"
  if ! systemctl is-active --quiet "$unit" || [[ $(main_pid) == "$before" ]]; then
    systemctl status --no-pager "$unit" | tail -n 5
    journalctl -u "$unit" -o cat -n 15 --no-pager
    return 1
  fi
  ask submit "$number" "after a crash"
}

# A stop ends cleanly: the gateway says "stopped", and systemd saw no
# time-out or failure.
stops_cleanly() {
  systemctl stop "$unit" || return 1
  journalctl --sync
  systemctl show -p Result --value "$unit"
  [[ $(systemctl show -p Result --value "$unit") == success ]] &&
    journalctl -u "$unit" -o cat -n 20 | grep -q '^sorvane-gateway: stopped$' &&
    systemctl start "$unit"
}
still_relaying() { grep -q '^kannel = ' "$conf" && systemctl is-active --quiet "$unit"; }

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
  check "relays to the local Kannel: without its password file it waits, warning" waits_for_kannel
  check "simulate = yes starts it, the journal warns of simulation" simulates_when_asked
  check "starts the service under its own user" runs_as_user
  check "makes $data, 0700, the user's" data_dir_private
  check "the unit passes systemd-analyze verify" systemd-analyze verify "/lib/systemd/system/$unit"
  check "exposure (systemd-analyze security) at most 2.0" exposure_at_most 2.0
  check "add-account reaches the running service" account_reaches_service
  check "a login and a submit work at once after systemctl start" submit_after_start
  check "the journal keeps the lines' priorities" journal_has_priorities
  check "the console answers under the service's sandbox" console_under_the_sandbox
  check "systemctl reload keeps the PID" same_pid_after systemctl reload "$unit"
  check "SIGHUP keeps the PID" same_pid_after hangup
  check "backup during a stream of submits is whole and sound" backup_during_submits
  check "relay mode reaches Kannel and takes its delivery report" relay_through_kannel
  check "the journal shows no message's number or text (log-messages = no)" journal_keeps_no_messages
  local pid
  pid=$(main_pid)
  check "restart keeps the messages" new_pid_after "$pid" systemctl restart "$unit"
  check "the first message is still there after the restart" still_known "$first_reference"
  check "the last streamed message is still there after the restart" still_known "$(tail -n 1 /var/tmp/acked)"
  check "a stop ends cleanly (stopped, Result=success)" stops_cleanly
  check "a killed gateway is started again (Restart=on-failure)" restarted_after_a_crash "$(main_pid)"
  pid=$(main_pid)
  check "a reinstall restarts the service (new PID)" new_pid_after "$pid" apt_install --reinstall
  check "a reinstall keeps the administrator's gateway.conf" still_relaying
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
