#!/bin/sh
# tv_simlaunch: exit status, signal, environment, control channel and reset, as a shell sees them.
#   simlaunch-check.sh PATH/TO/tv_simlaunch
launch="$1"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$launch" --quiet -- sh -c 'exit 7'
[ $? -eq 7 ] || fail "the child's exit status is not the launcher's"

"$launch" --quiet -- sh -c 'kill -TERM $$'
[ $? -eq 143 ] || fail "a child ended by SIGTERM does not give 128 + 15"

"$launch" --quiet -- /nonexistent/program
[ $? -eq 127 ] || fail "a command that cannot start does not give 127"

"$launch" --quiet --seed 5 --key-file "${TMPDIR:-/tmp}/simlaunch-keys.$$" -- sh -c '
  launch="$1"
  [ -n "$TV_SIM_CONTROL" ] && [ -n "$UMOCKDEV_DIR" ] || { echo "no control channel or testbed" >&2; exit 1; }
  case "$LD_PRELOAD" in *libumockdev-preload*) ;; *) echo "no umockdev preload" >&2; exit 1 ;; esac
  "$launch" --send "put 3 7" >/dev/null || exit 1
  [ "$("$launch" --send records)" = "3:7" ] || { echo "records not kept" >&2; exit 1; }
  "$launch" --send "bogus" 2>/dev/null && { echo "an unknown command was accepted" >&2; exit 1; }
  "$launch" --send "good x" 2>/dev/null && { echo "a bad argument was accepted" >&2; exit 1; }
  [ "$("$launch" --send "mode")" = "app" ] || exit 1
  # The emulated machine shows the module on its USB bus.
  ls /sys/bus/usb/devices/ | grep -q . || { echo "no USB device in the emulated sysfs" >&2; exit 1; }
  # A reset puts a fresh module of the launch'"'"'s kind and options in place of this one,
  # unplugged and changed as it is, at the next address, and the key file back as the
  # launch wrote it.
  "$launch" --send "version V9.9.9_01|X" >/dev/null && "$launch" --send unplug >/dev/null || exit 1
  chmod 0666 "$2"
  "$launch" --send reset >/dev/null || { echo "reset refused" >&2; exit 1; }
  [ -z "$("$launch" --send records)" ] || { echo "records outlived a reset" >&2; exit 1; }
  [ "$("$launch" --send version)" = "V1.0.2_01|SIM" ] || { echo "the version outlived a reset" >&2; exit 1; }
  [ "$("$launch" --send enumerations)" = "1" ] || { echo "a reset module counts old enumerations" >&2; exit 1; }
  [ "$(ls /sys/bus/usb/devices/)" = "1-3" ] || { echo "not one device, at the next address, after a reset" >&2; exit 1; }
  [ "$(stat -c %a "$2")" = 644 ] || { echo "the key file is not the launch'"'"'s after a reset" >&2; exit 1; }
  exit 0
' sh "$launch" "${TMPDIR:-/tmp}/simlaunch-keys.$$" || fail "control channel"
rm -f "${TMPDIR:-/tmp}/simlaunch-keys.$$"
# A module that cannot leave the bus is not reset.
"$launch" --quiet --module diskmoc -- sh -c '"$1" --send reset' sh "$launch" 2>/dev/null &&
  fail "a reset of the disk-interface module was accepted"

# The match-on-host module: sensor events queue, bad arguments and the other kind's
# options are refused, and its key file carries the host stores' keys.
"$launch" --quiet --module moh --seed 5 --key-file "${TMPDIR:-/tmp}/simlaunch-moh-keys.$$" -- sh -c '
  launch="$1"
  "$launch" --send "enroll-finger 3 2" >/dev/null || exit 1
  [ "$("$launch" --send presses)" = "5" ] || { echo "enroll-finger 3 2 is not lift + 2 x (press, lift)" >&2; exit 1; }
  "$launch" --send "touch 4 1.5 -2 3" >/dev/null || exit 1
  [ "$("$launch" --send presses)" = "8" ] || { echo "touch is not lift, press, lift" >&2; exit 1; }
  "$launch" --send clear-presses >/dev/null && [ "$("$launch" --send presses)" = "0" ] || exit 1
  "$launch" --send "touch 4 1" 2>/dev/null && { echo "a touch with a shift but no angle was accepted" >&2; exit 1; }
  "$launch" --send "partial 2 1.5" 2>/dev/null && { echo "a coverage above 1 was accepted" >&2; exit 1; }
  "$launch" --send "put 3 7" 2>/dev/null && { echo "a record command reached the host-matching module" >&2; exit 1; }
  [ "$("$launch" --send capturing)" = "no" ] || exit 1
  exit 0
' sh "$launch" || fail "match-on-host control channel"
grep -q '"template_key"' "${TMPDIR:-/tmp}/simlaunch-moh-keys.$$" || fail "the match-on-host key file has no template key"
rm -f "${TMPDIR:-/tmp}/simlaunch-moh-keys.$$"
"$launch" --quiet --module moh --capacity 10 -- true 2>/dev/null && fail "--capacity was accepted for the match-on-host module"

# Without a launcher, --send says so.
TV_SIM_CONTROL= "$launch" --send ping 2>/dev/null && fail "--send without a launcher succeeded"
echo "tv_simlaunch: exit status, signals, control channel and reset as expected"
exit 0
