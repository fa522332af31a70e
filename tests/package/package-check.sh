#!/usr/bin/env bash
# The driver's Debian package, installed the way a user installs it, inside a private
# mount namespace (scripts/tv-namespace.sh: /usr/lib, /etc and /var/lib, dpkg's
# database among them, are throw-away copies; so are /usr/bin, /usr/share and /var/cache,
# which dpkg writes too; /var/log gets a tmpfs for dpkg's log). None of the driver's
# folders is there when it starts:
#   1. it is built from a default build (scripts/package.sh), carries no firmware image
#      and no conffile, depends on biometric-utils (whose biometric-config-tool registers
#      the driver), and Debian's lintian finds no error in it and no warning that the
#      package does not override with its reason;
#   2. dpkg installs it: the driver is registered with the framework and enabled, the
#      default configuration is put in place, the key file's folder is there (0700) and
#      empty;
#   3. Debian's service (scripts/tv-service.sh) loads the installed driver with the
#      installed configuration and lists the device enabled; without the key file the
#      driver refuses to open the module; with it, the client enrolls a finger on the
#      simulated module and verifies it (match and no match), and the driver records
#      the module's calibration in the configuration's operation log; with the
#      configuration of the module that matches on the host, the client enrolls and
#      verifies a finger there: the driver writes its template store and image dumps;
#   4. the administrator disables the driver and sets a key of its own in the service's
#      driver list; dpkg installs the same package again, then a newer version whose
#      default differs, over that rewritten configuration and a key file: no question is
#      asked (dpkg reads no answer), the file stays as the driver left it, the key file
#      stays, and the driver stays disabled with the administrator's key; once it is no
#      longer registered, an installation registers it again, enabled;
#   5. dpkg removes it: the registration is gone and nothing of the package is left but
#      the configuration, the key file and what the driver wrote; a purge then removes
#      those, the key folder and every folder of the driver, and the shared folders above
#      them that are then empty, while the files another program put in a shared folder
#      stay with their folder;
#   6. from a version that shipped the configuration as a conffile, an upgrade and an
#      installation over its leftover configuration keep the rewritten file in place and
#      dpkg no longer counts it as a conffile; a purge removes it; an upgrade that fails
#      leaves that version and its conffile as they were;
#   7. biometric-utils cannot be removed from under the installed driver; without it, dpkg
#      refuses to configure the package and says that it depends on biometric-utils, and a
#      configuration forced anyway stops, saying that biometric-config-tool is missing; once
#      biometric-utils is back, the pending configuration registers the driver;
#   8. a purge keeps a shared folder that another package ships, though empty, and a file
#      another program put in one of the driver's dump folders.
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
  # Debian's lintian: no error, and each warning the package keeps is overridden with the
  # reason on the comment line above it. It reads the package only, so it runs while the
  # package is installed.
  command -v lintian >/dev/null || { echo "FAIL: no lintian (scripts/setup.sh installs it)"; exit 1; }
  # State and logs stay out of the folders the namespace hides.
  state="$(mktemp -d "${TMPDIR:-/tmp}/tv-package.XXXXXX")" || exit 1
  lintian --fail-on error,warning "$deb" >"$state/lintian.log" 2>&1 &
  lintian_pid=$!
  cleanup() {
    kill "$lintian_pid" 2>/dev/null
    chmod -R u+rwx "$state" 2>/dev/null
    rm -rf "$state"
  }
  trap cleanup EXIT
  lintian_result() {
    local status=0
    wait "$lintian_pid" || status=$?
    echo "== lintian"
    grep -v '^running with root privileges' "$state/lintian.log"
    [ $status -eq 0 ] || { echo "FAIL: lintian finds errors or warnings"; return 1; }
    local reasonless
    reasonless="$(dpkg-deb --fsys-tarfile "$deb" | tar -xO --wildcards './usr/share/lintian/overrides/*' |
      awk '!/^#/ && NF && prev !~ /^#/ { print } { prev = $0 }')"
    [ -z "$reasonless" ] || { echo "FAIL: lintian overrides without a reason: $reasonless"; return 1; }
  }
  # cmake --install of the same build puts the same files, with the same modes, where the
  # package does, and the default configuration at its fixed path as postinst does: only
  # where none is there.
  if [ -z "${2:-}" ]; then
    listing() { (cd "$1" && find . -mindepth 1 -printf '%M %p\n' | sort); }
    tree="$(mktemp -d "${TMPDIR:-/tmp}/tv-install.XXXXXX")" || exit 1
    config="$(realpath -m "$(sed -n 's/^TV_CONFIG_FILE:[A-Z]*=//p' "$build-pkg/CMakeCache.txt")")"
    live="$tree/destdir$config"
    install_ok=1
    DESTDIR="$tree/destdir" cmake --install "$build-pkg" >/dev/null || install_ok=0
    mkdir -p "$tree/deb" && dpkg-deb -x "$deb" "$tree/deb"
    default="$(cd "$tree/deb" && find . -path "./usr/share/*/$(basename "$config")")"
    if [ $install_ok = 0 ] || [ -z "$default" ] || ! cmp -s "$live" "$tree/deb/$default"; then
      echo "FAIL: cmake --install did not put the default configuration ($default) at $config"
      rm -rf "$tree"
      exit 1
    fi
    echo '"kept"' >>"$live"
    DESTDIR="$tree/destdir" cmake --install "$build-pkg" >/dev/null &&
      [ "$(tail -n 1 "$live")" = '"kept"' ] || { echo "FAIL: cmake --install replaced the configuration"; rm -rf "$tree"; exit 1; }
    rm "$live" && rmdir "$(dirname "$live")"
    if ! diff <(listing "$tree/destdir") <(listing "$tree/deb"); then
      echo "FAIL: cmake --install and the package put different files"
      rm -rf "$tree"
      exit 1
    fi
    rm -rf "$tree"
  fi
  rc=0
  TV_PACKAGE_CHECK_INSIDE=1 "$root/scripts/tv-namespace.sh" "$state/ns" -- "$here/package-check.sh" \
    "$build" "$deb" "$state" || rc=$?
  lintian_result || rc=1
  if [ $rc -ne 0 ]; then
    for log in "$state"/logs*/service.log "$state"/logs*/driver.log; do
      [ -s "$log" ] || continue
      echo "---- last lines of $(basename "$(dirname "$log")")/$(basename "$log") ----"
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
# dpkg writes the package's data and documents to /usr/share; taking biometric-utils away
# and back writes /usr/bin and, through man-db's trigger, /var/cache.
for dir in /usr/bin /usr/share /var/cache; do
  layer="$state/overlay$(echo "$dir" | tr / _)"
  mkdir -p "$layer/upper" "$layer/work"
  mount -t overlay "tv-package$(echo "$dir" | tr / _)" \
    -o "lowerdir=$dir,upperdir=$layer/upper,workdir=$layer/work" "$dir" || die "no private $dir for dpkg"
