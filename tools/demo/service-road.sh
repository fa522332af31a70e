#!/usr/bin/env bash
# The demo's second half, run by scripts/demo.sh inside scripts/tv-service.sh: Debian's
# biometric-authenticationd has loaded the driver (and updated the simulated module's
# firmware at its discovery); its own client, biometric-auth-client, walks the road a
# user takes, with gdbus for identify (the client has no command for it).
#
#   service-road.sh PATH/TO/tv_simlaunch
set -u
launcher="$1"

# The clients run without the launcher's preload libraries; the module is the service's.
sim() { "$launcher" --send "$*" >/dev/null || echo "(the simulator refused: $*)"; }
say() { printf '\n== %s\n' "$*"; }
client() {
  echo "\$ biometric-auth-client $*"
  env -u LD_PRELOAD biometric-auth-client "$@"
  echo "(exit status $?)"
}
identify() {
  echo "\$ gdbus call --system --dest org.ukui.Biometric --object-path /org/ukui/Biometric" \
    "--method org.ukui.Biometric.Identify $*"
  env -u LD_PRELOAD gdbus call --system --dest org.ukui.Biometric --object-path /org/ukui/Biometric \
    --method org.ukui.Biometric.Identify -- "$@"
}
listed() { env -u LD_PRELOAD biometric-auth-client get-device-list | grep -c vesgor; }

say "the service's drivers and devices (the module was updated to the driver's firmware at discovery and re-enumerated; it is listed once)"
client get-driver-list -f
client get-device-list
id="$(env -u LD_PRELOAD biometric-auth-client get-device-list | awk -F'|' '/vesgor/ {gsub(/ /, "", $3); print $3; exit}')"
[ -n "$id" ] || { echo "the service lists no device"; exit 1; }

say "enroll two fingers as root (finger 7 and finger 9 of the simulator, four presses each)"
sim good 7 4
client enroll -d "$id" -n "right thumb"
sim clear-presses
sim good 9 4
client enroll -d "$id" -n "left index"
sim clear-presses
client get-feature-list -d "$id"

say "verify index 0 with finger 7 (match), then with finger 9 (no match)"
sim good 7 1
client verify -d "$id" -i 0
sim clear-presses
sim good 9 1
client verify -d "$id" -i 0
sim clear-presses

say "identify finger 9 over every index (result 0 and the uid: found)"
sim good 9 1
identify "$id" 0 0 -1
sim clear-presses

say "search finger 9 over root's features"
sim good 9 1
client search -u root -d "$id"
sim clear-presses

say "a verify no finger comes to, interrupted with Ctrl-C (the client asks the service to stop it)"
echo "\$ biometric-auth-client verify -d $id -i 1   (SIGINT once the module waits for a finger)"
env -u LD_PRELOAD biometric-auth-client verify -d "$id" -i 1 &
waiting=$!
sim wait-operation verify 10000
kill -INT "$waiting"
wait "$waiting"
echo "(exit status $?)"

say "clean index 1"
client clean -d "$id" -i 1
client get-feature-list -d "$id"

say "unplug the module, then plug it in again"
sim unplug
for _ in $(seq 50); do [ "$(listed)" = 0 ] && break; sleep 0.1; done
client get-device-list
client verify -d "$id" -i 0
sim replug
for _ in $(seq 50); do [ "$(listed)" = 1 ] && break; sleep 0.1; done
client get-device-list

say "restart the service: the features stay"
"$TV_SERVICE" --control restart
client get-feature-list -d "$id"
sim good 7 1
client verify -d "$id" -i 0
sim clear-presses

say "sqlite3 /var/lib/biometric-auth/biometric.db (the service's database, inside the namespace)"
sqlite3 -header -column /var/lib/biometric-auth/biometric.db \
  "SELECT ID, UID, BioType, Driver, EigenIndex, EigenIndexName, SampleNo,
          length(EigenData) AS SampleChars FROM EIGEN_INFO ORDER BY ID"
exit 0
