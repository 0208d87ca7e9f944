#!/usr/bin/env bash
# Builds and runs every benchmark (build/bench/bench_*) and prints one table.
# Benchmarks report figures only; nothing here passes or fails on them.
#
#   scripts/bench.sh [--only NAME,...] [--loaded CORES]
#
#   --only NAME,...  only these benchmarks (the folders' names: gateway,kannel)
#   --loaded CORES   the benchmarks pinned to CORES (taskset's list, e.g. 0-4)
#                    and a busy loop on every other core meanwhile, as
#                    scripts/stress-tests.sh loads the machine
# The machine's load (uptime) before and after each benchmark goes to
# standard error with its progress.
set -euo pipefail
cd "$(dirname "$0")/.."
only=""
cores=""
while (($#)); do
  case $1 in
    --only) only=$2; shift 2 ;;
    --loaded) cores=$2; shift 2 ;;
    *) sed -n '2,/^set /p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2 ;;
  esac
done
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target sorvane-gateway >/dev/null
targets=()
for dir in bench/*/; do
  name=$(basename "$dir")
  [[ -n $only && ",$only," != *",$name,"* ]] && continue
  [[ -f "$dir/CMakeLists.txt" ]] && targets+=("bench_$name")
done
((${#targets[@]})) || { echo "bench: no benchmark named in --only $only" >&2; exit 2; }
cmake --build build -j"$(nproc)" --target "${targets[@]}" >/dev/null

# A row is four tab-separated fields; anything else a benchmark prints
# ("#" notes, progress) is shown on standard error and kept out of the table.
row=$'^[^#\t][^\t]*\t[^\t]+\t[^\t]+\t[^\t]+$'
rows=$(mktemp)
loops=()
stop_load() {
  ((${#loops[@]})) && kill "${loops[@]}" 2>/dev/null
  ((${#loops[@]})) && wait "${loops[@]}" 2>/dev/null
  loops=()
  rm -f "$rows"
}
trap stop_load EXIT
trap 'exit 130' INT TERM
pin=()
if [[ -n $cores ]]; then
  # Every core this shell may use, less the benchmarks' own.
  all=$(taskset -pc $$ | sed 's/.*: //')
  expand() { tr ',' '\n' <<<"$1" | while IFS=- read -r a b; do seq "$a" "${b:-$a}"; done; }
  mapfile -t busy < <(comm -23 <(expand "$all" | sort) <(expand "$cores" | sort))
  for cpu in "${busy[@]}"; do
    taskset -c "$cpu" bash -c 'while :; do :; done' &
    loops+=($!)
  done
  pin=(taskset -c "$cores")
  echo "bench: benchmarks on cores $cores, a busy loop on each of the ${#busy[@]} others" >&2
fi
for target in "${targets[@]}"; do
  echo "running $target ... ($(uptime))" >&2
  "${pin[@]}" "build/bench/$target" | tee -a "$rows" | grep -Ev "$row" >&2 || true
  echo "done $target ($(uptime))" >&2
done
# The PostgreSQL store beside the SQLite store (a cluster of its own).
echo "running bench_gateway --postgresql ..." >&2
"${pin[@]}" build/bench/bench_gateway --postgresql | tee -a "$rows" | grep -Ev "$row" >&2 || true

grep -E "$row" "$rows" | awk -F'\t' '
  BEGIN { printf "%-10s %-28s %-18s %12s\n", "benchmark", "case", "metric", "value"
          printf "%-10s %-28s %-18s %12s\n", "---------", "----", "------", "-----" }
  { printf "%-10s %-28s %-18s %12s\n", $1, $2, $3, $4 }'
