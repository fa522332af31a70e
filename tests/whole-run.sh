#!/usr/bin/env bash
# Runs a test program whole, in one process (tv_add_gtest's <program>.whole), and tells
# ctest how it went by the exit code alone:
#
#   whole-run.sh COMMAND [ARGS...]
#
#   0    the command passed and no case was skipped;
#   77   the command passed and gtest's summary lists skipped cases (the whole test's
#        SKIP_RETURN_CODE);
#   else the command failed: its own code, 1 in place of 77, so that a failing case
#        fails the run whatever else was skipped.
#
# COMMAND is the whole command line: env(1) with the test's environment, the program's
# wrapper if it has one (the end-to-end runner, whose code is the program's or its own
# failure) and the program. What it writes to standard output passes through as it comes
# (ctest shows it as the program's); standard error is not touched.
set -u
summary="$(mktemp "${TMPDIR:-/tmp}/whole-run.XXXXXX")" || exit 1
trap 'rm -f "$summary"' EXIT
"$@" | tee "$summary"
rc=${PIPESTATUS[0]}
if [ "$rc" -ne 0 ]; then
  [ "$rc" -eq 77 ] && rc=1
  exit "$rc"
fi
# "[  SKIPPED ] 2 tests, listed below:" (or "... 2 tests." from the brief printer), after
# the cases' own "[  SKIPPED ] Suite.Case" lines.
if grep -qE '\[  SKIPPED \] [0-9]+ tests?[,.]' "$summary"; then
  exit 77
fi
exit 0
