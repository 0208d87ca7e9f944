#!/usr/bin/env bash
# Builds the libFuzzer programs with clang (ASan + UBSan) in a build
# directory of their own and runs each for a while.
#
#   fuzz/run.sh [seconds-per-target] [target...]
#
# Seconds default to 60 (or SORVANE_FUZZ_SECONDS); targets default to all.
# Targets run side by side, at most SORVANE_FUZZ_JOBS (default: the number of
# cores) at a time. Inputs that the fuzzer finds new go to the build
# directory; any crash, leak or time-out input is kept under
# fuzz/crashes/<target>/, where the fuzz.replay.<target> test replays it from
# then on. The exit status is non-zero when any target found one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:-${SORVANE_FUZZ_SECONDS:-60}}
shift $(( $# > 0 ? 1 : 0 ))
build=${SORVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${SORVANE_FUZZ_JOBS:-$(nproc)}

mkdir -p "$build"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSORVANE_SANITIZE=ON -DSORVANE_FUZZ=ON >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
# The targets are those fuzz/CMakeLists.txt declares, as it listed them.
targets=("$@")
((${#targets[@]})) || mapfile -t targets <"$build/tests/fuzz/targets/fuzz-targets.txt"
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=1}

run_one() {
  local t=$1
  local work="$build/fuzz-corpus/$t" crashes="$root/fuzz/crashes/$t" log="$build/fuzz-$t.log"
  mkdir -p "$work" "$crashes"
  local rc=0
  "$build/tests/fuzz/targets/fuzz_$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$work" "fuzz/corpus/$t" "$crashes" \
    >"$log" 2>&1 || rc=$?
  local execs
  execs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  if ((rc)); then
    echo "fuzz: $t FAILED (exit $rc, $execs runs); log: $log" >&2
    tail -n 40 "$log" >&2
  else
    echo "fuzz: $t ok ($execs runs in ${seconds}s)"
  fi
  echo "$rc" >"$build/fuzz-$t.rc"
}

for t in "${targets[@]}"; do
  rm -f "$build/fuzz-$t.rc"
  while (( $(jobs -rp | wc -l) >= jobs )); do wait -n || true; done
  run_one "$t" &
done
wait

failed=0
for t in "${targets[@]}"; do
  [[ $(cat "$build/fuzz-$t.rc" 2>/dev/null) == 0 ]] || failed=1
  # An empty crash folder is no news: drop it again.
  rmdir "$root/fuzz/crashes/$t" 2>/dev/null || true
done
rmdir "$root/fuzz/crashes" 2>/dev/null || true
if ((failed)); then
  echo "fuzz: crash inputs kept under fuzz/crashes/" >&2
  ls -R fuzz/crashes >&2 || true
fi
exit $failed
