#!/usr/bin/env bash
# Sets up the machine, builds, and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."

"./scripts/setup.sh"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build "${launcher[@]}" >/dev/null
cmake --build build -j "$(nproc)"

# The device library's road against a simulated match-on-chip module behind emulated
# USB: enumerate, connect, secure channel, signature, enroll, verify, list, delete,
# abort, and a firmware update through the module's loader.
ctest --test-dir build -R "ModuleRoad" -V --output-on-failure
