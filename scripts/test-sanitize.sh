#!/usr/bin/env bash
# Builds the whole tree with AddressSanitizer and UndefinedBehaviorSanitizer
# in its own build directory (build-asan) and runs every test there. Any
# report fails the run: UBSan halts on its first finding, ASan on any bad
# access, LSan on any leak but those of the third-party libraries listed in
# tests/robust/lsan.supp.
#   SORVANE_SANITIZE_BUILD_DIR  the build directory (default build-asan)
#   SORVANE_JOBS                build and test jobs (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${SORVANE_SANITIZE_BUILD_DIR:-build-asan}
jobs=${SORVANE_JOBS:-$(nproc)}

# Set before the build too: test discovery runs the test programs.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/robust/lsan.supp:print_suppressions=0}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANE_SANITIZE=ON
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300
