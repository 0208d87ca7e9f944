#!/usr/bin/env bash
# kannel-test.sh BUILD_DIR CLIENT RESULTS_DIR: the gateway's package with
# Debian's kannel and a provider's SMPP SMS centre (a Net::SMPP stand-in),
# in a real systemd booted in systemd-nspawn over an overlay of this
# machine's own root, with a network of its own (loopback only). There
# kannel-steps.sh installs the package, sends a message before any set-up,
# runs setup-kannel with the provider's settings alone, follows every
# message to its own receipt, runs setup-kannel again, names a refused login
# and a silent address, and shows receipts that never come overdue. Writes the steps'
# results, the administrator's commands, the times measured and the logs to
# RESULTS_DIR (kannel-*). Needs root; exits 77 (skipped) only where it is
# not root.
set -uo pipefail
build=$1
client=$2
results=$3
here=$(cd "$(dirname "$0")" && pwd)
boot_limit=240  # seconds for the whole booted run (it takes about 130)

work=$(mktemp -d /tmp/sorvane-kannel.XXXXXX)
source "$here/container.sh"
container_needs package.kannel
for tool in bearerbox smsbox; do
  command -v "$tool" >/dev/null || { echo "FAIL: Debian's kannel is not installed (scripts/install-deps.sh)"; exit 1; }
done
perl -MNet::SMPP -e 1 2>/dev/null || { echo "FAIL: Net::SMPP is not installed (libnet-smpp-perl)"; exit 1; }
mkdir -p "$results"
rm -f "$results"/kannel-*

probe_files "$build" "$client" "$here/kannel-steps.sh" "$here/smpp-standin.pl"

failed=0
boot_steps kannel "$boot_limit" /bin/bash /probe/kannel-steps.sh
cp "$work/nspawn-kannel.log" "$results/kannel-nspawn.log"
for file in "$work"/out-kannel/*; do
  [[ -f $file ]] && cp "$file" "$results/kannel-$(basename "$file")"
done
report_steps kannel "$boot_rc" "$boot_limit" "$boot_seconds"
echo "-- the administrator typed:"
cat "$work/out-kannel/typed.txt" 2>/dev/null
echo "-- measured:"
cat "$work/out-kannel/figures.txt" 2>/dev/null
((failed == 0)) && echo "package.kannel: from install to delivered through Kannel with setup-kannel (results in $results)"
exit "$failed"
