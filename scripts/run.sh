#!/usr/bin/env bash
# Sets up, builds and starts Velmora. Build-time settings may be passed as
# CMake options, e.g. scripts/run.sh -DVELMORA_REMOTE_ORIGIN=https://archive.example.org
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DVELMORA_BUILD_TESTS=OFF "$@" >/dev/null
cmake --build "$root/build" --target velmora
app="$root/build/app/bin/velmora"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Velmora under Xvfb (a virtual screen you cannot see)." >&2
  exec xvfb-run -a -s "-screen 0 1440x900x24" "$app"
fi
exec "$app"
