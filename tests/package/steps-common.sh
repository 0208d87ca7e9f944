# shellcheck shell=bash
# steps-common.sh: sourced by the steps scripts that run inside the test
# containers. Each step is one line of $out/results.txt, PASS or FAIL.
pass() { echo "PASS $*" | tee -a "$out/results.txt"; }
fail() { echo "FAIL $*" | tee -a "$out/results.txt"; }
# check NAME COMMAND...: one step, passed when COMMAND succeeds.
check() {
  local name=$1
  shift
  echo "--- $(date +%T) $name: $*"
  if "$@"; then pass "$name"; else fail "$name"; fi
}
