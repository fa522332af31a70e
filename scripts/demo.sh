#!/usr/bin/env bash
# Sets up the machine, builds, and runs the demo: the production driver
# (libtovendral_vesgor.so.1.0.1) loaded the way the framework's service loads it, with the
# framework's real library and database, and a simulated match-on-chip module attached on
# emulated USB; then the same road through Debian's own service (biometric-authenticationd)
# and client (biometric-auth-client). It all runs inside private mount namespaces, so the
# driver uses its real fixed paths (configuration, key file, /var/lib/biometric-auth) and
# the machine's own files stay untouched.
set -euo pipefail
cd "$(dirname "$0")/.."

"./scripts/setup.sh"
. scripts/ccache-env.sh
# The demo shows the firmware update with the generated placeholder image.
cmake -S . -B build "${ccache_launcher[@]}" -DTV_FIRMWARE_PLACEHOLDER=ON >/dev/null
# What the demo runs: the driver, the launcher and the harness (scripts/test.sh builds all).
cmake --build build -j "$(nproc)" --target tovendral_vesgor tv_simlaunch tv_demo

state="$(mktemp -d "${TMPDIR:-/tmp}/tv-demo.XXXXXX")"
cleanup() {
  chmod -R u+rwx "$state" 2>/dev/null || true
  rm -rf "$state"
}
trap cleanup EXIT
log="$PWD/build/demo-driver.log"
: >"$log"

# Inside the namespace: the launcher attaches the module (firmware "V1.0.2_01|SIM", older
# than the image the driver carries) and installs the key file for it at the driver's
# fixed key path; the demo plays the service; sqlite3 then shows the framework's
# database as the demo left it.
scripts/tv-namespace.sh "$state/namespace" -- /bin/sh -c '
  "$1" --seed 7 --firmware-version "V1.0.2_01|SIM" --install-keys --syslog "$2" -- \
       "$3" "$4" "$5" || exit $?
  echo
  echo "== sqlite3 /var/lib/biometric-auth/biometric.db (inside the namespace)"
  sqlite3 -header -column /var/lib/biometric-auth/biometric.db \
    "SELECT ID, UID, BioType, Driver, EigenIndex, EigenIndexName, SampleNo,
            length(EigenData) AS SampleChars FROM EIGEN_INFO ORDER BY ID"
' demo build/tools/simlaunch/tv_simlaunch "$log" build/tools/harness/tv_demo \
  build/src/libtovendral_vesgor.so.1.0.1 tools/demo/demo-config.json
echo
echo "The driver's own log (what it sent to syslog): $log"

# The same road through Debian's own service and its client: biometric-authenticationd
# loads the driver on a private system bus in a namespace of its own (a fresh module
# whose firmware the service's discovery updates, a fresh database);
# tools/demo/service-road.sh runs biometric-auth-client (gdbus for identify).
echo
echo "==== the same road through Debian's biometric-authenticationd and biometric-auth-client"
service_logs="$PWD/build/demo-service"
rm -rf "$service_logs"
scripts/tv-service.sh --build build --config tools/demo/demo-config.json \
  --sim "--seed 7 --press-count 4 --install-keys" --logs "$service_logs" -- \
  tools/demo/service-road.sh build/tools/simlaunch/tv_simlaunch
echo
echo "What the service printed: $service_logs/service.log; what the driver logged: $service_logs/driver.log"
