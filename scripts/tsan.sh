#!/usr/bin/env bash
# Builds the tests of the threaded CCID transport (its slot-change listener, connect and
# disconnect) under ThreadSanitizer in build-tsan/ and runs them. ThreadSanitizer cannot
# share a build with AddressSanitizer, so it gets a build of its own; only these targets
# are built. Any report fails the test it came from (TSAN_OPTIONS halt_on_error, set by
# the test definitions); tests/tsan.supp names the only libraries left out.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-tsan
targets=(deviceio_ccid_tests)
tests='^CcidTest\.'
. scripts/ccache-env.sh
jobs="$(nproc)"

cmake -S . -B "$build" -DTV_TSAN=ON -DCMAKE_BUILD_TYPE=Debug -DTV_FIRMWARE_PLACEHOLDER=ON "${ccache_launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
summary="$build/ctest-output.txt"
# Two at a time: the cases bound how long a disconnect takes.
ctest --test-dir "$build" -R "$tests" --no-tests=error -j 2 --output-on-failure --timeout 600 2>&1 | tee "$summary"
skipped="$(grep -E '\(Skipped\)$' "$summary" || true)"
if [ -n "$skipped" ]; then
  echo
  echo "!! These tests were SKIPPED, not passed:"
  echo "$skipped"
  if [ "${TV_TEST_NO_SKIP:-0}" = 1 ]; then
    echo "!! TV_TEST_NO_SKIP=1: a skipped test fails the run." >&2
    exit 1
  fi
fi
