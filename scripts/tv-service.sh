#!/usr/bin/env bash
# Runs a command next to Debian's own biometric service (biometric-authenticationd of
# the biometric-auth package) with the driver loaded, inside a private mount namespace
# and with a simulated module attached on emulated USB:
#
#   scripts/tv-service.sh [OPTIONS] -- COMMAND [ARGS...]
#   scripts/tv-service.sh --control start|stop|restart|wait   (from inside COMMAND)
#
# Layers, from the outside in:
#   1. scripts/tv-namespace.sh: a private mount namespace; /usr/lib, /etc, /var/lib, /home
#      and /root are private copies (see its usage text: what is written there is not
#      seen outside), the framework's database /var/lib/biometric-auth starts empty;
#   2. a tmpfs on /run and a private system bus on it (dbus-daemon with the system bus's
#      rules and the machine's system.d policies, at the standard address
#      unix:path=/run/dbus/system_bus_socket), so the service and its clients (for
#      instance biometric-auth-client) meet there and never on the machine's own bus;
#      polkitd on that bus (the service asks it before every operation; it grants
#      root's requests without an agent; it needs root, not a user namespace);
#   3. the driver's configuration at its fixed path and the service's driver list
#      /etc/biometric-auth/biometric-drivers.conf naming the driver ([vesgor],
#      Enable=true, Driver=PATH);
#   4. tv_simlaunch: the simulated module (its options: --sim);
#   5. biometric-authenticationd, started under the launcher like any program that
#      reaches the emulated USB; COMMAND runs once the service answers on the bus, and
#      the service is stopped when COMMAND ends. The exit status is COMMAND's.
#
# Options:
#   --driver PATH       the driver the service loads (default: the build's
#                       build/src/libtovendral_vesgor.so.1.0.1)
#   --config FILE       the driver's JSON configuration, copied to its fixed path
#                       (default tools/demo/demo-config.json); "keep": what the
#                       namespace already has there (an installed package's)
#   --config-path PATH  that fixed path (default: TV_CONFIG_FILE of the build's
#                       CMakeCache.txt)
#   --drivers-conf keep keep the service's driver list as it is (an installed package
#                       wrote it) instead of writing the one section above
#   --build DIR         the build folder (default: build, next to this script's folder)
#   --launcher PATH     tv_simlaunch (default: the build's)
#   --sim 'OPTIONS'     the launcher's options, one word list (default '--seed 7
#                       --install-keys'); see tv_simlaunch --help
#   --logs DIR          where service.log (what the service printed) and driver.log
#                       (what the driver logged to syslog) go (default: the state folder;
#                       keep it outside the folders the namespace hides)
#   --state DIR         the namespace's state folder (default: a new one under TMPDIR or
#                       /tmp, removed at the end unless TV_SERVICE_KEEP=1)
#   --in-namespace      the caller made the private namespace already (for instance to
#                       install a package into it first): skip layer 1
#
# Inside COMMAND: DBUS_SYSTEM_BUS_ADDRESS names the private bus, TV_SIM_CONTROL the
# launcher's control channel (tv_simlaunch --send 'unplug'), TV_SERVICE this script and
# TV_SERVICE_LOG the service's log. `"$TV_SERVICE" --control restart` stops the service
# and starts it again (it discovers the module anew and keeps its database);
# stop and start do one half, wait waits until the service answers on the bus.
set -euo pipefail

self="$(realpath "$0")"
root="$(cd "$(dirname "$self")/.." && pwd)"
bus_socket=/run/dbus/system_bus_socket
run_dir=/run/tv-service
service=/usr/lib/biometric-authentication/biometric-authenticationd
drivers_conf=/etc/biometric-auth/biometric-drivers.conf

usage() {
  sed -n '2,/^set -euo/p' "$self" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//' >&2
}
die() {
  echo "tv-service.sh: $*" >&2
  exit 2
}

