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

# Until the driver runs against a simulated module, the demo shows the foundation
# at work: result codes, records, named mutexes, logging and time.
ctest --test-dir build -R "COSReturnString|Conversions|FPRecord|CommMutexNames" --output-on-failure
