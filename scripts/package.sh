#!/usr/bin/env bash
# Builds the driver's Debian package from a default build: no tests, no generated
# placeholder firmware (a maker's module image may be named with
# -DTV_FIRMWARE_IMAGE=FILE). Prints the path of the package.
#
#   scripts/package.sh [cmake -D options...]
#
# The build folder is build-pkg (TV_PACKAGE_BUILD_DIR to change it).
set -euo pipefail
cd "$(dirname "$0")/.."

[ -n "${TV_PACKAGE_NO_SETUP:-}" ] || ./scripts/setup.sh >&2
build="$(realpath -m "${TV_PACKAGE_BUILD_DIR:-build-pkg}")"
. scripts/ccache-env.sh
cmake -S . -B "$build" "${ccache_launcher[@]}" -DTV_BUILD_TESTS=OFF -DTV_FIRMWARE_PLACEHOLDER=OFF "$@" >&2
cmake --build "$build" -j "${TV_PACKAGE_JOBS:-$(nproc)}" --target tovendral_vesgor >&2
rm -rf "$build/package"
(cd "$build" && cpack -G DEB >&2)
ls "$build"/package/*.deb
