#!/usr/bin/env bash
# Runs one end-to-end test program the way the driver runs in the field: inside a
# private mount namespace (the driver's fixed folders and the framework's database are
# throw-away copies, scripts/tv-namespace.sh) and under tv_simlaunch (a simulated module
# on emulated USB).
#
#   e2e-run.sh LAUNCHER [LAUNCHER OPTIONS] -- PROGRAM [ARGS...]
#
# What the driver logs to syslog is collected; when the program fails, its last lines
# (TV_E2E_LOG_LINES, 150) follow the program's output. The runner's own files live in
# TV_TEST_OUTPUT_DIR, or TMPDIR, or /tmp: the first that the namespace does not hide
# (tv-namespace.sh --hidden), so a build under /root or /home works as one under /tmp.
#
# Where no such namespace can be made (neither root nor user namespaces), the program
# runs bare with TV_E2E_UNAVAILABLE set to the reason, and its tests skip, loudly. With
# TV_TEST_NO_SKIP=1 (CI) the runner fails instead.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
namespace="$here/../../scripts/tv-namespace.sh"

hidden_by_namespace() {
  local path dir
  path="$(realpath -m "$1")/"
  while read -r dir; do
    case "$path" in "$dir"/*) return 0 ;; esac
  done < <("$namespace" --hidden)
  return 1
}
base=/tmp
for candidate in "${TV_TEST_OUTPUT_DIR:-}" "${TMPDIR:-}"; do
  if [ -n "$candidate" ] && ! hidden_by_namespace "$candidate"; then
    base="$candidate"
    break
  fi
done
mkdir -p "$base"
state="$(mktemp -d "$base/e2e.XXXXXX")" || exit 1
cleanup() {
  chmod -R u+rwx "$state" 2>/dev/null
  rm -rf "$state"
}
trap cleanup EXIT

# The driver's syslog goes to a file; a failing program shows its end. The command in
# the namespace first writes to descriptor 3, opened here: that tells a namespace that
# could not be made from a program that failed, whatever folders the namespace hides.
launcher="$1"
shift
exec 3>"$state/started"
"$namespace" "$state/ns" -- /bin/sh -c 'printf started >&3 && exec "$@" 3>&-' inner \
  "$launcher" --syslog "$state/syslog" "$@"
rc=$?
exec 3>&-
if [ ! -s "$state/started" ]; then
  reason="no private mount namespace (scripts/tv-namespace.sh ended with $rc)"
  if [ "${TV_TEST_NO_SKIP:-0}" = 1 ]; then
    echo "e2e-run.sh: $reason; TV_TEST_NO_SKIP=1 makes that a failure" >&2
    exit 1
  fi
  echo "e2e-run.sh: WARNING: $reason: the end-to-end cases skip" >&2
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do shift; done
  [ $# -gt 0 ] && shift
  TV_E2E_UNAVAILABLE="$reason" "$@"
  exit $?
fi
if [ $rc -ne 0 ] && [ -s "$state/syslog" ]; then
  echo "---- last lines the driver logged (syslog) ----"
  tail -n "${TV_E2E_LOG_LINES:-150}" "$state/syslog"
fi
exit $rc
