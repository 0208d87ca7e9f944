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

work=$(mktemp -d /tmp/sorvane-service.XXXXXX)
source "$here/container.sh"
container_needs package.service
mkdir -p "$results"
rm -f "$results"/service-*

probe_files "$build" "$client" "$here/service-steps.sh" "$here/kannel-standin.py"

failed=0
# 1. No systemd: a container whose first process is the steps script.
if ! overlay plain; then
  echo "FAIL: cannot mount an overlay of / (the kernel's overlay file system is needed)"
  exit 1
fi
mkdir -p "$work/out-plain"
started=$SECONDS
timeout -k 10 "$plain_limit" "${nspawn[@]}" -D "$work/plain.root" "--bind=$work/out-plain:/probe-out" \
  -- /bin/bash /probe/service-steps.sh plain >"$work/nspawn-plain.log" 2>&1
plain_rc=$?
plain_seconds=$((SECONDS - started))

# 2. A booted systemd, which starts the steps as a unit and powers off after.
boot_steps boot "$boot_limit" /bin/bash /probe/service-steps.sh boot

for run in plain boot; do
  cp "$work/nspawn-$run.log" "$results/service-nspawn-$run.log"
  [[ -f $work/out-$run/results.txt ]] && cp "$work/out-$run/results.txt" "$results/service-$run-results.txt"
  [[ -f $work/out-$run/steps.log ]] && cp "$work/out-$run/steps.log" "$results/service-$run-steps.log"
done
cp "$work"/out-boot/security.txt "$results/service-security.txt" 2>/dev/null

report_steps plain "$plain_rc" "$plain_limit" "$plain_seconds"
report_steps boot "$boot_rc" "$boot_limit" "$boot_seconds"
((failed == 0)) && echo "package.service: the gateway's package works as a service (results in $results)"
exit "$failed"
