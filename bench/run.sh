#!/usr/bin/env bash
# Builds the benchmarks against a loopback origin and prints their figures:
# bench/run.sh [name ...]   (default: every benchmark folder with a run.py or binary)
# VELMORA_BENCH_PORT picks the origin's port (default 17891), so that several
# people can run them on one machine; PAIRS sets the interleaved pairs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
origin="http://127.0.0.1:${VELMORA_BENCH_PORT:-17891}"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_BENCH=ON -DVELMORA_BUILD_TESTS=OFF \
  -DVELMORA_REMOTE_ORIGIN="$origin" >/dev/null
cmake --build "$build" >/dev/null
echo "machine: $(nproc) cores"
names=("$@")
[ ${#names[@]} -gt 0 ] || names=($(cd "$root/bench" && ls -d */ | tr -d /))
for name in "${names[@]}"; do
  [ -f "$root/bench/$name/run.py" ] || [ -n "$(ls "$build/bench/$name"/*_bench 2>/dev/null)" ] || continue
  echo "== $name"
  if [ -f "$root/bench/$name/run.py" ]; then
    VELMORA_BUILD_DIR="$build" VELMORA_REMOTE_ORIGIN="$origin" /usr/bin/python3 "$root/bench/$name/run.py"
  fi
  for exe in "$build/bench/$name"/*_bench; do
    if [ -x "$exe" ]; then "$exe" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true; fi
  done
done
