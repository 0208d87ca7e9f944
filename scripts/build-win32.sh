#!/usr/bin/env bash
# Builds the 32-bit Windows program, build-win32/Sorvane.exe, with the
# mingw-w64 cross compiler (installed first when missing), and the Windows
# tests beside it. Extra arguments go to the CMake configure step.
#   SORVANE_WIN32_BUILD_DIR  the build directory (default build-win32)
#   SORVANE_JOBS             build jobs (default: the number of cores)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${SORVANE_WIN32_BUILD_DIR:-$root/build-win32}

"$root/scripts/install-deps-win32.sh"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build" -j"${SORVANE_JOBS:-$(nproc)}"
echo "build-win32: $build/Sorvane.exe"
