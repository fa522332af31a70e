#!/usr/bin/env bash
# The package's purge with the finger record store moved out of the key folder, as the
# build settings allow: the maintainer script postrm, configured with the driver's fixed
# paths below ROOT (a scratch folder of the build tree), purges a tree laid out as the
# driver and its installation leave it, with another program's files beside the driver's.
# Nothing of the driver may stay, and every file of the other program must.
#
#   purge-check.sh POSTRM ROOT
set -euo pipefail

postrm="$1"
root="$2"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$root"
etc="$root/etc"
config="$root/usr/lib/biometric-authentication/drivers/vesgor/com.tovendral.vesgor.json"
keydir="$etc/tovendral/vesgor"
fingers="$root/var/lib/tovendral/fingers"
templates="$etc/tvfingers/com.tovendral.vesgor"
frame_log="$root/var/log/tovendral/vesgor/apdu.log"
grep -qF "\"$fingers\"" "$postrm" || fail "$postrm is not configured with the finger store $fingers"

# The driver's files: its configuration, the key file, records of two devices in the
# finger store with a rewrite cut short, a host template and the frame log.
mkdir -p "$(dirname "$config")" "$keydir" "$fingers/module-a" "$fingers/module-b" "$templates" \
  "$(dirname "$frame_log")"
echo '{}' >"$config"
echo '{}' >"$keydir/keys.json"
driver_files=("$fingers/module-a/0" "$fingers/module-a/1" "$fingers/module-a/12" "$fingers/module-a/.tvstore.Ab3dE9"
              "$fingers/module-b/0" "$templates/00000001" "$frame_log")
for file in "${driver_files[@]}"; do echo record >"$file"; done

# Another program's files beside the driver's: in the store's folder, in a device folder,
# and named almost as the driver names its records.
foreign_files=("$fingers/notes.txt" "$fingers/module-b/README" "$fingers/module-b/007" "$fingers/module-b/.tvstore.x")
for file in "${foreign_files[@]}"; do echo "not the driver's" >"$file"; done

"$postrm" purge || fail "postrm purge failed"

for file in "${driver_files[@]}" "$config" "$keydir"; do
  [ -e "$file" ] && fail "the purge left $file"
done
for dir in "$fingers/module-a" "$templates" "$(dirname "$frame_log")" "$(dirname "$config")"; do
  [ -e "$dir" ] && fail "the purge left the empty folder $dir"
done
for file in "${foreign_files[@]}"; do
  [ "$(cat "$file" 2>&1)" = "not the driver's" ] || fail "the purge took $file, which another program put there"
done
left="$(cd "$root" && find . -mindepth 1 \( -type f -o -type l \) | sort)"
expected="$(for file in "${foreign_files[@]}"; do echo ".${file#"$root"}"; done | sort)"
[ "$left" = "$expected" ] || fail "the purge did not leave exactly the other program's files: $left"

rm -rf "$root"
echo "purge check passed"
