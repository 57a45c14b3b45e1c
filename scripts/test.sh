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
# The bridge's decoder and dispatcher, and the tests that run the bridge,
# the store, SQL, the work queue and what a page leaves when it goes on real threads, once more under AddressSanitizer with
# UndefinedBehaviorSanitizer, and the threaded ones under ThreadSanitizer.
# Only these tests are built there; any report fails the run.
threaded_tests=(bridge_test store_test sql_test task_queue_test document_end_test)
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 TSAN_OPTIONS=halt_on_error=1
sanitized() {  # build folder, cmake option, tests
  local dir="$root/$1" option="$2"
  shift 2
  cmake -S "$root" -B "$dir" -G Ninja "-D$option=ON" -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$dir" --target "$@" >/dev/null
  for t in "$@"; do "$dir/tests/unit/$t" --gtest_brief=1; done
}
sanitized build-asan VELMORA_SANITIZE bridge_random_test "${threaded_tests[@]}"
sanitized build-tsan VELMORA_THREAD_SANITIZE "${threaded_tests[@]}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
