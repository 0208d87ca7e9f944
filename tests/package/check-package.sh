#!/usr/bin/env bash
# check-package.sh BUILD_DIR: builds the .deb of BUILD_DIR into a temporary
# directory, runs lintian on it and fails on any error tag (E:); then checks
# that it holds the manual pages and the icons, each icon with an alpha
# channel. Exits 77 (skipped) when lintian is not installed.
set -uo pipefail
build=$1
command -v lintian >/dev/null || { echo "lintian is not installed: package not checked"; exit 77; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  echo "FAIL: cpack could not build the package"
  exit 1
fi
deb=$(ls "$out"/*.deb)
lintian "$deb" 2>&1 | grep -v 'root privileges' | tee "$out/lintian.log"
grep -q '^E: ' "$out/lintian.log" && fail "lintian reports errors"

dpkg-deb -x "$deb" "$out/root"
for page in Sorvane sorvane sorvane-gateway; do
  file=$out/root/usr/share/man/man1/$page.1.gz
  [[ -s $file ]] && zcat "$file" | grep -q '^\.SH NAME' || fail "no manual page $page.1.gz"
done
for size in 16 32 48 256; do
  python3 - "$out/root/usr/share/icons/hicolor/${size}x${size}/apps/sorvane.png" "$size" <<'PY' || failed=1
import struct, sys
path, size = sys.argv[1], int(sys.argv[2])
try:
    head = open(path, 'rb').read(26)
except OSError:
    sys.exit(f"FAIL: no icon {path}")
width, height, depth, colour = struct.unpack('>IIBB', head[16:26])
if head[:8] != b'\x89PNG\r\n\x1a\n' or (width, height) != (size, size) or colour not in (4, 6):
    sys.exit(f"FAIL: {path} is not a {size} px PNG with alpha")
PY
done
((failed == 0)) && echo "package: $(basename "$deb") passes lintian without errors, with its manual pages and icons"
exit "$failed"
