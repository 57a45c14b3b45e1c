#!/usr/bin/env bash
# Sets up, builds and runs every test. The test build points the remote
# origin and the update endpoint at loopback servers that the tests start.
# Their ports lie below the kernel's ephemeral range (32768 and up), so no
# outgoing connection can be holding one when a test binds it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-test"
"$root/scripts/setup.sh"
# The update key pair and certificates live in the build folder only.
"$root/scripts/make_test_keys.sh" "$build/test-keys"
cmake -S "$root" -B "$build" -G Ninja \
  -DVELMORA_REMOTE_ORIGIN=http://127.0.0.1:17811 \
  -DVELMORA_UPDATE_HOST=127.0.0.1:17862 \
  -DVELMORA_UPDATE_PUBKEY="$(base64 -w0 "$build/test-keys/update.pub")" \
  -DVELMORA_UPDATE_CA_FILE="$build/test-keys/ca.pem" \
  "$@" >/dev/null
cmake --build "$build"
# The bridge's decoder and dispatcher once more under AddressSanitizer and
# UndefinedBehaviorSanitizer (only the bridge is built for it).
cmake -S "$root" -B "$root/build-asan" -G Ninja -DVELMORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$root/build-asan" --target bridge_random_test >/dev/null
"$root/build-asan/tests/unit/bridge_random_test" --gtest_brief=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