done
mkdir -p "$state/logs"

pkg="$(dpkg-deb -f "$deb" Package)"
version="$(dpkg-deb -f "$deb" Version)"
cache="$build/CMakeCache.txt"
setting() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
config="$(realpath -m "$(setting TV_CONFIG_FILE)")"
keyfile="$(realpath -m "$(setting TV_KEY_FILE)")"
keydir="$(dirname "$keyfile")"
default="/usr/share/$pkg/$(basename "$config")"
drivers_conf=/etc/biometric-auth/biometric-drivers.conf
driver=/usr/lib/biometric-authentication/drivers/libtovendral_vesgor.so.1.0.1
firmware="$(setting TV_FIRMWARE_VERSION)"
# What the driver writes beside its configuration: the host template store, the image
# dumps in their folders below the dump root, the 6958 key's frame log.
templates="$(realpath -m "$(setting TV_MOH_STORE_DIR)")"
dumps="$(realpath -m "$(setting TV_DUMP_ROOT_DIR)")"
dump_folders=(enroll enroll/raw verify verify/raw TMP)
frame_log="$(realpath -m "$(setting TV_LOVRIX_FRAME_LOG)")"
# The driver's own folders, and the shared folders above them (the maker's, which other
# programs may use too).
own_folders=("$(dirname "$config")" "$keydir" "$templates" "${dump_folders[@]/#/$dumps/}" "$(dirname "$frame_log")")
shared_folders=()
for dir in "$(dirname "$keydir")" "$(dirname "$templates")" "$dumps" "$(dirname "$(dirname "$frame_log")")"; do
  # Never a top-level folder, nor one a package ships (/var/log, say).
  case "$dir" in /?*/?*) ;; *) continue ;; esac
  dpkg-query -S "$dir" >/dev/null 2>&1 || shared_folders+=("$dir")
