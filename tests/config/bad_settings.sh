#!/usr/bin/env bash
# A malformed build-time setting must stop the configure step with a message
# naming the setting, and a good one must pass.
set -uo pipefail
src="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
try() {  # expect: ok|fail, then -D options
  local expect="$1"; shift
  local out
  out="$(cmake -S "$src" -B "$scratch/b" -G Ninja -DVELMORA_BUILD_TESTS=OFF "$@" 2>&1)"
  local rc=$?
  rm -rf "$scratch/b"
  if [ "$expect" = ok ] && [ $rc -ne 0 ]; then echo "FAIL (should pass): $*"; echo "$out" | tail -5; failures=$((failures+1)); fi
  if [ "$expect" = fail ]; then
    if [ $rc -eq 0 ]; then echo "FAIL (should be refused): $*"; failures=$((failures+1));
    elif name="${1#-D}"; ! grep -qF -- "${name%%=*}" <<<"$out"; then echo "FAIL (message does not name the setting): $*"; failures=$((failures+1)); fi
  fi
  last_output="$out"
}
try ok   -DVELMORA_REMOTE_ORIGIN=https://archive.example.org
try ok   -DVELMORA_REMOTE_ORIGIN=http://127.0.0.1:8080
try fail -DVELMORA_REMOTE_ORIGIN=http://archive.example.org
try fail -DVELMORA_REMOTE_ORIGIN=https://archive.example.org/
try fail -DVELMORA_REMOTE_ORIGIN=https://archive.example.org/app
try fail -DVELMORA_REMOTE_ORIGIN=https://Archive.example.org
try fail "-DVELMORA_REMOTE_ORIGIN=https://a.example.org'); alert(1);//"
# The engine drops a default port from a page's origin, so the offline check
# would never match; a port out of range can never be reached.
try fail -DVELMORA_REMOTE_ORIGIN=https://archive.example.org:443
# It says what to write instead (CMake wraps long messages: fold the lines).
if ! tr -s ' \n' '  ' <<<"$last_output" | grep -qF 'write "https://archive.example.org" instead'; then
  echo "FAIL (no advice for the default port)"; failures=$((failures+1)); fi
try fail -DVELMORA_REMOTE_ORIGIN=http://127.0.0.1:80
try fail -DVELMORA_REMOTE_ORIGIN=https://archive.example.org:0
try fail -DVELMORA_REMOTE_ORIGIN=https://archive.example.org:99999
try fail -DVELMORA_REMOTE_ORIGIN=https://archive.example.org:08443
try ok   -DVELMORA_REMOTE_ORIGIN=https://archive.example.org:8443
try ok   -DVELMORA_REMOTE_ORIGIN=http://127.0.0.1:65535
try fail -DVELMORA_UPDATE_HOST=127.0.0.1:65536
try fail -DVELMORA_UPDATE_HOST=evil.example/path
try fail -DVELMORA_UPDATE_PUBKEY=not-base64!
try fail -DVELMORA_DEV_URL=localhost:1420
echo "$failures failed"
[ $failures -eq 0 ]
