#!/usr/bin/env bash
# Inside scripts/tv-service.sh (package-check.sh): Debian's client against the service
# that loaded the installed driver: the device is listed once and enabled, a finger is
# enrolled and verified, another finger does not match.
#   package-client.sh            on the match-on-chip module
#   package-client.sh no-keys    without the key file: the open is refused
#   package-client.sh moh        on the module that matches on the host: enroll, verify
set -uo pipefail
# Debian's client; in a sanitizer build the launcher preloads the sanitizer runtime into
# it too, and its leaks are not ours to report.
client() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" biometric-auth-client "$@"; }
send() {
  "$TV_SIM_LAUNCHER" --send "$1" >/dev/null || { echo "FAIL: simulator refused: $1"; exit 1; }
}
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

devices="$(client get-device-list -a 2>&1)"
echo "$devices"
[ "$(echo "$devices" | grep -c 'vesgor')" -eq 1 ] || fail "the device is not listed once"
# The table's columns: No., Driver ID, Driver Name, ...
id="$(echo "$devices" | awk -F'|' '$4 ~ /vesgor/ { gsub(/ /, "", $3); print $3; exit }')"
[ -n "$id" ] || { echo "FAIL: no device id in the list"; exit 1; }
drivers="$(client get-driver-list -a 2>&1)"
echo "$drivers"
echo "$drivers" | grep 'vesgor' | grep -qi 'enable' || fail "the driver is not listed enabled"

# Without the key file the driver refuses to open the device: nothing is enrolled.
if [ "${1:-}" = "no-keys" ]; then
  send "good 1 4"
  out="$(client enroll -d "$id" -n "right thumb" 2>&1)"
  status=$?
  echo "$out"
  [ $status -ne 0 ] || fail "enroll succeeded without the key file"
  grep -q 'Open device failed' <<<"$out" || fail "the client was not told that the open failed"
  records="$("$TV_SIM_LAUNCHER" --send records)"
  [ -z "$records" ] || fail "the module holds records: $records"
  [ "$failed" -eq 0 ]
  exit
fi

# The client's exit status tells the outcome: 0 enrolled, or matched; 255 no match.
# The database may hold features enrolled on another module before: the finger is
# verified under the index its enroll took.
if [ "${1:-}" = "moh" ]; then
  send "enroll-finger 1"
  client enroll -d "$id" -n "host thumb"
  status=$?
  [ $status -eq 0 ] || fail "enroll ended with $status"
  send "clear-presses"
  features="$(client get-feature-list -d "$id" 2>&1)"
  echo "$features"
  index="$(awk -F'|' '
    /Feature Index/ { for (i = 1; i <= NF; i++) { c = $i; gsub(/^ +| +$/, "", c); column[c] = i }; next }
    column["Feature Name"] && $column["Feature Name"] ~ /^ *host thumb *$/ { v = $column["Feature Index"]; gsub(/ /, "", v); print v; exit }' <<<"$features")"
  [ -n "$index" ] || { echo "FAIL: the enrolled feature is not listed"; exit 1; }
  send "touch 1"
  client verify -d "$id" -i "$index"
  status=$?
  [ $status -eq 0 ] || fail "verify of the enrolled finger ended with $status, not a match"
  send "clear-presses"
  [ "$failed" -eq 0 ]
  exit
fi
send "good 1 4"
out="$(client enroll -d "$id" -n "right thumb" 2>&1)"
status=$?
echo "$out"
[ $status -eq 0 ] || fail "enroll ended with $status"
send "clear-presses"
out="$(client get-feature-list -d "$id" 2>&1)"
echo "$out"
grep -q 'right thumb' <<<"$out" || fail "the enrolled feature is not listed"

send "good 1 1"
client verify -d "$id" -i 0
status=$?
[ $status -eq 0 ] || fail "verify of the enrolled finger ended with $status, not a match"
send "clear-presses"
send "good 2 1"
client verify -d "$id" -i 0
status=$?
[ $status -eq 255 ] || fail "verify of another finger ended with $status, not 'no match'"
send "clear-presses"

[ "$failed" -eq 0 ]
