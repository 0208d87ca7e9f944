#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. SORVANE_JOBS is the
# number of build and test jobs here, in the sanitizer run and in the Windows
# build (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=${SORVANE_JOBS:-$(nproc)}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

# --- Robustness -----------------------------------------------------------
# The whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer
# (build-asan), then a short libFuzzer run of every fuzz target (build-fuzz;
# SORVANE_FUZZ_SECONDS per target, default 60). SORVANE_SKIP_ROBUST=1 skips both.
if [[ ${SORVANE_SKIP_ROBUST:-0} != 1 ]]; then
  scripts/test-sanitize.sh
  fuzz/run.sh "${SORVANE_FUZZ_SECONDS:-60}"
fi

# --- Windows ----------------------------------------------------------------
# The 32-bit Windows program: its tests and a smoke test under Wine, against
# the gateway just built. SORVANE_SKIP_WIN32=1 skips it.
if [[ ${SORVANE_SKIP_WIN32:-0} != 1 ]]; then
  SORVANE_GATEWAY=$PWD/build/sorvane-gateway scripts/test-win32.sh
fi
