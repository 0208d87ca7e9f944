#!/usr/bin/env bash
# service-test.sh BUILD_DIR CLIENT RESULTS_DIR: the gateway's package as an
# administrator meets it, in a real systemd. Builds the packages of BUILD_DIR,
# then boots systemd from an overlay of this machine's own root in
# systemd-nspawn (its writes go to a tmpfs that goes with it), with a network
# of its own (loopback only), and there runs service-steps.sh as a unit:
# install, the service's user, its exposure, logins and submits, the
# journal, reload, backup, relay mode to a Kannel stand-in, restart, a
# clean stop, a crash, reinstall, purge. Before that, in a container where
# systemd does not run, the package installs and purges too.
# Writes the steps' results, the exposure figure and the logs to RESULTS_DIR.
# Needs root; exits 77 (skipped) only where it is not root, the one reason a
# machine of the kind this runs on cannot boot the container.
set -uo pipefail
build=$1
client=$2
results=$3
here=$(cd "$(dirname "$0")" && pwd)
boot_limit=240  # seconds for the whole booted run (it takes about 40)
plain_limit=60   # seconds for the run without systemd (about 20)

if ((EUID != 0)); then
  echo "package.service skipped: booting a container needs root (mount, systemd-nspawn)"
  exit 77
fi
for tool in systemd-nspawn cpack timeout; do
  command -v "$tool" >/dev/null || {
    echo "FAIL: $tool is not installed (systemd-nspawn: package systemd-container, see scripts/install-deps.sh)"
    exit 1
  }
done

work=$(mktemp -d /tmp/sorvane-service.XXXXXX)
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}"; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$results"
rm -f "$results"/service-*

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/debs" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack could not build the packages"
  exit 1
fi
deb=$(ls "$work"/debs/sorvane-gateway_*.deb 2>/dev/null)
[[ -f $deb ]] || { echo "FAIL: cpack made no sorvane-gateway package"; exit 1; }
if dpkg -s sorvane-gateway >/dev/null 2>&1; then
  echo "FAIL: sorvane-gateway is installed on this machine itself; the container would start with it"
  exit 1
fi

# What the container sees of the test: the package, the client, the steps.
mkdir -p "$work/probe" "$work/out-plain" "$work/out-boot"
cp "$deb" "$work/probe/sorvane-gateway.deb"
cp "$client" "$work/probe/service_client"
cp "$here/service-steps.sh" "$here/kannel-standin.py" "$work/probe/"

# An overlay of / whose writes go to a tmpfs of its own.
overlay() {
  local name=$1
  mkdir -p "$work/$name.upper" "$work/$name.root"
  mount -t tmpfs tmpfs "$work/$name.upper" || return 1
  mounted+=("$work/$name.upper")
  mkdir -p "$work/$name.upper/u" "$work/$name.upper/w"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$work/$name.upper/u,workdir=$work/$name.upper/w" \
    "$work/$name.root" || return 1
  mounted+=("$work/$name.root")
}
nspawn=(systemd-nspawn --quiet --register=no --keep-unit --private-network
        "--bind-ro=$work/probe:/probe")

failed=0
# 1. No systemd: a container whose first process is the steps script.
if ! overlay plain; then
  echo "FAIL: cannot mount an overlay of / (the kernel's overlay file system is needed)"
  exit 1
fi
started=$SECONDS
timeout -k 10 "$plain_limit" "${nspawn[@]}" -D "$work/plain.root" "--bind=$work/out-plain:/probe-out" \
  -- /bin/bash /probe/service-steps.sh plain >"$work/nspawn-plain.log" 2>&1
plain_rc=$?
plain_seconds=$((SECONDS - started))

# 2. A booted systemd, which starts the steps as a unit and powers off after.
overlay boot || { echo "FAIL: cannot mount a second overlay of /"; exit 1; }
# This machine's image carries Docker's policy-rc.d ("exit 101": start no
# service while building an image), which makes deb-systemd-invoke refuse to
# start or stop anything; a server has none, so the booted copy drops it.
rm -f "$work/boot.root/usr/sbin/policy-rc.d"
cat >"$work/boot.root/etc/systemd/system/sorvane-probe.service" <<'UNIT'
[Unit]
Description=sorvane-gateway service test
After=multi-user.target
SuccessAction=poweroff
FailureAction=poweroff
[Service]
Type=oneshot
ExecStart=/bin/bash /probe/service-steps.sh boot
TimeoutStartSec=200
StandardOutput=journal+console
UNIT
started=$SECONDS
timeout -k 10 "$boot_limit" "${nspawn[@]}" -D "$work/boot.root" "--bind=$work/out-boot:/probe-out" \
  --boot -- systemd.firstboot=off systemd.wants=sorvane-probe.service >"$work/nspawn-boot.log" 2>&1
boot_rc=$?
boot_seconds=$((SECONDS - started))

for run in plain boot; do
  cp "$work/nspawn-$run.log" "$results/service-nspawn-$run.log"
  [[ -f $work/out-$run/results.txt ]] && cp "$work/out-$run/results.txt" "$results/service-$run-results.txt"
  [[ -f $work/out-$run/steps.log ]] && cp "$work/out-$run/steps.log" "$results/service-$run-steps.log"
done
cp "$work"/out-boot/security.txt "$results/service-security.txt" 2>/dev/null

report() {
  local run=$1 rc=$2 limit=$3 seconds=$4
  echo "== $run run (systemd-nspawn exit $rc after $seconds s)"
  if [[ ! -f $work/out-$run/results.txt ]]; then
    if ((rc == 124 || rc == 137)); then
      echo "FAIL: the $run container did not finish within $limit s"
    else
      echo "FAIL: the $run container ran no steps; systemd-nspawn said:"
    fi
    tail -n 30 "$work/nspawn-$run.log"
    failed=1
    return
  fi
  cat "$work/out-$run/results.txt"
  grep -q '^FAIL' "$work/out-$run/results.txt" && failed=1
  if ! grep -q '^DONE' "$work/out-$run/results.txt"; then
    echo "FAIL: the $run steps stopped before their end (limit $limit s)"
    failed=1
  fi
  if ((failed)) && [[ -f $work/out-$run/steps.log ]]; then
    echo "-- $run steps' log"
    cat "$work/out-$run/steps.log"
  fi
}
report plain "$plain_rc" "$plain_limit" "$plain_seconds"
report boot "$boot_rc" "$boot_limit" "$boot_seconds"
((failed == 0)) && echo "package.service: the gateway's package works as a service (results in $results)"
exit "$failed"