# --- control of the running service (used from inside COMMAND) ---------------------
bus_call() {
  gdbus call --system --timeout "${2:-5}" --dest org.ukui.Biometric --object-path /org/ukui/Biometric \
    --method "org.ukui.Biometric.$1" "${@:3}"
}
service_wait() {
  # The service takes its bus name before it discovers the devices, and answers its
  # first call after that discovery (a firmware update at discovery takes seconds).
  local deadline=$((SECONDS + ${TV_SERVICE_START_TIMEOUT:-60}))
  while ! bus_call GetDrvList 60 >/dev/null 2>&1; do
    if [ -f "$run_dir/service.pid" ] && ! kill -0 "$(cat "$run_dir/service.pid")" 2>/dev/null; then
      echo "tv-service.sh: the service ended; its log ($TV_SERVICE_LOG):" >&2
      tail -n 40 "$TV_SERVICE_LOG" >&2
      return 1
    fi
    if [ $SECONDS -ge $deadline ]; then
      echo "tv-service.sh: the service does not answer on the bus" >&2
      return 1
    fi
    sleep 0.1
  done
}
service_start() {
  [ ! -f "$run_dir/service.pid" ] || die "the service runs already"
  # The service reaches the emulated USB through the launcher's preload libraries: the
  # first start keeps that environment, so a restart from a caller without it (a client
  # run without preloads) starts the same service.
  local name
  if [ -f "$run_dir/service.env" ]; then
    while IFS= read -r name; do export "${name?}"; done <"$run_dir/service.env"
  else
    env | grep -E '^(LD_PRELOAD|UMOCKDEV_DIR|TV_SYSLOG_FILE|TV_SIM_CONTROL|ASAN_OPTIONS|UBSAN_OPTIONS)=' \
      >"$run_dir/service.env" || true
  fi
  echo "== service started $(date -u +%T.%N)" >>"$TV_SERVICE_LOG"
  "$service" >>"$TV_SERVICE_LOG" 2>&1 </dev/null &
  echo $! >"$run_dir/service.pid"
  service_wait
}
service_stop() {
  [ -f "$run_dir/service.pid" ] || return 0
  local pid
  pid="$(cat "$run_dir/service.pid")"
  rm -f "$run_dir/service.pid"
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  # Until the bus has dropped the old owner, a new service could not take the name.
  while [ "$(gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.ukui.Biometric 2>/dev/null)" = "(true,)" ]; do
    sleep 0.05
  done
  echo "== service stopped $(date -u +%T.%N)" >>"$TV_SERVICE_LOG"
}
if [ "${1:-}" = "--control" ]; then
  [ $# -eq 2 ] || die "usage: $0 --control start|stop|restart|wait"
  [ -n "${TV_SERVICE_LOG:-}" ] && [ -d "$run_dir" ] || die "--control works only inside a command of $0"
  case "$2" in
    start) service_start ;;
    stop) service_stop ;;
    restart) service_stop && service_start ;;
    wait) service_wait ;;
    *) die "no control command $2" ;;
  esac
  exit $?
fi

# --- options ------------------------------------------------------------------------
driver="" config="$root/tools/demo/demo-config.json" config_path="" keep_drivers_conf=0
build="$root/build" launcher="" sim="--seed 7 --install-keys" logs="" state="" in_namespace=0
while [ $# -gt 0 ]; do
  case "$1" in
    --driver) driver="${2:?}"; shift 2 ;;
    --config) config="${2:?}"; shift 2 ;;
    --config-path) config_path="${2:?}"; shift 2 ;;
    --drivers-conf) [ "${2:-}" = keep ] || die "--drivers-conf takes keep"; keep_drivers_conf=1; shift 2 ;;
    --build) build="$(realpath -m "${2:?}")"; shift 2 ;;
    --launcher) launcher="${2:?}"; shift 2 ;;
    --sim) sim="${2?}"; shift 2 ;;
    --logs) logs="$(realpath -m "${2:?}")"; shift 2 ;;
    --state) state="$(realpath -m "${2:?}")"; shift 2 ;;
    --in-namespace) in_namespace=1; shift ;;
    -h | --help) usage; exit 0 ;;
    --) shift; break ;;
    *) usage; die "unknown option $1" ;;
  esac
