#!/bin/sh
# The firmware generator's modes and refusals, and whether the built driver carries an
# image as its build settings say.
#   firmware-gen-check.sh GENERATOR WORKDIR DRIVER none|image
set -u
gen="$1"; work="$2"; driver="$3"; expect="$4"
mark="TOVENDRAL MODULE FIRMWARE PLACEHOLDER"
version="V1.0.3_01|"
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
rm -rf "$work" && mkdir -p "$work" || exit 1

# A generated source holds the image as decimal bytes; gives them back as text.
bytes_of() { sed -n '/_data\[/,/};/p' "$1" | tr -d '\n' | sed 's/.*= {//; s/,*};.*//'; }
text_of() { bytes_of "$1" | tr ',' '\n' | awk 'NF { printf "%c", $1 }'; }

# No image: size 0, empty version, placeholders not allowed.
"$gen" "$work/none.cpp" g_fw "$version" none || fail "none mode refused"
grep -q 'const uint64_t g_fw_size = 0u;' "$work/none.cpp" || fail "none: size is not 0"
grep -q 'const char g_fw_version\[\] = "";' "$work/none.cpp" || fail "none: version text is not empty"
grep -q 'const int g_fw_placeholder_allowed = 0;' "$work/none.cpp" || fail "none: placeholders allowed"

# The placeholder: the size asked for, the mark first, the version text inside, allowed.
"$gen" "$work/ph.cpp" g_fw "$version" placeholder 4096 || fail "placeholder mode refused"
grep -q 'const uint64_t g_fw_size = 4096u;' "$work/ph.cpp" || fail "placeholder: wrong size"
grep -q 'const int g_fw_placeholder_allowed = 1;' "$work/ph.cpp" || fail "placeholder: not allowed in its own build"
text_of "$work/ph.cpp" >"$work/ph.bin"
[ "$(head -c ${#mark} "$work/ph.bin")" = "$mark" ] || fail "placeholder does not begin with the mark"
grep -qF "$version" "$work/ph.bin" || fail "placeholder does not carry the version text"
"$gen" "$work/ph2.cpp" g_fw "$version" placeholder 4096 && cmp -s "$work/ph.cpp" "$work/ph2.cpp" ||
  fail "placeholder differs between two runs"

# An image file: embedded as it is when it carries the version text ...
{ printf 'MAKER IMAGE '; printf '%s' "$version"; printf ' tail'; } >"$work/real.bin"
"$gen" "$work/real.cpp" g_fw "$version" image "$work/real.bin" || fail "a maker's image was refused"
text_of "$work/real.cpp" | cmp -s - "$work/real.bin" || fail "the maker's image was not embedded as it is"
grep -q 'const int g_fw_placeholder_allowed = 0;' "$work/real.cpp" || fail "image: placeholders allowed"
# ... refused when it does not, when it is empty, and when it is a placeholder passed off
# as an image, unless the build allows placeholders.
printf 'MAKER IMAGE V1.0.4_01|' >"$work/other.bin"
: >"$work/empty.bin"
for bad in other.bin empty.bin ph.bin missing.bin; do
  if "$gen" "$work/bad.cpp" g_fw "$version" image "$work/$bad" 2>"$work/err.txt"; then
    fail "image $bad was accepted"
  fi
  [ ! -e "$work/bad.cpp" ] || fail "image $bad left a generated file"
done
"$gen" "$work/ph-image.cpp" g_fw "$version" image "$work/ph.bin" 2>"$work/err.txt" && fail "placeholder accepted as an image"
grep -q placeholder "$work/err.txt" || fail "refusal of a placeholder does not say why: $(cat "$work/err.txt")"
"$gen" "$work/ph-image.cpp" g_fw "$version" image "$work/ph.bin" allow-placeholder ||
  fail "placeholder refused as an image where allowed"

# Bad arguments.
for args in "bogus" "placeholder" "placeholder 10" "placeholder x" "none extra" "image"; do
  # shellcheck disable=SC2086
  "$gen" "$work/args.cpp" g_fw "$version" $args 2>/dev/null && fail "arguments '$args' accepted"
done
"$gen" "$work/args.cpp" "9bad" "$version" none 2>/dev/null && fail "bad symbol prefix accepted"

# The built driver carries the image's version text exactly when its build asks for an
# image (the default build does not; the mark itself is in every driver, which looks
# for it).
if grep -qF "$version" "$driver"; then has_version=1; else has_version=0; fi
case "$expect" in
  none) [ "$has_version" = 0 ] || fail "driver built without an image carries the version text" ;;
  image) [ "$has_version" = 1 ] || fail "driver built with an image does not carry its version text" ;;
esac

if [ "$failed" -ne 0 ]; then
  echo "$failed check(s) failed"
  exit 1
fi
echo "firmware generator checks passed"
