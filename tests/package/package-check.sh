#!/usr/bin/env bash
# The driver's Debian package, installed the way a user installs it, inside a private
# mount namespace (scripts/tv-namespace.sh: /usr/lib, /etc and /var/lib, dpkg's
# database among them, are throw-away copies; /var/log gets a tmpfs for dpkg's log):
#   1. it is built from a default build (scripts/package.sh) and carries no firmware image;
#   2. dpkg installs it: the driver is registered with the framework and enabled, the
#      configuration is in place, the key file's folder is there (0700) and empty;
#   3. Debian's service (scripts/tv-service.sh) loads the installed driver with the
#      installed configuration and lists the device enabled; without the key file the
#      driver refuses to open the module; with it, the client enrolls a finger on the
#      simulated module and verifies it (match and no match);
#   4. dpkg removes it: the registration is gone and no file of the package is left but
#      its configuration (a conffile); a purge then removes that and the key folder.
#
#   package-check.sh BUILD_DIR [PACKAGE.deb]
# Without PACKAGE.deb the package is built first, in BUILD_DIR-pkg (beside BUILD_DIR, so
# that the compiler cache serves its objects from the same depth).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

if [ -z "${TV_PACKAGE_CHECK_INSIDE:-}" ]; then
  build="$(realpath "${1:?usage: $0 BUILD_DIR [PACKAGE.deb]}")"
  # dpkg installs as root: inside a user namespace it could not give files their owners.
  if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
    why="dpkg needs root and a private mount namespace"
    if [ "${TV_TEST_NO_SKIP:-0}" = 1 ]; then
      echo "FAIL: $why; TV_TEST_NO_SKIP=1 makes that a failure"
      exit 1
    fi
    echo "WARNING: $why: the package check is SKIPPED"
    exit 77
  fi
  deb="${2:-}"
  if [ -z "$deb" ]; then
    echo "== building the package from a default build"
    deb="$(TV_PACKAGE_NO_SETUP=1 TV_PACKAGE_BUILD_DIR="$build-pkg" "$root/scripts/package.sh" 2>"$build/pkg-build.log")" || {
      tail -n 40 "$build/pkg-build.log"
      echo "FAIL: the package was not built (log: $build/pkg-build.log)"
      exit 1
    }
  fi
  deb="$(realpath "$deb")"
  # cmake --install of the same build puts the same files, with the same modes, where the
  # package does.
  if [ -z "${2:-}" ]; then
    listing() { (cd "$1" && find . -mindepth 1 -printf '%M %p\n' | sort); }
    tree="$(mktemp -d "${TMPDIR:-/tmp}/tv-install.XXXXXX")" || exit 1
    DESTDIR="$tree/destdir" cmake --install "$build-pkg" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
    mkdir -p "$tree/deb" && dpkg-deb -x "$deb" "$tree/deb"
    if ! diff <(listing "$tree/destdir") <(listing "$tree/deb"); then
      echo "FAIL: cmake --install and the package put different files"
      rm -rf "$tree"
      exit 1
    fi
    rm -rf "$tree"
  fi
  # State and logs stay out of the folders the namespace hides.
  state="$(mktemp -d "${TMPDIR:-/tmp}/tv-package.XXXXXX")" || exit 1
  cleanup() {
    chmod -R u+rwx "$state" 2>/dev/null
    rm -rf "$state"
  }
  trap cleanup EXIT
  rc=0
  TV_PACKAGE_CHECK_INSIDE=1 "$root/scripts/tv-namespace.sh" "$state/ns" -- "$here/package-check.sh" \
    "$build" "$deb" "$state" || rc=$?
  if [ $rc -ne 0 ]; then
    for log in "$state"/logs/service.log "$state"/logs/driver.log; do
      [ -s "$log" ] || continue
      echo "---- last lines of $(basename "$log") ----"
      tail -n 60 "$log"
    done
  fi
  exit $rc
fi

# ---- inside the namespace ------------------------------------------------------------
build="$1" deb="$2" state="$3"
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
die() { echo "FAIL: $*"; exit 1; }
if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink /proc/1/ns/mnt 2>/dev/null)" ]; then
  die "not in a private mount namespace: dpkg would change the machine"
fi
[ "$(id -u)" -eq 0 ] || die "dpkg needs root in the namespace"
mount -t tmpfs -o mode=0755 tv-package-log /var/log || die "no private /var/log for dpkg's log"
mkdir -p "$state/logs"

