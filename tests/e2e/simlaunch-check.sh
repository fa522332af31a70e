#!/bin/sh
# tv_simlaunch: exit status, signal, environment and control channel, as a shell sees them.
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

"$launch" --quiet --seed 5 -- sh -c '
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
  exit 0
' sh "$launch" || fail "control channel"

# Without a launcher, --send says so.
TV_SIM_CONTROL= "$launch" --send ping 2>/dev/null && fail "--send without a launcher succeeded"
echo "tv_simlaunch: exit status, signals and control channel as expected"
exit 0
