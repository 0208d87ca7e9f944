#!/usr/bin/env bash
# version-suffix.sh SOURCE_DIR: configures SOURCE_DIR for packaging only in
# scratch build directories and checks the settable version suffix: with
# -DSORVANE_PACKAGE_VERSION_SUFFIX=+office1 both packages are 1.0-2+office1
# (their files named so), which dpkg sorts after 1.0-2, the changelog starts
# with an entry of that version before the one of 1.0-2, and the gateway's
# Breaks/Replaces still name the split at 1.0-2; a suffix that is no Debian
# revision, or one that would sort before 1.0-2, is refused at configure
# time with a message that says why.
set -uo pipefail
source=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
configure() {  # configure DIR SUFFIX
  cmake -S "$source" -B "$1" -DSORVANE_BUILD_TESTS=OFF "-DSORVANE_PACKAGE_VERSION_SUFFIX=$2" >"$1.log" 2>&1
}
cpack_value() {  # cpack_value DIR NAME
  sed -n "s/^set(CPACK_$2 \"\\(.*\\)\")\$/\\1/p" "$1/CPackConfig.cmake"
}

version=$(sed -n 's/^project(Sorvane VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
base=$version-2
if configure "$out/office" +office1; then
  release=$(cpack_value "$out/office" DEBIAN_PACKAGE_RELEASE)
  [[ $release == 2+office1 ]] || fail "the Debian revision is '$release', not 2+office1"
  dpkg --compare-versions "$version-$release" gt "$base" || fail "$version-$release does not sort after $base"
  [[ $(cpack_value "$out/office" DEBIAN_FILE_NAME) == DEB-DEFAULT ]] ||
    fail "the package files are not named NAME_VERSION-REVISION_ARCH.deb"
  for field in BREAKS REPLACES; do
    value=$(cpack_value "$out/office" DEBIAN_GATEWAY_PACKAGE_$field)
    [[ $value == "sorvane (<< $base)" ]] || fail "the gateway's $field is '$value', not 'sorvane (<< $base)'"
  done
  heads=$(grep '^sorvane (' "$out/office/packaging/changelog")
  [[ $heads == "sorvane ($version-2+office1) unstable; urgency=medium"$'\n'"sorvane ($base) unstable; urgency=medium"$'\n'* ]] ||
    fail "the changelog's entries are: $heads"
  echo "version suffix +office1: packages $version-$release, after $base; changelog starts: $(head -1 "$out/office/packaging/changelog")"
else
  cat "$out/office.log"
  fail "configuring with the suffix +office1 failed"
fi

for bad in -office1 '~rc1' 'office 1'; do
  if configure "$out/bad" "$bad"; then
    fail "the suffix '$bad' was taken"
  elif ! grep -q "SORVANE_PACKAGE_VERSION_SUFFIX '$bad'" "$out/bad.log"; then
    fail "the suffix '$bad' was refused without saying why: $(tail -5 "$out/bad.log")"
  fi
  rm -rf "$out/bad" "$out/bad.log"
done
exit "$failed"
