#!/bin/bash
# kannel-steps.sh: run as a unit of the booted container by kannel-test.sh,
# with the package, the client and the SMS centre stand-in in /probe and
# the results going to /probe-out: results.txt (one PASS or FAIL line per
# step, DONE at the end), steps.log (what each step printed), typed.txt (the
# administrator's commands), figures.txt (the times measured), setup-*.txt
# (what setup-kannel printed).
# An office's first day with Debian's kannel (installed, as Debian leaves
# it) and a provider's SMPP SMS centre (the stand-in on 127.0.0.1, which
# numbers its messages in decimal from 8 and names each receipt by the same
# id): install the gateway; a message before any set-up waits; setup-kannel
# with the provider's settings alone; every message ends 已送達 by its own
# receipt; setup-kannel again changes nothing; the SMPP password is in no
# journal line or log; receipts that never come are shown overdue.
set -u
out=/probe-out
deb=/probe/sorvane-gateway.deb
client=/probe/service_client
unit=sorvane-gateway.service
conf=/etc/sorvane-gateway/gateway.conf
port=8000
account=demo
password=pw123456
system_id=office1
smsc_port=2775
# The provider's SMPP password: at most 8 bytes, with characters that
# Kannel's configuration must quote.
smpp_password='Sm"p#9\x'
provider_password_file=/root/provider-password
smsc_log=/var/tmp/smsc.log
release=/var/tmp/release
first_number=0911000000
message_count=15
: >"$out/results.txt"
: >"$out/typed.txt"
: >"$out/figures.txt"
exec >>"$out/steps.log" 2>&1

source /probe/steps-common.sh
now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
# An administrator's command: noted as typed, then run.
typed() {
  echo "$*" >>"$out/typed.txt"
  "$@"
}
ask() { "$client" "$port" "$account" "$password" "$@"; }
number_of() { printf '09110000%02d' "$1"; }
# The query's status digit for the message to `number` with `reference`.
state_of() { ask query "$1" "$2" | cut -c1; }
declare -A reference_of  # number -> the gateway's reference

# The provider's SMS centre, up before the office begins, with the
# account's password on its side.
start_smsc() {
  install -m 600 /dev/null /var/tmp/smsc-password
  printf '%s\n' "$smpp_password" >/var/tmp/smsc-password
  : >"$release"
  perl /probe/smpp-standin.pl "$smsc_port" "$system_id" /var/tmp/smsc-password hold "$release" \
    >"$smsc_log" 2>&1 &
  local tries
  for tries in $(seq 1 50); do
    grep -q '^listening' "$smsc_log" && return 0
    sleep 0.1
  done
  cat "$smsc_log"
  return 1
}

install_started=
install_package() {
  install_started=$(now)
  typed env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" || return 1
  echo "apt-get install took $(seconds_since "$install_started") s" | tee -a "$out/figures.txt"
  systemctl is-active --quiet "$unit"
}

add_account() { printf '%s\n' "$password" | typed sorvane-gateway add-account "$account"; }
# The password the provider gave, kept in a file of root's alone (typed
# into it with an editor).
provider_password_saved() {
  typed install -m 600 /dev/null "$provider_password_file" &&
    printf '%s\n' "$smpp_password" >"$provider_password_file"
}

# Before any set-up the packaged configuration relays to the local Kannel,
# which is not there yet: the message waits (傳送中), nothing pretends it
# delivered, and the journal says at warning what is missing.
waits_before_setup() {
  local number reference state
  number=$(number_of 0)
  reference=$(ask submit "$number" "office message 0") || return 1
  reference_of[$number]=$reference
  sleep 4  # the simulator answered 已送達 after 2 s (counted in the figure below)
  state=$(state_of "$number" "$reference")
  echo "query $reference before set-up: $(ask query "$number" "$reference" | iconv -f CP950 -t UTF-8)"
  [[ $state == 1 ]]
}
journal_names_what_is_missing() {
  journalctl --sync
  journalctl -u "$unit" -p warning -o cat --no-pager | tail -n 5
  journalctl -u "$unit" -p warning -o cat --no-pager | grep -q '/etc/sorvane-gateway/kannel-password'
}

