#!/usr/bin/env bash
# Runs the test command again and again under load, to find tests that fail
# by chance: ROUNDS times with a busy loop on every core, then ROUNDS times
# pinned to two cores (taskset) with a busy loop on each of them. Prints each
# test that failed at least once, how often, and its output. Not part of CI.
#
#   scripts/stress-tests.sh [--rounds N] [--ctest] [--only loaded|pinned] [-- COMMAND...]
#
#   --rounds N   rounds per phase (default 3)
#   --ctest      run only the CTest suite of build/ (built first), as
#                scripts/test.sh runs it; quicker rounds
#   --only P     run one phase only: loaded (every core busy) or pinned
#   -- COMMAND   run COMMAND instead (default: scripts/test.sh, the whole
#                test command; SORVANE_FUZZ_SECONDS, SORVANE_JOBS,
#                SORVANE_SKIP_ROBUST and SORVANE_SKIP_WIN32 pass through to it)
#   SORVANE_STRESS_CORES  the two cores of the pinned phase (default 0,1)
#   SORVANE_JOBS          build jobs of --ctest (default: the number of cores)
#
# Logs of every round stay in build/stress/<time>/. Exit status 1 when any
# round failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

rounds=3
phases=(loaded pinned)
command=(scripts/test.sh)
ctest_only=0
while (($#)); do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --ctest) ctest_only=1; shift ;;
    --only) phases=("$2"); shift 2 ;;
    --) shift; command=("$@"); break ;;
    *) sed -n '2,/^set /p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2 ;;
  esac
done
if ((ctest_only)); then
  # nproc inside the command: two under taskset, as on a two-core machine.
  command=(bash -c 'ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300')
  cmake --build build -j"${SORVANE_JOBS:-$(nproc)}" >/dev/null || { echo "stress: the build failed" >&2; exit 1; }
fi
cores=${SORVANE_STRESS_CORES:-0,1}
mkdir -p "$root/build/stress"
logs=$(mktemp -d "$root/build/stress/$(date +%Y%m%d-%H%M%S)-XXXX")

loops=()
start_load() {  # start_load CPU...: one busy loop pinned to each
  local cpu
  for cpu in "$@"; do
    taskset -c "$cpu" bash -c 'while :; do :; done' &
    loops+=($!)
  done
}
stop_load() {
  ((${#loops[@]})) && kill "${loops[@]}" 2>/dev/null
  ((${#loops[@]})) && wait "${loops[@]}" 2>/dev/null
  loops=()
}
trap stop_load EXIT
trap 'exit 130' INT TERM

all_cpus() { taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | while IFS=- read -r a b; do seq "$a" "${b:-$a}"; done; }

for phase in "${phases[@]}"; do
  case $phase in
    loaded) mapfile -t load < <(all_cpus); pin=() ;;
    pinned) mapfile -t load < <(tr ',' '\n' <<<"$cores"); pin=(taskset -c "$cores") ;;
    *) echo "stress: unknown phase $phase" >&2; exit 2 ;;
  esac
  start_load "${load[@]}"
  for ((r = 1; r <= rounds; r++)); do
    log=$logs/$phase-$r.log
    began=$SECONDS
    "${pin[@]}" "${command[@]}" >"$log" 2>&1 </dev/null
    rc=$?
    echo "$rc $((SECONDS - began))" >"$log.rc"
    echo "stress: $phase round $r of $rounds: exit $rc in $((SECONDS - began)) s (${#load[@]} busy loops)"
  done
  stop_load
done

python3 - "$logs" <<'PY' | tee "$logs/summary.txt"
"""Failing tests of every round's log: CTest results (any build directory),
the Wine smoke test's checks, fuzz targets; a round that failed with none of
those named is listed with the end of its log."""
import glob, os, re, sys

logs = sys.argv[1]
MAX_LINES = 60  # of each failure's output; the whole of it stays in the log
result = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (.+?) \.+\s*(Passed|\*{3}.+?|Failed.*?|Not Run.*?)\s+[\d.]+ sec\s*$")
boundary = re.compile(r"^\s*(Start\s+\d+:|\d+/\d+ Test\s+#|\d+% tests passed|The following tests|Test project )"
                      r"|^(smoke|fuzz|win32 summary): ")
project = re.compile(r"^Test project (.*)$")

failures = {}   # name -> [(round, output)]
rounds = {}     # phase -> [rc, ...]
for path in sorted(glob.glob(os.path.join(logs, "*.log"))):
    name = os.path.basename(path)[:-4]
    phase = name.rsplit("-", 1)[0]
    rc, secs = open(path + ".rc").read().split()
    rounds.setdefault(phase, []).append((int(rc), int(secs)))
    lines = open(path, errors="replace").read().splitlines()
    where, found, i = "", False, 0
    while i < len(lines):
        line = lines[i]
        m = project.match(line)
        if m:
            where = os.path.basename(m.group(1).rstrip("/")) + ": "
        m = result.match(line)
        if m and m.group(2) not in ("Passed", "***Skipped"):
            out = [line]
            i += 1
            while i < len(lines) and not boundary.match(lines[i]):
                out.append(lines[i])
                i += 1
            failures.setdefault(where + m.group(1), []).append((name, "\n".join(out)))
            found = True
            continue
        m = re.match(r"^smoke: FAIL (.*)$", line)
        if m:
            failures.setdefault("win32 smoke: " + m.group(1), []).append((name, line))
            found = True
        m = re.match(r"^fuzz: (\S+) FAILED", line)
        if m:
            failures.setdefault("fuzz: " + m.group(1), []).append((name, "\n".join(lines[i:i + 41])))
            found = True
        i += 1
    if int(rc) != 0 and not found:
        failures.setdefault("(exit %s, no failing test named)" % rc, []).append((name, "\n".join(lines[-40:])))

print("\n==== stress summary (logs in %s)" % logs)
for phase, runs in rounds.items():
    bad = sum(1 for rc, _ in runs if rc)
    print("%-7s %d rounds, %d failed, %d to %d s each" %
          (phase, len(runs), bad, min(s for _, s in runs), max(s for _, s in runs)))
if not failures:
    print("no test failed")
for test, seen in sorted(failures.items()):
    print("\n---- %s: failed in %d round(s): %s" % (test, len(seen), ", ".join(r for r, _ in seen)))
    for r, out in seen:
        lines = out.splitlines()
        more = "" if len(lines) <= MAX_LINES else "\n... %d more lines in %s.log" % (len(lines) - MAX_LINES, r)
        print("[%s]\n%s%s" % (r, "\n".join(lines[:MAX_LINES]), more))
sys.exit(1 if failures or any(rc for runs in rounds.values() for rc, _ in runs) else 0)
PY
