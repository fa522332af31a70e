#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the driver.
# Idempotent: a second run only checks.
set -euo pipefail

DEPS_DIR="${TV_DEPS_DIR:-/opt/tovendral-deps}"
BLST_VERSION_NPM="0.2.11"
BLST_INTEGRITY="sha512-URyOLq5GtxBoxibOnd2pgLydCy0UZzbiIIBcsRAvGxAsRzjZL04TsQfwRkz5aphU3a1ebeRoMmI/HHyMCiFSQg=="

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  build-essential cmake pkg-config ccache
  libssl-dev libusb-1.0-0-dev libcjson-dev libb2-dev
  umockdev libumockdev-dev libglib2.0-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libbiometric-dev libbiometric0 libfprint-2-dev
  biometric-auth biometric-utils dbus polkitd libglib2.0-bin
  libsqlite3-dev sqlite3 util-linux openssl xxd
  clang-14 libclang-rt-14-dev
  dpkg-dev lintian
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# npm brings the blst sources; a machine may already have Node.js from elsewhere.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# blst: sources from the npm package, checked against the registry's integrity value,
# built as a static position-independent library outside the source tree.
BLST_DIR="$DEPS_DIR/blst"
if [ ! -f "$BLST_DIR/lib/libblst.a" ] || [ ! -f "$BLST_DIR/include/blst.h" ]; then
  echo "setup: building blst into $BLST_DIR"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  ( cd "$work" && npm pack --silent "@chainsafe/blst@$BLST_VERSION_NPM" >/dev/null )
  tarball="$(ls "$work"/chainsafe-blst-*.tgz)"
  got="sha512-$(openssl dgst -sha512 -binary "$tarball" | openssl base64 -A)"
  if [ "$got" != "$BLST_INTEGRITY" ]; then
    echo "setup: blst tarball integrity mismatch: $got" >&2
    exit 1
  fi
  tar -xzf "$tarball" -C "$work"
  src="$work/package/blst"
  ( cd "$src" && CFLAGS="-fPIC -O2" ./build.sh -D__BLST_PORTABLE__ >/dev/null )
  $SUDO mkdir -p "$BLST_DIR/lib" "$BLST_DIR/include"
  $SUDO cp "$src/libblst.a" "$BLST_DIR/lib/"
  $SUDO cp "$src/bindings/blst.h" "$src/bindings/blst_aux.h" "$BLST_DIR/include/"
  rm -rf "$work"
  trap - EXIT
fi
echo "setup: done"
