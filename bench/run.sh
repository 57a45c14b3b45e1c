#!/usr/bin/env bash
# Builds the benchmarks against a loopback origin and prints their figures:
# bench/run.sh [name ...]   (default: every benchmark folder with a run.py or binary)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_BENCH=ON -DVELMORA_BUILD_TESTS=OFF \
  -DVELMORA_REMOTE_ORIGIN=http://127.0.0.1:17891 >/dev/null
cmake --build "$build" >/dev/null
echo "machine: $(nproc) cores"
names=("$@")
[ ${#names[@]} -gt 0 ] || names=($(cd "$root/bench" && ls -d */ | tr -d /))
for name in "${names[@]}"; do
  echo "== $name"
  if [ -f "$root/bench/$name/run.py" ]; then
    VELMORA_BUILD_DIR="$build" VELMORA_REMOTE_ORIGIN=http://127.0.0.1:17891 /usr/bin/python3 "$root/bench/$name/run.py"
  fi
  for exe in "$build/bench/$name"/*_bench; do
    [ -x "$exe" ] && "$exe" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
  done
done
