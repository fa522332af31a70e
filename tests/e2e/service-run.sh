#!/usr/bin/env bash
# Runs one program of the service group under scripts/tv-service.sh (Debian's
# biometric-authenticationd with the driver, a private system bus, a simulated module,
# all in a private mount namespace):
#
#   service-run.sh [tv-service.sh OPTIONS] -- PROGRAM [ARGS...]
#
# Listing the program's tests needs none of that. Where the namespace cannot be made,
# the caller is not root, or the service, its client, polkitd or the bus are not installed, the program runs bare with
# TV_E2E_UNAVAILABLE set to the reason and its tests skip, loudly; with TV_TEST_NO_SKIP=1
# (CI) the runner fails instead. The service's log and the driver's syslog are shown
# when the program fails.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
scripts="$here/../../scripts"

options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
shift
command=("$@")
for arg in "$@"; do
  case "$arg" in --gtest_list_tests*) exec "$@" ;; esac
done

unavailable() {
  if [ "${TV_TEST_NO_SKIP:-0}" = 1 ]; then
    echo "service-run.sh: $1; TV_TEST_NO_SKIP=1 makes that a failure" >&2
    exit 1
  fi
  echo "service-run.sh: WARNING: $1: the service cases skip" >&2
  TV_E2E_UNAVAILABLE="$1" exec "${command[@]}"
}
# polkitd, which the service asks before each operation, changes to its own user: that
# needs root, not the root of a user namespace.
[ "$(id -u)" -eq 0 ] || unavailable "the service group runs as root only (polkitd on the private bus)"
for program in /usr/lib/biometric-authentication/biometric-authenticationd /usr/lib/polkit-1/polkitd biometric-auth-client dbus-daemon gdbus; do
  command -v "$program" >/dev/null || unavailable "$program is not installed (scripts/setup.sh installs it)"
done
logs="$(mktemp -d "/tmp/e2e-service.XXXXXX")" || exit 1
trap 'chmod -R u+rwx "$logs" 2>/dev/null; rm -rf "$logs"' EXIT
"$scripts/tv-namespace.sh" "$logs/probe" -- true 2>/dev/null ||
  unavailable "no private mount namespace (scripts/tv-namespace.sh failed)"

rc=0
"$scripts/tv-service.sh" "${options[@]}" --logs "$logs" -- "${command[@]}" || rc=$?
if [ $rc -ne 0 ]; then
  for log in service driver; do
    [ -s "$logs/$log.log" ] || continue
    echo "---- last lines of the $log log ----"
    tail -n "${TV_E2E_LOG_LINES:-150}" "$logs/$log.log"
  done
fi
exit $rc
