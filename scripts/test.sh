#!/usr/bin/env bash
# Sets up the machine, builds and runs every test.
#   scripts/test.sh             plain build in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
# A test that reports Skipped is listed loudly at the end; with TV_TEST_NO_SKIP=1 (as CI
# sets it) it fails the run, and the end-to-end runner fails where it would have skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

"./scripts/setup.sh"

build=build
extra=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  extra=(-DTV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
# The tests write the generated placeholder firmware into simulated modules; a default
# build (and the package) carries no image.
extra+=(-DTV_FIRMWARE_PLACEHOLDER=ON)
. scripts/ccache-env.sh
jobs="$(nproc)"

cmake -S . -B "$build" "${ccache_launcher[@]}" "${extra[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
summary="$build/ctest-output.txt"
: >"$summary"
# Most cases keep a core busy while they run. Those labelled "realtime" mostly wait in
# real time for an emulated device or a service: they run after the others, more of
# them at once than there are cores (TV_TEST_REALTIME_JOBS; by default three per core,
# at least eight).
realtime_jobs="${TV_TEST_REALTIME_JOBS:-$((jobs * 3 > 8 ? jobs * 3 : 8))}"
status=0
ctest --test-dir "$build" -LE 'realtime|^whole' -j "$jobs" --output-on-failure --timeout 600 2>&1 |
  tee -a "$summary" || status=1
ctest --test-dir "$build" -L realtime -LE '^whole' -j "$realtime_jobs" --output-on-failure --timeout 600 2>&1 |
  tee -a "$summary" || status=1
# Then every test program whole, in one process, as a developer runs one by hand: a case
# must pass after the cases before it as it does alone (labels "whole" and
# "whole-realtime", paced as above). A program whose case failed fails here whatever
# else it skipped; it is reported Skipped only when it passed with a case skipped
# (tests/whole-run.sh). The plain build only: the sanitizer build runs the cases one by
# one.
if [ "$build" = build ]; then
  ctest --test-dir "$build" -L '^whole$' -j "$jobs" --output-on-failure --timeout 1800 2>&1 |
    tee -a "$summary" || status=1
  ctest --test-dir "$build" -L '^whole-realtime$' -j "$realtime_jobs" --output-on-failure --timeout 1800 2>&1 |
    tee -a "$summary" || status=1
fi
# ctest counts a skipped test among the passed ones ("100% tests passed"); its summary
# lists it under "The following tests did not run" with "(Skipped)".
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
exit "$status"
