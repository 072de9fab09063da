#!/usr/bin/env bash
# Builds in Release and runs every benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The test script leaves them out of the same tree: switch them on again.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMENAR_BENCH=ON
cmake --build build -j "$(nproc)"
for b in build/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
for s in bench/*_bench.py; do
  [ -f "$s" ] || continue
  echo "== $(basename "$s")"
  /usr/bin/python3 "$s"
done
