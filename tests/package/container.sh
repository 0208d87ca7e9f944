# shellcheck shell=bash
# container.sh: what the package tests share, sourced by them. Steps run in
# systemd-nspawn over an overlay of this machine's own root (its writes go
# to a tmpfs that goes with it), with a network of its own (loopback only),
# either as the container's first process or as a unit of a booted systemd.
# Source it after setting `work` to a fresh directory: its EXIT trap
# unmounts what it mounted and removes `work`.

mounted=()
container_cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}"; done
  rm -rf "$work"
}
trap container_cleanup EXIT

# container_needs TEST: root and the tools, else exit 77 (not root: the one
# reason a machine of the kind this runs on cannot boot the container) or 1.
container_needs() {
  if ((EUID != 0)); then
    echo "$1 skipped: booting a container needs root (mount, systemd-nspawn)"
    exit 77
  fi
  local tool
  for tool in systemd-nspawn cpack timeout; do
    command -v "$tool" >/dev/null || {
      echo "FAIL: $tool is not installed (systemd-nspawn: package systemd-container, see scripts/install-deps.sh)"
      exit 1
    }
  done
}

# gateway_package BUILD_DIR DEST: the gateway's .deb of BUILD_DIR as DEST.
gateway_package() {
  local build=$1 dest=$2 deb
  if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/debs" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack could not build the packages"
    exit 1
  fi
  deb=$(ls "$work"/debs/sorvane-gateway_*.deb 2>/dev/null)
  [[ -f $deb ]] || { echo "FAIL: cpack made no sorvane-gateway package"; exit 1; }
  if dpkg -s sorvane-gateway >/dev/null 2>&1; then
    echo "FAIL: sorvane-gateway is installed on this machine itself; the container would start with it"
    exit 1
  fi
  cp "$deb" "$dest"
}

# probe_files BUILD_DIR CLIENT FILE...: what the container sees of the test
# in /probe: the gateway's package, the client, the steps shared and FILEs.
probe_files() {
  local build=$1 client=$2
  shift 2
  mkdir -p "$work/probe"
  gateway_package "$build" "$work/probe/sorvane-gateway.deb"
  cp "$client" "$work/probe/service_client"
  cp "$here/steps-common.sh" "$@" "$work/probe/"
}

# overlay NAME: $work/NAME.root, an overlay of / whose writes go to a tmpfs.
overlay() {
  local name=$1
  mkdir -p "$work/$name.upper" "$work/$name.root"
  mount -t tmpfs tmpfs "$work/$name.upper" || return 1
  mounted+=("$work/$name.upper")
  mkdir -p "$work/$name.upper/u" "$work/$name.upper/w"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$work/$name.upper/u,workdir=$work/$name.upper/w" \
    "$work/$name.root" || return 1
  mounted+=("$work/$name.root")
}

# The container sees $work/probe (the test's files) read-only as /probe.
nspawn=(systemd-nspawn --quiet --register=no --keep-unit --private-network
        "--bind-ro=$work/probe:/probe")

# boot_steps NAME LIMIT COMMAND...: boots systemd in overlay NAME, which runs
# COMMAND as a oneshot unit and powers off after; its results go to
# $work/out-NAME (/probe-out inside). Sets boot_rc and boot_seconds.
boot_steps() {
  local name=$1 limit=$2 started
  shift 2
  overlay "$name" || { echo "FAIL: cannot mount an overlay of / (the kernel's overlay file system is needed)"; exit 1; }
  mkdir -p "$work/out-$name"
  # This machine's image carries Docker's policy-rc.d ("exit 101": start no
  # service while building an image), which makes deb-systemd-invoke refuse
  # to start or stop anything; a server has none, so the booted copy drops it.
  rm -f "$work/$name.root/usr/sbin/policy-rc.d"
  cat >"$work/$name.root/etc/systemd/system/sorvane-probe.service" <<UNIT
[Unit]
Description=sorvane-gateway package test
After=multi-user.target
SuccessAction=poweroff
FailureAction=poweroff
[Service]
Type=oneshot
ExecStart=$*
TimeoutStartSec=$((limit - 30))
StandardOutput=journal+console
UNIT
  started=$SECONDS
  timeout -k 10 "$limit" "${nspawn[@]}" -D "$work/$name.root" "--bind=$work/out-$name:/probe-out" \
    --boot -- systemd.firstboot=off systemd.wants=sorvane-probe.service >"$work/nspawn-$name.log" 2>&1
  boot_rc=$?
  boot_seconds=$((SECONDS - started))
}

# report_steps NAME RC LIMIT SECONDS: prints the steps' results of run NAME
# (and their log when one failed); sets failed=1 on a failure.
report_steps() {
  local run=$1 rc=$2 limit=$3 seconds=$4
  echo "== $run run (systemd-nspawn exit $rc after $seconds s)"
  if [[ ! -f $work/out-$run/results.txt ]]; then
    if ((rc == 124 || rc == 137)); then
      echo "FAIL: the $run container did not finish within $limit s"
    else
      echo "FAIL: the $run container ran no steps; systemd-nspawn said:"
    fi
    tail -n 30 "$work/nspawn-$run.log"
    failed=1
    return
  fi
  cat "$work/out-$run/results.txt"
  grep -q '^FAIL' "$work/out-$run/results.txt" && failed=1
  if ! grep -q '^DONE' "$work/out-$run/results.txt"; then
    echo "FAIL: the $run steps stopped before their end (limit $limit s)"
    failed=1
  fi
  if ((failed)) && [[ -f $work/out-$run/steps.log ]]; then
    echo "-- $run steps' log"
    cat "$work/out-$run/steps.log"
  fi
}
