#!/usr/bin/env bash
# Sets up the machine, builds and runs every test.
#   scripts/test.sh             plain build in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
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
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
jobs="$(nproc)"

cmake -S . -B "$build" "${launcher[@]}" "${extra[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600
