#!/usr/bin/env bash
# check-package.sh BUILD_DIR [RESULTS_DIR]: builds the two .deb of BUILD_DIR
# (sorvane and sorvane-gateway) into a temporary directory, runs lintian on
# each and fails on any error or warning tag; then checks what each holds:
# the dialog its manual pages, desktop entry, icons (each with an alpha
# channel) and site settings conffile, and nothing of the gateway; the
# gateway its program, manual page, unit, conffile, Kannel samples, no Qt, X
# or font dependency, and a configuration that names every option of its
# --help; each its own version at the head of its changelog. Keeps lintian's
# output, the installed sizes and the unit's exposure figure in RESULTS_DIR.
# Exits 77 (skipped) when lintian is not installed.
set -uo pipefail
build=$1
results=${2:-}
command -v lintian >/dev/null || { echo "lintian is not installed: packages not checked"; exit 77; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  echo "FAIL: cpack could not build the packages"
  exit 1
fi
dialog=$(ls "$out"/sorvane_*.deb 2>/dev/null)
gateway=$(ls "$out"/sorvane-gateway_*.deb 2>/dev/null)
[[ -f $dialog && -f $gateway ]] || { ls "$out"; echo "FAIL: cpack did not make both packages"; exit 1; }

for deb in "$dialog" "$gateway"; do
  name=$(dpkg-deb -f "$deb" Package)
  lintian "$deb" 2>&1 | grep -v 'root privileges' | tee "$out/lintian-$name.txt"
  grep -q '^[EW]: ' "$out/lintian-$name.txt" && fail "lintian reports errors or warnings for $name"
  [[ -s $out/lintian-$name.txt ]] || echo "lintian $(basename "$deb"): no error or warning" >"$out/lintian-$name.txt"
  # The informational and pedantic tags too, for the record.
  lintian --display-info --pedantic "$deb" 2>&1 | grep -v 'root privileges' >"$out/lintian-$name-all.txt"
  mkdir -p "$out/$name"
  dpkg-deb -x "$deb" "$out/$name"
  dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$out/$name" --transform 's|^\./|DEBIAN/|'
done
root=$out/sorvane
groot=$out/sorvane-gateway

# The dialog's package.
for page in Sorvane sorvane; do
  file=$root/usr/share/man/man1/$page.1.gz
  [[ -s $file ]] && zcat "$file" | grep -q '^\.SH NAME' || fail "sorvane: no manual page $page.1.gz"
done
[[ -s $root/usr/share/applications/sorvane.desktop ]] || fail "sorvane: no desktop entry"
for size in 16 32 48 256; do
  python3 - "$root/usr/share/icons/hicolor/${size}x${size}/apps/sorvane.png" "$size" <<'PY' || failed=1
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
leaked=$(cd "$root" && find . -path '*sorvane-gateway*' -o -path './lib/*' -o \
  \( -path './etc/*' ! -path ./etc/sorvane ! -path ./etc/sorvane/sorvane.conf \) -print)
[[ -z $leaked ]] || fail "sorvane holds files of the gateway: $leaked"
# The site settings: a conffile that sets nothing, its commented gateway the
# built-in one.
site=$root/etc/sorvane/sorvane.conf
builtin=$(sed -n 's/^SORVANE_GATEWAY_ADDRESS:[A-Z]*=//p' "$build/CMakeCache.txt")
grep -qx /etc/sorvane/sorvane.conf "$root/DEBIAN/conffiles" 2>/dev/null ||
  fail "sorvane: /etc/sorvane/sorvane.conf is not a conffile"
grep -qx "# gateway = $builtin:8000" "$site" 2>/dev/null ||
  fail "sorvane: sorvane.conf does not show the built-in gateway $builtin:8000 commented out"
if grep -Ev '^(#.*)?$' "$site"; then
  fail "sorvane: the packaged sorvane.conf sets something"
fi
# Each package's changelog starts with the entry of its own version.
for deb in "$dialog" "$gateway"; do
  name=$(dpkg-deb -f "$deb" Package)
  first=$(zcat "$out/$name/usr/share/doc/$name/changelog.Debian.gz" | head -1)
  [[ $first == "sorvane ($(dpkg-deb -f "$deb" Version)) "* ]] ||
    fail "$name: the changelog starts with '$first', not its version $(dpkg-deb -f "$deb" Version)"
done
dpkg-deb -f "$dialog" Recommends Suggests | grep -q 'sorvane-gateway' ||
  fail "sorvane neither recommends nor suggests sorvane-gateway"

# The gateway's package.
[[ -x $groot/usr/bin/sorvane-gateway ]] || fail "sorvane-gateway: no /usr/bin/sorvane-gateway"
for file in "$groot/usr/share/man/man1/sorvane-gateway.1.gz" "$groot/usr/share/man/man5/gateway.conf.5.gz"; do
  [[ -s $file ]] && zcat "$file" | grep -q '^\.SH NAME' || fail "sorvane-gateway: no manual page $(basename "$file")"
done
unit=$groot/lib/systemd/system/sorvane-gateway.service
conf=$groot/etc/sorvane-gateway/gateway.conf
[[ -s $unit ]] || fail "sorvane-gateway: no unit lib/systemd/system/sorvane-gateway.service"
[[ -s $conf ]] || fail "sorvane-gateway: no etc/sorvane-gateway/gateway.conf"
grep -qx /etc/sorvane-gateway/gateway.conf "$groot/DEBIAN/conffiles" 2>/dev/null ||
  fail "sorvane-gateway: gateway.conf is not a conffile"
for script in postinst prerm postrm; do
  [[ -x $groot/DEBIAN/$script ]] || fail "sorvane-gateway: no executable $script"
done
for sample in kannel-smpp.conf kannel-modem.conf alerts.yml; do
  [[ -s $groot/usr/share/doc/sorvane-gateway/examples/$sample ]] || fail "sorvane-gateway: no example $sample"
done
depends=$(dpkg-deb -f "$gateway" Depends Pre-Depends)
if grep -Eio 'libqt[^ ,]*|libx[^ ,]*|libgl[^ ,]*|fonts-[^ ,]*|qt6-[^ ,]*' <<<"$depends"; then
  fail "sorvane-gateway depends on Qt, X or fonts: $depends"
fi
# Every option of --help's "Options" and "Relay mode" parts is a key of the
# packaged configuration, set or commented out; --config itself is not, nor
# are list's filters, which --help shows after them.
sorvane_help() { "$groot/usr/bin/sorvane-gateway" --help; }
options=$(sorvane_help | awk '/^Options:/ { on = 1 } /^list.s filters/ { on = 0 } on' |
          sed -n 's/^  --\([a-z][a-z-]*\)\( .*\)\{0,1\}$/\1/p' | sort -u)
[[ -n $options ]] || fail "no options read from sorvane-gateway --help"
for key in $options; do
  [[ $key == config ]] && continue
  grep -Eq "^(# )?$key = " "$conf" || fail "gateway.conf lacks the key $key (as '$key = ' or '# $key = ')"
done
# Every value the packaged configuration shows is one the gateway takes:
# the file with each commented setting switched on (the data directory
# moved to a scratch place) is read without complaint. The console key
# counts once this gateway has the option.
sed -e 's/^# \([a-z][a-z-]*\) = /\1 = /' -e "s|^data = .*|data = $out/data|" "$conf" >"$out/every-key.conf"
grep -q -- '^  --console ' <(sorvane_help) || sed -i '/^console = /d' "$out/every-key.conf"
# With a store key, `accounts` reads the accounts of that database: the
# sample's host is no one to reach from here, so the check keeps to the
# data directory's store.
sed -i '/^store = /d' "$out/every-key.conf"
if ! "$groot/usr/bin/sorvane-gateway" --config "$out/every-key.conf" accounts; then
  fail "the packaged gateway.conf, with every setting switched on, is refused"
fi
# The hardening as systemd rates it, read from the unit file alone.
if command -v systemd-analyze >/dev/null; then
  systemd-analyze security --offline=yes --no-pager "$unit" >"$out/security-offline.txt" 2>&1
  figure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$out/security-offline.txt")
  echo "exposure of sorvane-gateway.service (offline): ${figure:-none}"
  [[ -n $figure ]] && awk -v f="$figure" 'BEGIN { exit !(f <= 2.0) }' ||
    fail "systemd-analyze security gives ${figure:-no figure} for the unit (at most 2.0 wanted)"
fi

{
  for deb in "$dialog" "$gateway"; do
    printf '%s %s: Installed-Size %s KiB, .deb %s bytes\n' "$(dpkg-deb -f "$deb" Package)" \
      "$(dpkg-deb -f "$deb" Version)" "$(dpkg-deb -f "$deb" Installed-Size)" "$(stat -c %s "$deb")"
  done
} | tee "$out/sizes.txt"
if [[ -n $results ]]; then
  mkdir -p "$results"
  cp "$out"/lintian-*.txt "$out/sizes.txt" "$results/"
  [[ -f $out/security-offline.txt ]] && cp "$out/security-offline.txt" "$results/"
fi
((failed == 0)) && echo "packages: $(basename "$dialog") and $(basename "$gateway") pass lintian without errors or warnings, with their files"
exit "$failed"
