#!/usr/bin/env bash
# Builds the fuzz targets of the parsers of outside bytes as libFuzzer programs (clang,
# AddressSanitizer, UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for a
# short time (FUZZ_SECONDS, default 5; FUZZ_JOBS build jobs, default all cores). Any
# crash, leak or sanitizer report fails it.
#   scripts/fuzz.sh [TARGET ...]    (the short names of the table below; all by default)
# Each program starts from the seeds the bounded fuzz tests use (the test program,
# built here too, writes them with TV_FUZZ_SEEDS set) and what earlier runs found.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-5}"
cxx="$(command -v clang++-14 || command -v clang++ || true)"
cc="$(command -v clang-14 || command -v clang || true)"
if [ -z "$cxx" ] || [ -z "$cc" ]; then
  echo "fuzz.sh: clang is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
. scripts/ccache-env.sh
# Every library is instrumented for coverage; only the fuzz programs get the fuzzer's
# main. Warnings stay warnings here: the gcc builds hold the line on them.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g -O1"
cmake -S . -B build-fuzz "${ccache_launcher[@]}" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=Debug -DTV_FUZZ=ON -DTV_WERROR=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null

# The programs by short name; storedtemplate is the kest feature codec's own fuzzer.
declare -A where=(
  [modulereply]=tests/fuzz/tv_fuzz_modulereply [config]=tests/fuzz/tv_fuzz_config
  [keyfile]=tests/fuzz/tv_fuzz_keyfile [databasesample]=tests/fuzz/tv_fuzz_databasesample
  [hoststorefile]=tests/fuzz/tv_fuzz_hoststorefile [diskreply]=tests/fuzz/tv_fuzz_diskreply
  [smallframingreply]=tests/fuzz/tv_fuzz_smallframingreply
  [lovrixreply]=tests/fuzz/tv_fuzz_lovrixreply [bluetoothreply]=tests/fuzz/tv_fuzz_bluetoothreply
  [smartkeyreply]=tests/fuzz/tv_fuzz_smartkeyreply [walletreply]=tests/fuzz/tv_fuzz_walletreply
  [hidreport]=tests/fuzz/tv_fuzz_hidreport [taggedframe]=tests/fuzz/tv_fuzz_taggedframe
  [cascadeframe]=tests/fuzz/tv_fuzz_cascadeframe [serialsync]=tests/fuzz/tv_fuzz_serialsync
  [serialframe]=tests/fuzz/tv_fuzz_serialframe [modulebindingreply]=tests/fuzz/tv_fuzz_modulebindingreply
  [ccidreply]=tests/fuzz/tv_fuzz_ccidreply [ccidkeyanswers]=tests/fuzz/tv_fuzz_ccidkeyanswers
  [bulkonlystatus]=tests/fuzz/tv_fuzz_bulkonlystatus
  [fingerindexlist]=tests/fuzz/tv_fuzz_fingerindexlist [moduleproofanswer]=tests/fuzz/tv_fuzz_moduleproofanswer
  [keyproofanswer]=tests/fuzz/tv_fuzz_keyproofanswer
  [lockmoduleread]=tests/fuzz/tv_fuzz_lockmoduleread [textloaderread]=tests/fuzz/tv_fuzz_textloaderread
  [lovrixanswers]=tests/fuzz/tv_fuzz_lovrixanswers [walletreports]=tests/fuzz/tv_fuzz_walletreports
  [biosusertable]=tests/fuzz/tv_fuzz_biosusertable
  [storedtemplate]=tests/COSAPI/kest/foundation/kest_feature_fuzzer
)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(modulereply config keyfile databasesample hoststorefile diskreply smallframingreply lovrixreply
  bluetoothreply smartkeyreply walletreply hidreport taggedframe cascadeframe serialsync serialframe modulebindingreply
  ccidreply ccidkeyanswers bulkonlystatus fingerindexlist moduleproofanswer keyproofanswer lockmoduleread
  textloaderread lovrixanswers walletreports biosusertable storedtemplate)
programs=()
for t in "${targets[@]}"; do
  [ -n "${where[$t]:-}" ] || { echo "fuzz.sh: no target $t (${!where[*]})" >&2; exit 2; }
  programs+=("$(basename "${where[$t]}")")
done
cmake --build build-fuzz -j "${FUZZ_JOBS:-$(nproc)}" --target "${programs[@]}" fuzz_targets_tests

# Seeds: what the driver ships and the tests use; the fuzzer mutates from there.
corpus="build-fuzz/corpus"
mkdir -p "$corpus/config" "$corpus/keyfile"
TV_FUZZ_SEEDS="$PWD/$corpus" TV_TEST_OUTPUT_DIR="$PWD/build-fuzz" ASAN_OPTIONS=detect_leaks=0 \
  build-fuzz/tests/fuzz/fuzz_targets_tests --gtest_filter='FuzzTargets.*' >build-fuzz/seeds.log 2>&1 ||
  { tail -n 20 build-fuzz/seeds.log; echo "fuzz.sh: writing the seeds failed" >&2; exit 1; }
cp tools/demo/demo-config.json "$corpus/config/" 2>/dev/null || true
printf '{"module_public_key": "%0128d", "file_key": "00112233445566778899aabbccddeeff"}' 0 \
  >"$corpus/keyfile/keys.json"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TV_TEST_OUTPUT_DIR="$PWD/build-fuzz"
for name in "${targets[@]}"; do
  p="${where[$name]}"
  dir="$corpus/$name"
  mkdir -p "$dir"
  log="build-fuzz/$name.log"
  echo "== $p (${seconds} s)"
  if ! "build-fuzz/$p" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="build-fuzz/crash-$name-" "$dir" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz.sh: $p failed (input kept as build-fuzz/crash-$name-*)" >&2
    exit 1
  fi
  grep -E "^stat::number_of_executed_units|^Done" "$log" || true
done