done
# An installation meets none of them: the namespace makes some of them for runs in a user
# namespace, and the machine may have some; they go, in this throw-away copy.
for dir in "${own_folders[@]}" "${shared_folders[@]}"; do
  rm -rf "$dir"
  [ -e "$dir" ] && die "$dir is there before the installation"
done

# dpkg with nothing on its standard input, so that any question it asks (a changed
# conffile) fails it; its warnings fail the check too.
run_dpkg() {
  local out status
  out="$(dpkg "$@" </dev/null 2>&1)"
  status=$?
  echo "$out"
  if grep -q "^Configuration file '" <<<"$out"; then
    fail "dpkg $* asked about a configuration file"
  fi
  if grep -q 'warning' <<<"$out"; then
    fail "dpkg $* warned"
  fi
  return $status
}
# The driver's section in the service's driver list has these lines (and Driver=$driver).
registered() {
  local when="$1" section line
  shift
  section="$(sed -n '/^\[vesgor\]/,/^\[/p' "$drivers_conf")"
  for line in "Driver=$driver" "${@:-Enable=true}"; do
    grep -qxF "$line" <<<"$section" || fail "$when: the driver's registration in $drivers_conf lacks $line: $section"
  done
}
conffiles() { dpkg-query -W -f='${Conffiles}\n' "$pkg" 2>/dev/null | grep -F " $config "; }
# A package made from this one: VERSION, and CHANGE run in its unpacked tree.
derived() {
  local out="$1" new_version="$2" change="$3" tree="$state/derived"
  rm -rf "$tree"
  dpkg-deb -R "$deb" "$tree"
  sed -i "s/^Version: .*/Version: $new_version/" "$tree/DEBIAN/control"
  (cd "$tree" && eval "$change") || die "could not make $out"
  (cd "$tree" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  if [ -f "$tree/DEBIAN/conffiles" ]; then
    while IFS= read -r file; do
      sed -i "\\|  ${file#/}\$|d" "$tree/DEBIAN/md5sums"
    done <"$tree/DEBIAN/conffiles"
  fi
  dpkg-deb -Zgzip -z1 -b "$tree" "$out" >/dev/null || die "could not build $out"
}

# 1. What the package carries.
echo "== the package: $(basename "$deb")"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "$depends" | grep -q 'biometric-auth' || fail "the package does not depend on biometric-auth"
[ "$(echo "$depends" | grep -o 'libbiometric0' | wc -l)" = 1 ] ||
  fail "the package does not depend on libbiometric0 exactly once: $depends"
mkdir -p "$state/unpacked"
dpkg-deb -x "$deb" "$state/unpacked"
[ -f "$state/unpacked$driver" ] || fail "the package has no driver at $driver"
grep -qaF "$firmware" "$state/unpacked$driver" && fail "the packaged driver carries a firmware image ($firmware)"
echo "$depends" | grep -q 'biometric-utils' ||
  fail "the package does not depend on biometric-utils, whose biometric-config-tool registers the driver: $depends"
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx './conffiles' &&
  fail "the package has conffiles: $(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)"
[ -e "$state/unpacked$config" ] && fail "the package ships the configuration the driver rewrites, $config"
[ -f "$state/unpacked$default" ] || fail "the package has no default configuration at $default"

# 2. Installation.
echo "== dpkg -i"
run_dpkg -i "$deb" || die "dpkg -i failed"
dpkg-query -W -f='${Status}\n' "$pkg" | grep -q "install ok installed" || fail "not installed"
[ -x "$driver" ] || [ -f "$driver" ] || fail "no driver at $driver"
cmp -s "$config" "$state/unpacked$default" || fail "the configuration at $config is not the default"
[ "$(stat -c %a "$config" 2>/dev/null)" = 644 ] || fail "configuration mode $(stat -c %a "$config" 2>/dev/null), not 644"
grep -q '"update_firmware_valid":[[:space:]]*0' "$config" || fail "the default configuration asks for firmware updates"
[ -d "$keydir" ] || fail "no key folder $keydir"
[ "$(stat -c %a "$keydir")" = 700 ] || fail "key folder mode $(stat -c %a "$keydir"), not 700"
[ -z "$(ls -A "$keydir")" ] || fail "the key folder is not empty: $(ls -A "$keydir")"
registered "installed"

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
grep -q '"operation":[[:space:]]*"calibrate"' "$config" ||
  fail "the driver did not log the calibration in $config: $(cat "$config")"
cp "$config" "$state/rewritten.json"
# The module that matches on the host, with the configuration an administrator writes for
# it: the driver makes its template store and its image dumps.
for dir in "$templates" "$(dirname "$templates")" "$dumps"; do
  [ -e "$dir" ] && fail "$dir is there before the driver wrote anything"
done
install -m 0644 "$root/tests/e2e/service/moh.json" "$config"
"$root/scripts/tv-service.sh" --in-namespace --driver "$driver" --config keep \
  --config-path "$config" --drivers-conf keep --build "$build" --logs "$state/logs-moh" --state "$state" \
  --sim "--quiet --module moh --seed 11 --install-keys" -- "$here/package-client.sh" moh ||
  fail "the service did not enroll and verify on the module that matches on the host"
grep -qxE '[0-9]{8}' <<<"$(ls "$templates" 2>/dev/null)" || fail "the driver wrote no template into $templates"
for folder in enroll enroll/raw verify verify/raw; do
  grep -qE '^[0-9]{10}_[0-9]{5}_[0-9A-Z_]+\.log$' <<<"$(ls "$dumps/$folder" 2>/dev/null)" ||
    fail "the driver wrote no image dump into $dumps/$folder/"
done
cp "$state/rewritten.json" "$config"
# The installer's key file (the launcher removed its own when the service stopped).
echo '{}' >"$keyfile" && chmod 0600 "$keyfile"
# Beside them, what this run could not make the driver write: the 6958 key's frame log
# (its recorder is switched on by no operation) and the temporary files of rewrites that
# were cut short (a dot, the name, a dot and six characters).
mkdir -p "$(dirname "$frame_log")"
printf '0102\r\n' >"$frame_log" && chmod 0600 "$frame_log"
dump="$(find "$dumps/enroll" -maxdepth 1 -type f -name '*.log' -printf '%f\n' -quit)"
temporaries=("$templates/.00000000.aZ09xY" "$dumps/enroll/.$dump.Qr5tUv" "$(dirname "$config")/.$(basename "$config").k2LmN0")
for file in "${temporaries[@]}"; do echo partial >"$file"; done
# The driver's files, and what another program put in the shared dump root (one of them
# named like a dump).
driver_files="$(find "${own_folders[@]}" -type f 2>/dev/null | grep -vxF -e "$config" -e "$keyfile" | sort)"
foreign_files=("$dumps/other-program.conf" "$dumps/0000000000_00000.log")
for file in "${foreign_files[@]}"; do echo "not the driver's" >"$file"; done

# 4. Upgrades over the rewritten configuration and the administrator's registration
# (disabled, with a key of the administrator's): the same package again, then a newer
# version whose default differs (every copy of the default in it changes).
biometric-config-tool disable-driver vesgor && biometric-config-tool set-key vesgor Note kept-by-upgrades ||
  die "biometric-config-tool did not disable the driver"
echo "== dpkg -i again"
run_dpkg -i "$deb" || fail "dpkg -i of the same package again failed"
cmp -s "$config" "$state/rewritten.json" || fail "reinstalling changed the configuration: $(cat "$config")"
registered "reinstalled" Enable=false Note=kept-by-upgrades
echo "== dpkg -i of a newer version"
derived "$state/next.deb" "$version+next" \
  "find . -type f ! -path './DEBIAN/*' | while IFS= read -r f; do
     if cmp -s \"\$f\" '$state/unpacked$default'; then echo '' >>\"\$f\"; fi
   done"
run_dpkg -i "$state/next.deb" || fail "dpkg -i of a newer version failed"
cmp -s "$config" "$state/rewritten.json" || fail "the upgrade changed the configuration: $(cat "$config")"
[ "$(cat "$keyfile" 2>&1)" = '{}' ] || fail "the upgrades did not keep the key file"
cmp -s "$default" "$state/unpacked$default" && fail "the newer version's default is not at $default"
[ -z "$(conffiles)" ] || fail "dpkg counts the configuration as a conffile: $(conffiles)"
registered "upgraded" Enable=false Note=kept-by-upgrades
echo "== dpkg -i with the driver unregistered"
biometric-config-tool remove-driver vesgor || die "biometric-config-tool did not unregister the driver"
run_dpkg -i "$state/next.deb" || fail "dpkg -i over the unregistered driver failed"
registered "installed again after the driver was unregistered"

# 5. Removal keeps only the configuration, the key file and what the driver wrote; purge
# removes those, the key folder, the driver's folders and the shared folders then empty.
echo "== dpkg -r"
run_dpkg -r "$pkg" || die "dpkg -r failed"
dpkg-query -W -f='${Status}\n' "$pkg" | grep -q "deinstall ok config-files" || fail "not removed to its configuration"
grep -q '^\[vesgor\]' "$drivers_conf" && fail "the driver is still registered: $(cat "$drivers_conf")"
cmp -s "$config" "$state/rewritten.json" || fail "the configuration $config went with the removal"
[ "$(cat "$keyfile" 2>&1)" = '{}' ] || fail "the key file went with the removal"
[ "$(find "${own_folders[@]}" -type f 2>/dev/null | grep -vxF -e "$config" -e "$keyfile" | sort)" = "$driver_files" ] ||
  fail "the removal took files the driver wrote: $(find "${own_folders[@]}" -type f 2>/dev/null | sort)"
while IFS= read -r path; do
  path="/${path#./}"
  if [ -f "$state/unpacked$path" ] || [ -L "$state/unpacked$path" ]; then
    [ -e "$path" ] && fail "$path is left after the removal"
  fi
done < <(cd "$state/unpacked" && find . -mindepth 1)
echo "== dpkg -P"
run_dpkg -P "$pkg" || die "dpkg -P failed"
dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q "installed" && fail "still known after the purge"
[ -e "$config" ] && fail "the configuration is left after the purge"
[ -e "$(dirname "$config")" ] && fail "the configuration's folder is left after the purge: $(ls -A "$(dirname "$config")")"
[ -e "$keydir" ] && fail "the key folder is left after the purge"
for dir in "${own_folders[@]}"; do
  [ -e "$dir" ] && fail "$dir is left after the purge: $(find "$dir" 2>&1 | head -n 20)"
done
for dir in "${shared_folders[@]}"; do
  if [ "$dir" = "$dumps" ]; then
    [ "$(find "$dir" -mindepth 1 | sort)" = "$(printf '%s\n' "${foreign_files[@]}" | sort)" ] ||
      fail "the purge did not leave exactly the other program's files in $dir: $(find "$dir" 2>&1)"
  else
    [ -e "$dir" ] && fail "the shared folder $dir is left after the purge: $(find "$dir" 2>&1 | head -n 20)"
  fi
done
for file in "${foreign_files[@]}"; do
  [ "$(cat "$file" 2>&1)" = "not the driver's" ] || fail "the purge took $file, which another program put there"
done
rm -f "${foreign_files[@]}"

# 6. From the version before, which shipped the default at the fixed path as a conffile,
# had no preinst, and whose postinst and postrm only registered the driver and removed the
# key folder on purge (its prerm is this one).
upstream="${version%-*}"
mkdir -p "$state/before"
printf '#!/bin/sh\nset -e\nif [ "$1" = configure ]; then\n  chmod 0700 "%s"\n  biometric-config-tool add-driver -f vesgor "%s"\nfi\n' \
  "$keydir" "$driver" >"$state/before/postinst"
printf '#!/bin/sh\nset -e\nif [ "$1" = purge ]; then\n  rm -rf "%s"\nfi\n' "$keydir" >"$state/before/postrm"
chmod 0755 "$state/before/postinst" "$state/before/postrm"
derived "$state/conffile.deb" "$upstream" \
  "mkdir -p '.$(dirname "$config")' && mv '.$default' '.$config' && rmdir '.$(dirname "$default")' &&
   echo '$config' >DEBIAN/conffiles && rm DEBIAN/preinst && cp '$state/before/postinst' '$state/before/postrm' DEBIAN/"
for way in upgrade "install over its configuration"; do
  echo "== from the conffile version $upstream: $way"
  run_dpkg -i "$state/conffile.deb" || die "dpkg -i of the conffile version failed"
  [ -n "$(conffiles)" ] || die "the conffile version has no conffile"
  cp "$state/rewritten.json" "$config"
  if [ "$way" != upgrade ]; then run_dpkg -r "$pkg" || die "dpkg -r of the conffile version failed"; fi
  run_dpkg -i "$deb" || fail "$way: dpkg -i failed"
  cmp -s "$config" "$state/rewritten.json" || fail "$way: the configuration changed: $(cat "$config" 2>&1)"
  [ -z "$(conffiles)" ] || fail "$way: dpkg still counts the configuration as a conffile: $(conffiles)"
  ls -d "$(dirname "$config")"/*.dpkg-* "$(dirname "$(dirname "$config")")"/*.dpkg-* 2>/dev/null &&
    fail "$way: files left aside"
  registered "$way"
  run_dpkg -P "$pkg" || die "dpkg -P failed"
  [ -e "$config" ] && fail "$way: the configuration is left after the purge"
done
# An upgrade that dpkg abandons after preinst moved the configuration aside (the new
# version would overwrite a file of another package) puts it back for the version before.
echo "== from the conffile version $upstream: an upgrade that fails"
clash=/usr/share/doc/biometric-auth/copyright
[ -f "$clash" ] || die "no $clash to clash with"
derived "$state/clash.deb" "$version" "mkdir -p '.$(dirname "$clash")' && echo clash >'.$clash'"
run_dpkg -i "$state/conffile.deb" || die "dpkg -i of the conffile version failed"
cp "$state/rewritten.json" "$config"
dpkg -i "$state/clash.deb" </dev/null && fail "an upgrade that overwrites $clash succeeded"
[ "$(dpkg-query -W -f='${Version} ${Status}' "$pkg")" = "$upstream install ok installed" ] ||
  fail "the version before is not back: $(dpkg-query -W -f='${Version} ${Status}' "$pkg")"
cmp -s "$config" "$state/rewritten.json" || fail "the failed upgrade lost the configuration: $(cat "$config" 2>&1)"
[ -n "$(conffiles)" ] || fail "the version before lost its conffile"
run_dpkg -P "$pkg" || die "dpkg -P failed"

# 7. biometric-utils, whose biometric-config-tool registers the driver. It has no
# maintainer scripts and no conffiles, so a package file made from the files the machine
# has installed puts it back once it was taken away.
echo "== biometric-utils"
[ "$(dpkg-query --control-list biometric-utils)" = md5sums ] ||
  die "biometric-utils has maintainer scripts or conffiles: $(dpkg-query --control-list biometric-utils)"
mkdir -p "$state/utils/DEBIAN"
dpkg-query -L biometric-utils | while IFS= read -r path; do
  if [ -L "$path" ] || [ -f "$path" ]; then mkdir -p "$state/utils$(dirname "$path")" && cp -a "$path" "$state/utils$path"; fi
done
dpkg-query -W -f='Package: ${Package}\nVersion: ${Version}\nArchitecture: ${Architecture}\nMaintainer: ${Maintainer}\nDepends: ${Depends}\nDescription: ${Description}\n' \
  biometric-utils >"$state/utils/DEBIAN/control"
dpkg-deb -Zgzip -z1 -b "$state/utils" "$state/biometric-utils.deb" >/dev/null || die "could not make biometric-utils.deb"
run_dpkg -i "$deb" || die "dpkg -i failed"
dpkg -r biometric-utils </dev/null && fail "biometric-utils could be removed from under the installed driver"
registered "biometric-utils kept"
run_dpkg -P "$pkg" || die "dpkg -P failed"
echo "== dpkg -i without biometric-utils"
run_dpkg -r biometric-utils || die "dpkg -r biometric-utils failed"
hash -r
command -v biometric-config-tool >/dev/null && die "biometric-config-tool is still there without biometric-utils"
out="$(dpkg -i "$deb" </dev/null 2>&1)" && fail "dpkg -i without biometric-utils succeeded"
echo "$out"
grep -q "depends on biometric-utils" <<<"$out" || fail "dpkg -i did not say that the package depends on biometric-utils"
grep -q "not found" <<<"$out" && fail "the installation ran a program that is missing"
grep -q '^\[vesgor\]' "$drivers_conf" && fail "the driver is registered without biometric-utils: $(cat "$drivers_conf")"
out="$(dpkg --configure --force-depends "$pkg" </dev/null 2>&1)" && fail "the configuration went through without biometric-config-tool"
echo "$out"
grep -qF "biometric-config-tool (package biometric-utils) is missing" <<<"$out" ||
  fail "the forced configuration did not say that biometric-config-tool is missing"
echo "== biometric-utils back, the pending configuration"
run_dpkg -i "$state/biometric-utils.deb" || die "dpkg -i of biometric-utils failed"
run_dpkg --configure -a || fail "dpkg --configure -a failed"
dpkg-query -W -f='${Status}\n' "$pkg" | grep -q "install ok installed" ||
  fail "not installed after biometric-utils came back: $(dpkg-query -W -f='${Status}' "$pkg")"
registered "configured once biometric-utils was back"
run_dpkg -P "$pkg" || die "dpkg -P failed"

# 8. A shared folder that another package ships stays, also when the purge leaves it empty,
# and so does a file another program put in one of the dump folders; the driver's files
# beside it go.
echo "== a purge beside another package's folder and another program's file"
sibling_folder="$(dirname "$templates")"
case "$sibling_folder" in /?*/?*) ;; *) die "the template store's parent $sibling_folder is a top-level folder" ;; esac
mkdir -p "$state/sibling/DEBIAN" "$state/sibling$sibling_folder"
printf 'Package: tv-package-check-sibling\nVersion: 1\nArchitecture: all\nMaintainer: %s\nDescription: %s\n' \
  "Package check <check@tovendral.invalid>" "ships the template store's parent folder" >"$state/sibling/DEBIAN/control"