pkg="$(dpkg-deb -f "$deb" Package)"
cache="$build/CMakeCache.txt"
setting() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
config="$(realpath -m "$(setting TV_CONFIG_FILE)")"
keyfile="$(realpath -m "$(setting TV_KEY_FILE)")"
keydir="$(dirname "$keyfile")"
drivers_conf=/etc/biometric-auth/biometric-drivers.conf
driver=/usr/lib/biometric-authentication/drivers/libtovendral_vesgor.so.1.0.1
version="$(setting TV_FIRMWARE_VERSION)"

# 1. What the package carries.
echo "== the package: $(basename "$deb")"
dpkg-deb -f "$deb" Depends | grep -q 'biometric-auth' || fail "the package does not depend on biometric-auth"
dpkg-deb -f "$deb" Depends | grep -q 'libbiometric0' || fail "the package does not depend on libbiometric0"
mkdir -p "$state/unpacked"
dpkg-deb -x "$deb" "$state/unpacked"
[ -f "$state/unpacked$driver" ] || fail "the package has no driver at $driver"
grep -qaF "$version" "$state/unpacked$driver" && fail "the packaged driver carries a firmware image ($version)"
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)" = "$config" ] || fail "the configuration is not the conffile"

# 2. Installation.
echo "== dpkg -i"
dpkg -i "$deb" || die "dpkg -i failed"
dpkg-query -W -f='${Status}\n' "$pkg" | grep -q "install ok installed" || fail "not installed"
[ -x "$driver" ] || [ -f "$driver" ] || fail "no driver at $driver"
[ -f "$config" ] || fail "no configuration at $config"
cmp -s "$config" "$state/unpacked$config" || fail "the installed configuration is not the default"
grep -q '"update_firmware_valid":[[:space:]]*0' "$config" || fail "the default configuration asks for firmware updates"
[ -d "$keydir" ] || fail "no key folder $keydir"
[ "$(stat -c %a "$keydir")" = 700 ] || fail "key folder mode $(stat -c %a "$keydir"), not 700"
[ -z "$(ls -A "$keydir")" ] || fail "the key folder is not empty: $(ls -A "$keydir")"
section="$(sed -n '/^\[vesgor\]/,/^\[/p' "$drivers_conf")"
echo "$section" | grep -qx 'Enable=true' || fail "the driver is not enabled in $drivers_conf: $section"
echo "$section" | grep -qx "Driver=$driver" || fail "the driver is not registered in $drivers_conf: $section"

# 3. Debian's service with the installed driver and configuration, the simulated module
# and its key file (written by the launcher at the fixed key path).
echo "== the service with the installed driver"
export TV_SIM_LAUNCHER="$build/tools/simlaunch/tv_simlaunch"
"$root/scripts/tv-service.sh" --in-namespace --driver "$driver" --config keep \
  --config-path "$config" --drivers-conf keep --build "$build" --logs "$state/logs-nokeys" --state "$state" \
  --sim "--quiet --seed 7 --press-count 4" -- "$here/package-client.sh" no-keys ||
  fail "the installed driver did not refuse the device without its key file"
[ -e "$keyfile" ] && fail "a key file appeared at $keyfile"
"$root/scripts/tv-service.sh" --in-namespace --driver "$driver" --config keep \
  --config-path "$config" --drivers-conf keep --build "$build" --logs "$state/logs" --state "$state" \
  --sim "--quiet --seed 7 --press-count 4 --install-keys" -- "$here/package-client.sh" ||
  fail "the service did not enroll and verify with the installed driver"

# 4. Removal keeps only the conffile; purge removes that and the key folder.
echo "== dpkg -r"
dpkg -r "$pkg" || die "dpkg -r failed"
dpkg-query -W -f='${Status}\n' "$pkg" | grep -q "deinstall ok config-files" || fail "not removed to its configuration"
grep -q '^\[vesgor\]' "$drivers_conf" && fail "the driver is still registered: $(cat "$drivers_conf")"
while IFS= read -r path; do
  path="/${path#./}"
  [ -f "$state/unpacked$path" ] || [ -L "$state/unpacked$path" ] || continue
  if [ "$path" = "$config" ]; then
    [ -f "$path" ] || fail "the conffile $path went with the removal"
  elif [ -e "$path" ]; then
    fail "$path is left after the removal"
  fi
done < <(cd "$state/unpacked" && find . -mindepth 1)
echo "== dpkg -P"
dpkg -P "$pkg" || die "dpkg -P failed"
dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q "installed" && fail "still known after the purge"
[ -e "$config" ] && fail "the configuration is left after the purge"
[ -e "$keydir" ] && fail "the key folder is left after the purge"

if [ "$failed" -ne 0 ]; then
  echo "$failed check(s) failed"
  exit 1
fi
echo "package check passed"
