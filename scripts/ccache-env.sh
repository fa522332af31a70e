# Sourced by the build scripts and CI: the compiler cache they all share, so that what
# one run of scripts/test.sh compiled serves CI's run on the same machine. Sets
# `ccache_launcher` to the CMake options that put ccache in front of the compilers
# (empty without ccache).
ccache_launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR="${CCACHE_DIR:-/var/cache/tovendral-ccache}"
  if ! mkdir -p "$CCACHE_DIR" 2>/dev/null || [ ! -w "$CCACHE_DIR" ]; then
    export CCACHE_DIR="$HOME/.cache/ccache"
  fi
  # Objects compiled in another clone of the tree are reused: paths are taken relative
  # to it.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
  ccache_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
