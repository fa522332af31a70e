# Sourced by the build scripts and CI: the compiler cache they all share, so that what
# one run of scripts/test.sh compiled serves CI's run on the same machine. Sets
# `ccache_launcher` to the CMake options that put ccache in front of the compilers
# (empty without ccache).
#
# The shared folder (CCACHE_DIR, by default /var/cache/tovendral-ccache) is shared by
# the group that owns it: it is made setgid and group-writable, and what ccache writes
# into it stays group-writable (CCACHE_UMASK 002). It is used only when every folder in
# it is ours to write; one made by another user whose subfolders we cannot write would
# fail every compile with "Permission denied", so the user's own cache
# ($HOME/.cache/ccache) serves instead.
ccache_launcher=()
if command -v ccache >/dev/null 2>&1; then
  ccache_shared="${CCACHE_DIR:-/var/cache/tovendral-ccache}"
  if [ ! -d "$ccache_shared" ]; then
    mkdir -p "$(dirname "$ccache_shared")" 2>/dev/null &&
      mkdir -m 2775 "$ccache_shared" 2>/dev/null || true
  fi
  if [ -d "$ccache_shared" ] && [ -w "$ccache_shared" ] &&
    [ -z "$(find "$ccache_shared" -type d \( ! -writable -o ! -readable -o ! -executable \) -print -quit 2>&1)" ]; then
    export CCACHE_DIR="$ccache_shared" CCACHE_UMASK="${CCACHE_UMASK:-002}"
  else
    echo "ccache: $ccache_shared is not ours to write throughout; using $HOME/.cache/ccache" >&2
    export CCACHE_DIR="$HOME/.cache/ccache"
  fi
  unset ccache_shared
  # Objects compiled in another clone of the tree are reused: paths are taken relative
  # to it.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
  ccache_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
