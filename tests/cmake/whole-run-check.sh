#!/usr/bin/env bash
# Runs a program's whole test (<program>.whole, as tv_add_gtest registers it) under a
# ctest of its own, with TV_WHOLE_PROBE=MODE, and checks how ctest reports it:
#
#   whole-run-check.sh CTEST PROGRAM_BINARY_DIR PROGRAM MODE Passed|Skipped|Failed
#
# Passed and Skipped: ctest exits 0 and lists the test as skipped only for Skipped.
# Failed: ctest exits nonzero, lists the test as failed and shows the program's output.
# The inner ctest reads the program's folder through a CTestTestfile in a folder of its
# own, where it also writes its Testing/ logs: the outer run's logs and other checks
# running at the same time are left alone.
set -u
ctest="$1" dir="$2" program="$3" mode="$4" expected="$5"
test="$program.whole"
work="$(mktemp -d "${TMPDIR:-/tmp}/whole-run-check.XXXXXX")" || exit 1
trap 'rm -rf "$work"' EXIT
printf 'subdirs("%s")\n' "$dir" >"$work/CTestTestfile.cmake"
TV_WHOLE_PROBE="$mode" "$ctest" --test-dir "$work" -R "^${test//./\\.}\$" --no-tests=error \
  --output-on-failure >"$work/output" 2>&1
rc=$?

failures=()
listed() { grep -qE -- "- ${test//./\\.} \\($1\\)\$" "$work/output"; }
case "$expected" in
  Passed | Skipped)
    [ $rc -eq 0 ] || failures+=("ctest exited with $rc")
    listed Failed && failures+=("ctest lists $test as failed")
    if [ "$expected" = Skipped ]; then
      listed Skipped || failures+=("ctest does not list $test as skipped")
    else
      listed Skipped && failures+=("ctest lists $test as skipped")
      grep -q '100% tests passed' "$work/output" || failures+=("ctest does not report the test passed")
    fi
    ;;
  Failed)
    [ $rc -ne 0 ] || failures+=("ctest exited with 0")
    listed Failed || failures+=("ctest does not list $test as failed")
    listed Skipped && failures+=("ctest lists $test as skipped")
    grep -qF '[ RUN      ] WholeProbe.' "$work/output" || failures+=("the program's output is not shown")
    ;;
  *)
    echo "whole-run-check.sh: unknown outcome $expected" >&2
    exit 2
    ;;
esac
if [ ${#failures[@]} -gt 0 ]; then
  echo "TV_WHOLE_PROBE=$mode: $test should be reported $expected, but:"
  printf '  - %s\n' "${failures[@]}"
  # The inner run's output, marked so that its summary lines are not taken for the
  # outer run's (scripts/test.sh lists lines ending in "(Skipped)").
  echo "---- the inner ctest's output (exit code $rc) ----"
  sed 's/^/  inner| /; s/$/ |/' "$work/output"
  exit 1
fi
echo "TV_WHOLE_PROBE=$mode: $test reported $expected (ctest exit code $rc)"
