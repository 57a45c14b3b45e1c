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
  # The virtual screen's address is known only once xvfb-run has picked a
  # free one, so the program's first step says it; the authority file stays
  # where a screenshot command can name it.
  auth="$root/build/xvfb.auth"
  show='echo "To look at it: DISPLAY=$DISPLAY XAUTHORITY=$1 import -window root velmora.png" >&2; exec "$2"'
  headless=(xvfb-run -a -f "$auth" -s "-screen 0 1440x900x24" sh -c "$show" sh "$auth" "$app")
  # Without a session bus the toolkit spends seconds looking for one before
  # the window appears; a private bus for this run answers at once.
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    echo "No session bus found: starting one for this run." >&2
    exec dbus-run-session -- "${headless[@]}"
  fi
  exec "${headless[@]}"
fi
exec "$app"
