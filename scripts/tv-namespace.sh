#!/usr/bin/env bash
# Runs a command in a private mount namespace in which the driver's fixed folders and
# the framework's database folder are writable copies-on-write of the machine's:
# /usr/lib, /etc and /var/lib are overlaid with folders under STATE_DIR, so the
# production driver runs with its real paths and the machine itself is not touched.
#
#   scripts/tv-namespace.sh STATE_DIR -- command [args...]
#
# As root it uses a plain mount namespace; otherwise a user namespace that maps the
# caller to root.
set -euo pipefail

if [ $# -lt 3 ] || [ "$2" != "--" ]; then
  echo "usage: $0 STATE_DIR -- command [args...]" >&2
  exit 2
fi
state="$(realpath -m "$1")"
shift 2

if [ -z "${TV_NAMESPACE_INSIDE:-}" ]; then
  mkdir -p "$state"
  export TV_NAMESPACE_INSIDE=1
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --mount --propagation private "$0" "$state" -- "$@"
  else
    exec unshare --map-root-user --mount --propagation private "$0" "$state" -- "$@"
  fi
fi

for dir in /usr/lib /etc /var/lib; do
  name="$(echo "$dir" | tr / _)"
  mkdir -p "$state/$name/upper" "$state/$name/work"
  mount -t overlay "overlay$name" -o "lowerdir=$dir,upperdir=$state/$name/upper,workdir=$state/$name/work" "$dir"
done
# The framework's feature database starts empty in every namespace.
rm -rf /var/lib/biometric-auth
mkdir -p /var/lib/biometric-auth /usr/lib/biometric-authentication/drivers/vesgor /etc/biometric-auth
unset TV_NAMESPACE_INSIDE
exec "$@"