done
[ $# -gt 0 ] || { usage; die "no command"; }
driver="${driver:-$build/src/libtovendral_vesgor.so.1.0.1}"
launcher="${launcher:-$build/tools/simlaunch/tv_simlaunch}"
if [ -z "$config_path" ]; then
  config_path="$(sed -n 's/^TV_CONFIG_FILE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
  [ -n "$config_path" ] || die "no TV_CONFIG_FILE in $build/CMakeCache.txt: give --config-path"
fi
[ -x "$service" ] || die "$service is missing: install Debian's biometric-auth"
command -v dbus-daemon >/dev/null || die "dbus-daemon is missing: install Debian's dbus"
command -v gdbus >/dev/null || die "gdbus is missing: install Debian's libglib2.0-bin"
[ -x /usr/lib/polkit-1/polkitd ] || die "polkitd is missing: install Debian's polkitd"
[ -x "$launcher" ] || die "no launcher at $launcher (build tv_simlaunch)"
[ "$config" = keep ] || [ -r "$config" ] || die "cannot read the driver configuration $config"
[ "$config" = keep ] || config="$(realpath "$config")"

# --- layer 1: the namespace ---------------------------------------------------------
if [ "$in_namespace" = 0 ] && [ -z "${TV_SERVICE_STAGE:-}" ]; then
  remove_state=0
  if [ -z "$state" ]; then
    state="$(mktemp -d "${TMPDIR:-/tmp}/tv-service.XXXXXX")"
    [ "${TV_SERVICE_KEEP:-0}" = 1 ] || remove_state=1
  fi
  mkdir -p "$state"
  cleanup() {
    if [ "$remove_state" = 0 ]; then
      echo "tv-service.sh: kept $state" >&2
    else
      chmod -R u+rwx "$state" 2>/dev/null || true
      rm -rf "$state"
    fi
  }
  trap cleanup EXIT
  rc=0
  TV_SERVICE_STAGE=inside "$root/scripts/tv-namespace.sh" "$state/ns" -- "$self" --driver "$driver" \
    --config "$config" --config-path "$config_path" --build "$build" --launcher "$launcher" --sim "$sim" \
    --logs "${logs:-$state}" --state "$state" --in-namespace -- "$@" || rc=$?
  exit $rc
fi

# --- layers 2 and 3: bus, configuration, driver list (inside the namespace) ---------
# Never on the machine's own mounts: /run and /etc below would be the machine's.
if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink /proc/1/ns/mnt 2>/dev/null)" ]; then
  die "--in-namespace: this is the machine's own mount namespace (run inside scripts/tv-namespace.sh)"
fi
state="${state:-$(mktemp -d "${TMPDIR:-/tmp}/tv-service.XXXXXX")}"
logs="${logs:-$state}"
mkdir -p "$logs"
export TV_SERVICE_LOG="$logs/service.log"
: >"$TV_SERVICE_LOG"
mount -t tmpfs -o mode=0755 tv-service-run /run
# The service's single-instance lock goes to /run/user/0 (to /tmp, shared by every
# namespace, where that folder is missing).
mkdir -p /run/dbus /run/user/0 "$run_dir"
cat >"$run_dir/system-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <auth>EXTERNAL</auth>
  <listen>unix:path=$bus_socket</listen>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
  <includedir>/etc/dbus-1/system.d</includedir>
</busconfig>
EOF
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$bus_socket"
dbus-daemon --config-file="$run_dir/system-bus.conf" --nofork --nopidfile >>"$TV_SERVICE_LOG" 2>&1 &
bus_pid=$!
stop_bus() {
  [ -z "${polkit_pid:-}" ] || kill -TERM "$polkit_pid" 2>/dev/null || true
  kill -TERM "$bus_pid" 2>/dev/null || true
  wait "$bus_pid" 2>/dev/null || true
}
trap stop_bus EXIT
for _ in $(seq 100); do
  [ -S "$bus_socket" ] && break
  sleep 0.05
done
[ -S "$bus_socket" ] || die "the private system bus did not start (see $TV_SERVICE_LOG)"
# The service asks polkit before each operation; polkit answers yes to root without an
# agent. Without polkitd on the bus every operation would be refused.
polkitd=/usr/lib/polkit-1/polkitd
[ -x "$polkitd" ] || die "$polkitd is missing: install Debian's polkitd"
"$polkitd" --no-debug >>"$TV_SERVICE_LOG" 2>&1 &
polkit_pid=$!
for _ in $(seq 200); do
  [ "$(gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.PolicyKit1 2>/dev/null)" = "(true,)" ] && break
  kill -0 "$polkit_pid" 2>/dev/null || die "polkitd ended (see $TV_SERVICE_LOG)"
  sleep 0.05
done

if [ "$config" != keep ]; then
  mkdir -p "$(dirname "$config_path")"
  install -m 0644 "$config" "$config_path"
fi
if [ "$keep_drivers_conf" = 0 ]; then
  mkdir -p "$(dirname "$drivers_conf")"
  printf '[vesgor]\nEnable=true\nDriver=%s\n' "$driver" >"$drivers_conf"
fi

# --- layers 4 and 5: the module, the service, the command ----------------------------
export TV_SERVICE="$self"
# In a sanitizer build the launcher preloads the sanitizer runtime into everything it
# starts: the shell, the helpers and the service, none of them ours, would report their
# leaks at exit. COMMAND gets the caller's setting back.
export TV_SERVICE_ASAN_OPTIONS="${ASAN_OPTIONS-}"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
rc=0
"$launcher" $sim --syslog "$logs/driver.log" -- /bin/bash -c '
  "$0" --control start || exit 125
  rc=0
  ASAN_OPTIONS="$TV_SERVICE_ASAN_OPTIONS" "$@" || rc=$?
  "$0" --control stop
  exit $rc
' "$self" "$@" || rc=$?
exit $rc
