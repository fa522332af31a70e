#!/usr/bin/env bash
# Runs one end-to-end test program the way the driver runs in the field: inside a
# private mount namespace (the driver's fixed folders and the framework's database are
# throw-away copies, scripts/tv-namespace.sh) and under tv_simlaunch (a simulated module
# on emulated USB).
#
#   e2e-run.sh LAUNCHER [LAUNCHER OPTIONS] -- PROGRAM [ARGS...]
#
# What the driver logs to syslog is collected; when the program fails, its last lines
# (TV_E2E_LOG_LINES, 150) follow the program's output.
#
# Where no such namespace can be made (neither root nor user namespaces), the program
# runs bare with TV_E2E_UNAVAILABLE set to the reason, and its tests skip.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
namespace="$here/../../scripts/tv-namespace.sh"
base="${TV_TEST_OUTPUT_DIR:-${TMPDIR:-/tmp}}"
mkdir -p "$base"
state="$(mktemp -d "$base/e2e.XXXXXX")" || exit 1
cleanup() {
  chmod -R u+rwx "$state" 2>/dev/null
  rm -rf "$state"
}
trap cleanup EXIT

# The driver's syslog goes to a file; a failing program shows its end. A marker tells a
# namespace that could not be made from a program that failed.
launcher="$1"
shift
"$namespace" "$state/ns" -- /bin/sh -c 'touch "$0" && exec "$@"' "$state/started" \
  "$launcher" --syslog "$state/syslog" "$@"
rc=$?
if [ ! -e "$state/started" ]; then
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do shift; done
  [ $# -gt 0 ] && shift
  TV_E2E_UNAVAILABLE="no private mount namespace (scripts/tv-namespace.sh ended with $rc)" "$@"
  exit $?
fi
if [ $rc -ne 0 ] && [ -s "$state/syslog" ]; then
  echo "---- last lines the driver logged (syslog) ----"
  tail -n "${TV_E2E_LOG_LINES:-150}" "$state/syslog"
fi
exit $rc