dpkg-deb -Zgzip -z1 -b "$state/sibling" "$state/sibling.deb" >/dev/null || die "could not make sibling.deb"
run_dpkg -i "$state/sibling.deb" || die "dpkg -i of sibling.deb failed"
run_dpkg -i "$deb" || die "dpkg -i failed"
mkdir -p "$templates" "$dumps/verify"
stored=("$templates/00000001" "$dumps/verify/1797364836_00000_DEV_FP_BAD_IMAGE.log")
notes="$dumps/verify/notes.txt"
for file in "${stored[@]}" "$notes"; do echo written >"$file"; done
run_dpkg -P "$pkg" || die "dpkg -P failed"
for file in "${stored[@]}"; do [ -e "$file" ] && fail "the purge left $file"; done
[ -e "$templates" ] && fail "the purge left $templates"
[ -d "$sibling_folder" ] || fail "the purge took $sibling_folder, which tv-package-check-sibling ships"
[ "$(cat "$notes" 2>&1)" = written ] || fail "the purge took $notes, which another program put there"
run_dpkg -P tv-package-check-sibling || die "dpkg -P of tv-package-check-sibling failed"

if [ "$failed" -ne 0 ]; then
  echo "$failed check(s) failed"
  exit 1
fi
echo "package check passed"
