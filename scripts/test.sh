#!/usr/bin/env bash
# Sets up, builds and runs every test. The test build points the remote
# origin and the update endpoint at loopback servers that the tests start.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-test"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja \
  -DVELMORA_REMOTE_ORIGIN=http://127.0.0.1:47811 \
  "$@" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
