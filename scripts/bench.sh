#!/usr/bin/env bash
# Builds and runs every benchmark (build/bench/bench_*) and prints one table.
# Benchmarks report figures only; nothing here passes or fails on them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target sorvane-gateway >/dev/null
targets=()
for dir in bench/*/; do
  [[ -f "$dir/CMakeLists.txt" ]] && targets+=("bench_$(basename "$dir")")
done
cmake --build build -j"$(nproc)" --target "${targets[@]}" >/dev/null

# A row is four tab-separated fields; anything else a benchmark prints
# ("#" notes, progress) is shown on standard error and kept out of the table.
row=$'^[^#\t][^\t]*\t[^\t]+\t[^\t]+\t[^\t]+$'
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for target in "${targets[@]}"; do
  echo "running $target ..." >&2
  "build/bench/$target" | tee -a "$rows" | grep -Ev "$row" >&2 || true
done
# The PostgreSQL store beside the SQLite store (a cluster of its own).
echo "running bench_gateway --postgresql ..." >&2
build/bench/bench_gateway --postgresql | tee -a "$rows" | grep -Ev "$row" >&2 || true

grep -E "$row" "$rows" | awk -F'\t' '
  BEGIN { printf "%-10s %-28s %-18s %12s\n", "benchmark", "case", "metric", "value"
          printf "%-10s %-28s %-18s %12s\n", "---------", "----", "------", "-----" }
  { printf "%-10s %-28s %-18s %12s\n", $1, $2, $3, $4 }'
