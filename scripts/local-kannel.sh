# Sourced by scripts/run.sh --kannel: a local Kannel (bearerbox, smsbox and
# Kannel's fake SMS centre) on 127.0.0.1, so that the whole road from the
# dialog to an SMS centre runs on one machine. The fake SMS centre prints each
# message it gets to $kannel_dir/fakesmsc.log; what it sends as a phone
# would ("hello" from 100) reaches the console's 收到的簡訊 through the
# sms-service, as setup-kannel configures it.
#
#   kannel_start DIR   writes DIR/kannel.conf and DIR/kannel-password, starts
#                      the boxes and waits until smsbox answers
#   kannel_stop        stops what kannel_start started
#
# After kannel_start, $kannel_gateway_args holds the gateway's relay options.

# Ports apart from Kannel's usual 13000-13013, which Debian's own kannel
# service may hold.
kannel_admin_port=13100
kannel_box_port=13101
kannel_sendsms_port=13113
kannel_smsc_port=13110
kannel_start_limit_tenths=150  # each box gets at most 15 s to come up
kannel_pids=()

kannel_wait() {  # kannel_wait WHAT PID COMMAND...: until COMMAND succeeds
  local what=$1 pid=$2
  shift 2
  for ((i = 0; i < kannel_start_limit_tenths; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "run: $what did not start (see $kannel_dir/*.log)" >&2
  return 1
}

kannel_status() {
  python3 -c 'import sys, urllib.request
print(urllib.request.urlopen(sys.argv[1], timeout=2).read().decode())' \
    "http://127.0.0.1:$kannel_admin_port/status.txt?password=$kannel_admin_password"
}

kannel_smsc_online() { kannel_status | grep -q online; }
kannel_sendsms_up() { (exec 3<>"/dev/tcp/127.0.0.1/$kannel_sendsms_port"); }

kannel_start() {
  kannel_dir=$1
  local missing=()
  for tool in /usr/sbin/bearerbox /usr/sbin/smsbox /usr/lib/kannel/test/fakesmsc; do
    [[ -x $tool ]] || missing+=("$tool")
  done
  if ((${#missing[@]})); then
    echo "run: ${missing[*]} missing (packages kannel, kannel-extras)" >&2
    return 1
  fi
  mkdir -p "$kannel_dir"
  chmod 700 "$kannel_dir"
  kannel_admin_password=$(python3 -c 'import secrets; print(secrets.token_hex(12))')
  local sendsms_password
  sendsms_password=$(python3 -c 'import secrets; print(secrets.token_hex(12))')
  (umask 077 && printf '%s\n' "$sendsms_password" >"$kannel_dir/kannel-password")
  local replies_secret
  replies_secret=$(python3 -c 'import secrets; print(secrets.token_hex(12))')
  (umask 077 && printf '%s\n' "$replies_secret" >"$kannel_dir/replies-secret")
  (umask 077 && cat >"$kannel_dir/kannel.conf" <<CONF
group = core
admin-port = $kannel_admin_port
admin-password = $kannel_admin_password
admin-allow-ip = 127.0.0.1
smsbox-port = $kannel_box_port
box-allow-ip = 127.0.0.1
dlr-storage = internal
store-type = file
store-location = $kannel_dir/bearerbox.store
log-file = $kannel_dir/bearerbox.log
log-level = 1

group = smsc
smsc = fake
smsc-id = fake
port = $kannel_smsc_port
connect-allow-ip = 127.0.0.1

group = smsbox
bearerbox-host = 127.0.0.1
sendsms-port = $kannel_sendsms_port
sendsms-interface = 127.0.0.1
http-request-retry = 30
http-queue-delay = 2
log-file = $kannel_dir/smsbox.log
log-level = 1

group = sendsms-user
username = sorvane
password = $sendsms_password
user-allow-ip = 127.0.0.1
concatenation = true
max-messages = 3

group = sms-service
keyword = default
catch-all = true
max-messages = 0
omit-empty = true
get-url = "http://127.0.0.1:8001/reply?secret=$replies_secret&from=%p&to=%P&time=%T&coding=%c&charset=%C&text=%b"
CONF
  )
  unset sendsms_password replies_secret
  /usr/sbin/bearerbox "$kannel_dir/kannel.conf" >>"$kannel_dir/bearerbox.out" 2>&1 &
  kannel_pids+=($!)
  kannel_wait "Kannel's bearerbox" "$!" kannel_status || return 1
  # fakesmsc sends one message of its own, then stays connected.
  /usr/lib/kannel/test/fakesmsc -H 127.0.0.1 -r "$kannel_smsc_port" -m 1 -i 86400 \
    "100 200 text hello" >>"$kannel_dir/fakesmsc.log" 2>&1 &
  kannel_pids+=($!)
  kannel_wait "Kannel's fake SMS centre" "$!" kannel_smsc_online || return 1
  /usr/sbin/smsbox "$kannel_dir/kannel.conf" >>"$kannel_dir/smsbox.out" 2>&1 &
  kannel_pids+=($!)
  kannel_wait "Kannel's smsbox" "$!" kannel_sendsms_up || return 1
  kannel_gateway_args=(--kannel "http://127.0.0.1:$kannel_sendsms_port/cgi-bin/sendsms"
                       --kannel-user sorvane --kannel-password-file "$kannel_dir/kannel-password"
                       --dlr-listen 127.0.0.1:8001
                       --replies-secret-file "$kannel_dir/replies-secret")
  echo "Kannel runs with a fake SMS centre; the messages it gets: $kannel_dir/fakesmsc.log"
}

kannel_stop() {
  local pid
  for pid in "${kannel_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${kannel_pids[@]}"; do
    for ((i = 0; i < 50; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  kannel_pids=()
}