# setup_kannel ROUND [HOST:PORT [PASSWORD_FILE]]: the provider's settings,
# as typed (a mistaken address or password is not noted as typed).
setup_kannel() {
  local round=$1 centre=${2:-127.0.0.1:$smsc_port} secret=${3:-$provider_password_file} started rc
  local run=typed
  [[ $# -gt 1 ]] && run=
  started=$(now)
  $run sorvane-gateway setup-kannel --smpp "$centre" --system-id "$system_id" \
    --password-file "$secret" >"$out/setup-$round.txt" 2>&1
  rc=$?
  echo "setup-kannel ($round) took $(seconds_since "$started") s, exit $rc" | tee -a "$out/figures.txt"
  cat "$out/setup-$round.txt"
  return "$rc"
}
setup_works() {
  setup_kannel first && grep -q 'is online' "$out/setup-first.txt" &&
    grep -q 'the path works' "$out/setup-first.txt" &&
    systemctl is-enabled --quiet kannel && systemctl is-enabled --quiet "$unit"
}

# What setup-kannel leaves: Kannel's files kannel's alone, the gateway's
# password file the service user's alone, smsbox started, wapbox not.
files_private() {
  stat -c '%n %U %a' /etc/kannel/kannel.conf /var/spool/kannel /var/spool/kannel/dlr.sqlite3 \
    /etc/sorvane-gateway/kannel-password
  [[ $(stat -c '%U %a' /etc/kannel/kannel.conf) == "kannel 600" ]] &&
    [[ $(stat -c '%U %a' /var/spool/kannel) == "kannel 700" ]] &&
    [[ $(stat -c '%U %a' /etc/sorvane-gateway/kannel-password) == "sorvane-gateway 600" ]] &&
    pgrep -x smsbox >/dev/null && ! pgrep -x wapbox >/dev/null
}

# The stand-in's submit line of the message to `number`: "submit ID ...".
smsc_id_of() { awk -v n="$1" '$1 == "submit" && $3 == n { print $2; exit }' "$smsc_log"; }
wait_for_submit() {
  local tries
  for tries in $(seq 1 150); do
    [[ -n $(smsc_id_of "$1") ]] && return 0
    sleep 0.2
  done
  return 1
}
wait_for_state() {
  local number=$1 want=$2 tries
  for tries in $(seq 1 100); do
    [[ $(state_of "$number" "${reference_of[$number]}") == "$want" ]] && return 0
    sleep 0.2
  done
  return 1
}

# The waiting message reaches the SMS centre once Kannel is set up; its
# receipt makes it 已送達: the time from apt-get install to here is the
# office's wait for its first delivered message.
first_delivered() {
  local number id
  number=$(number_of 0)
  wait_for_submit "$number" || return 1
  id=$(smsc_id_of "$number")
  echo "$id" >>"$release"
  wait_for_state "$number" 0 || return 1
  echo "apt-get install to the first 已送達: $(seconds_since "$install_started") s" | tee -a "$out/figures.txt"
}

# The rest of the messages, each to a number of its own. The stand-in holds
# every receipt; they are let go one at a time, in the order of the ids:
# a message is still 傳送中 until its own receipt went out, and 已送達
# right after it.
own_receipts() {
  local i number id
  for i in $(seq 1 $((message_count - 1))); do
    number=$(number_of "$i")
    reference_of[$number]=$(ask submit "$number" "office message $i") || return 1
  done
  for i in $(seq 1 $((message_count - 1))); do wait_for_submit "$(number_of "$i")" || return 1; done
  local order
  order=$(awk '$1 == "submit" { print $2, $3 }' "$smsc_log" | sort -n)
  echo "ids the SMS centre gave: $(awk '{ print $1 }' <<<"$order" | tr '\n' ' ')"
  while read -r id number; do
    [[ $number == "$(number_of 0)" ]] && continue
    if [[ $(state_of "$number" "${reference_of[$number]}") != 1 ]]; then
      echo "message to $number (id $id) delivered before its receipt went out"
      return 1
    fi
    echo "$id" >>"$release"
    wait_for_state "$number" 0 || { echo "receipt $id did not deliver the message to $number"; return 1; }
  done <<<"$order"
  # Each message went once, got one receipt, ids in decimal from 8.
  local submits receipts
  submits=$(awk '$1 == "submit" { print $2 }' "$smsc_log" | sort -n | tr '\n' ' ')
  receipts=$(awk '$1 == "receipt" { print $2 }' "$smsc_log" | sort -n | tr '\n' ' ')
  echo "submits: $submits; receipts: $receipts"
  [[ $submits == "$(seq 8 $((8 + message_count - 1)) | tr '\n' ' ')" && $receipts == "$submits" ]]
}
all_delivered() {
  local i number
  for i in $(seq 0 $((message_count - 1))); do
    number=$(number_of "$i")
    [[ $(state_of "$number" "${reference_of[$number]}") == 0 ]] || { echo "$number not 已送達"; return 1; }
  done
}

# A second run with the same settings: nothing written, nothing restarted.
identities() {
  stat -c '%n %i %Y' /etc/kannel/kannel.conf /etc/default/kannel "$conf" \
    /etc/sorvane-gateway/kannel-password /etc/sorvane-gateway/kannel-status-password \
    /var/spool/kannel /var/spool/kannel/dlr.sqlite3
  echo "bearerbox $(pgrep -x bearerbox) smsbox $(pgrep -x smsbox) gateway $(systemctl show -p MainPID --value "$unit")"
}
second_run_changes_nothing() {
  local before
  before=$(identities)
  setup_kannel second || return 1
  echo "before: $before"
  echo "after:  $(identities)"
  grep -q '^nothing to change' "$out/setup-second.txt" && [[ $(identities) == "$before" ]]
}

# Receipts that never come: the SMS centre keeps these messages' receipts
# (the stand-in holds them and nothing lets them go). With a short
# report-timeout (the administrator's line, which setup-kannel keeps) they
# become overdue a minute after their submit; counted in the steps below.
overdue_started=
never_reported() {
  sed -i 's/^# report-timeout = .*/report-timeout = 1/' "$conf" && grep -q '^report-timeout = 1$' "$conf" &&
    systemctl restart "$unit" || return 1
  local i number
  for i in 1 2; do
    number=$(number_of $((50 + i)))
    reference_of[$number]=$(ask submit "$number" "never reported $i") || return 1
    wait_for_submit "$number" || return 1
  done
  overdue_started=$(now)
}
# `status`, /metrics and `list --overdue` count them; the query still
# says 傳送中 (nobody knows); the journal warns.
overdue_metric() { curl -sf -u "boss:$password" http://127.0.0.1:8002/metrics | grep '^sorvane_reports_overdue'; }
overdue_shown() {
  local tries metrics
  printf '%s\n' "$password" | sorvane-gateway add-operator boss >/dev/null || return 1
  # status reads the store itself; the relay counts for /metrics every 10 s.
  for tries in $(seq 1 120); do
    sorvane-gateway status | grep -q '^reports overdue: 2 ' && [[ $(overdue_metric) == 'sorvane_reports_overdue 2' ]] &&
      break
    sleep 1
  done
  echo "overdue in status and /metrics $(seconds_since "$overdue_started") s after the last submit" |
    tee -a "$out/figures.txt"
  sorvane-gateway status
  metrics=$(overdue_metric)
  echo "$metrics"
  journalctl --sync
  [[ $metrics == 'sorvane_reports_overdue 2' ]] &&
    [[ $(sorvane-gateway list --overdue | grep -c -e "$(number_of 51)" -e "$(number_of 52)") == 2 ]] &&
    [[ $(state_of "$(number_of 51)" "${reference_of[$(number_of 51)]}") == 1 ]] &&
    journalctl -u "$unit" -p warning -o cat | grep -q '2 message(s) accepted by Kannel have had no final delivery report'
}

# What phones send: the SMS centre hands the office two messages in UCS-2
# (deliver_sm), one from a number the office wrote to and one from a number
# it never wrote to. Kannel's sms-service, as setup-kannel wrote it, hands
# each to the gateway: the first answers that number's message (on its page
# and in list --replies), the second answers none. A request without the
# secret, or of 100 KB, is refused and stores nothing.
reply_text='收到，謝謝，我會準時到'
ucs2_hex() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16BE | od -An -tx1 | tr -d ' \n'; }
console_api() { curl -sf -u "boss:$password" "http://127.0.0.1:8002$1"; }
replies_count() { sorvane-gateway list --replies | grep -c .; }
reply_status() { curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:8001/reply?$1"; }
replies_reach_the_console() {
  local number reference tries
  number=$(number_of 3)
  reference=${reference_of[$number]}
  stat -c '%n %U %a' /etc/sorvane-gateway/replies-secret
  [[ $(stat -c '%U %a' /etc/sorvane-gateway/replies-secret) == "sorvane-gateway 600" ]] || return 1
  echo "mo $number 0223456789 $(ucs2_hex "$reply_text")" >>"$release"
  echo "mo 0977000000 0223456789 $(ucs2_hex '請問哪位')" >>"$release"
  for tries in $(seq 1 150); do
    [[ $(replies_count) -ge 2 ]] && break
    sleep 0.2
  done
  sorvane-gateway list --replies
  grep -q "from=0977000000 .* answers=- | 請問哪位\$" <(sorvane-gateway list --replies) || return 1
  grep -q "from=$number .* coding=ucs2 answers=$reference | $reply_text\$" <(sorvane-gateway list --replies) ||
    return 1
  console_api "/api/messages/$reference" | python3 -c '
import json, sys
replies = json.load(sys.stdin)["replies"]
print("the message page shows:", replies)
sys.exit(not (len(replies) == 1 and replies[0]["text"] == sys.argv[1] and replies[0]["sender"] == sys.argv[2]))
' "$reply_text" "$number" || return 1
  console_api "/api/replies?number=0977000000" | grep -q '"reference":0'
}
refused_replies_store_nothing() {
  local before no_secret large
  before=$(replies_count)
  no_secret=$(reply_status "from=0911000003&to=0223456789&coding=0&charset=UTF-8&text=forged")
  large=$(reply_status "from=0911000003&to=0223456789&coding=1&text=$(head -c 102400 /dev/zero | tr '\0' a)")
  echo "without the secret: $no_secret; 100 KB: $large"
  [[ $no_secret == 403 && $large == 414 && $(replies_count) == "$before" ]] || return 1
  # The secret stays in its file and Kannel's configuration: no log has it.
  local secret where
  secret=$(head -n 1 /etc/sorvane-gateway/replies-secret)
  journalctl --sync
  where=$({ journalctl --no-pager -o export | grep -a -c -F -- "$secret"
            cat /var/log/kannel/*.log | grep -a -c -F -- "$secret"; } | tr '\n' ' ')
  echo "lines with the replies secret (journal; Kannel's logs): $where"
  [[ ${#secret} -ge 20 && $where == "0 0 " ]]
}

# What is wrong, said in plain words from bearerbox's status and log: a
# password the provider refuses, an address where nothing answers. The
# right settings mend it.
says_login_refused() {
  install -m 600 /dev/null /root/wrong-password
  echo 'wrong-pw' >/root/wrong-password
  ! setup_kannel refused "127.0.0.1:$smsc_port" /root/wrong-password &&
    grep -q 'the provider refused the login' "$out/setup-refused.txt"
}
says_nothing_answers() {
  ! setup_kannel silent 127.0.0.1:2999 &&
    grep -q 'nothing answers at 127.0.0.1:2999' "$out/setup-silent.txt"
}
mended_by_the_right_settings() {
  setup_kannel mended && grep -q 'the path works' "$out/setup-mended.txt" || return 1
  local number id
  number=$(number_of $message_count)
  reference_of[$number]=$(ask submit "$number" "after the mend") || return 1
  wait_for_submit "$number" || return 1
  id=$(smsc_id_of "$number")
  echo "$id" >>"$release"
  wait_for_state "$number" 0
}

# The SMPP password appears nowhere but in Kannel's configuration: no
# journal field of any unit (command lines included), no Kannel log, no
# output of setup-kannel.
password_nowhere() {
  journalctl --sync
  local where control
  where=$({ journalctl --no-pager -o export | grep -a -c -F -- "$smpp_password"
            cat /var/log/kannel/*.log "$out"/setup-*.txt | grep -a -c -F -- "$smpp_password"; } | tr '\n' ' ')
  control=$(grep -c -F -- "$smpp_password" "$provider_password_file")  # the search itself finds it
  echo "lines with the SMPP password (journal; Kannel's logs and setup's output): $where (control: $control)"
  [[ $where == "0 0 " && $control == 1 ]]
}

steps() {
  check "the provider's SMS centre stand-in listens" start_smsc
  check "installs with apt beside Debian's kannel, and starts" install_package
  check "add-account" add_account
  check "the provider's password saved in a file of root's" provider_password_saved
  check "a message before any set-up stays 傳送中" waits_before_setup
  check "the journal names at warning what is missing" journal_names_what_is_missing
  check "setup-kannel with the provider's settings alone: the path works" setup_works
  check "Kannel's files are kannel's alone, smsbox runs, wapbox not" files_private
  check "the waiting message ends 已送達" first_delivered
  check "each message ends 已送達 by its own receipt (ids in decimal from 8)" own_receipts
  check "all $message_count messages 已送達" all_delivered
  check "a second setup-kannel changes nothing and restarts nothing" second_run_changes_nothing
  check "an SMS centre that sends no receipts: two messages wait for theirs" never_reported
  check "a refused login is named as such" says_login_refused
  check "an address where nothing answers is named as such" says_nothing_answers
  check "the right settings mend it, and a message goes" mended_by_the_right_settings
  check "their reports are overdue in status, /metrics and list --overdue; the query says 傳送中" overdue_shown
  check "a Chinese reply through Kannel answers its message; an unknown number's answers none" replies_reach_the_console
  check "a reply without the secret, or of 100 KB, is refused and stores nothing; no log holds the secret" refused_replies_store_nothing
  check "the SMPP password in no journal line, log or output" password_nowhere
}

export PATH=/usr/sbin:/usr/bin:/sbin:/bin
steps
cp "$smsc_log" "$out/smsc.log"
journalctl -u "$unit" -o short-precise --no-pager >"$out/gateway-journal.txt"
cp /var/log/kannel/bearerbox.log "$out/bearerbox.log" 2>/dev/null
echo DONE >>"$out/results.txt"
