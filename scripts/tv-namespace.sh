#!/usr/bin/env bash
# Runs a command in a private mount namespace in which the driver's fixed folders and
# the framework's database folder are writable copies-on-write of the machine's:
# /usr/lib, /etc, /var/lib and the home folders (/root, /home: the framework's library
# keeps a file per user there) are overlaid with folders under STATE_DIR, so the
# production driver runs with its real paths and the machine itself is not touched.
#
#   scripts/tv-namespace.sh STATE_DIR -- command [args...]
#   scripts/tv-namespace.sh --hidden      the folders it hides, one per line
#
# As root it uses a plain mount namespace; otherwise (or where root may not make one,
# as in a container without CAP_SYS_ADMIN) a user namespace that maps the caller to root.
#
# Hidden folders: inside the namespace, /usr/lib, /etc, /var/lib, /home and /root (an
# empty one in a user namespace) are the overlays, and /var/lib/biometric-auth and
# /sys/class/tty (where it can be covered) are empty tmpfs. A file the command writes under one of them stays in the namespace; the
# caller does not see it. So a caller that reads back what the command wrote (logs,
# markers) keeps those files, and STATE_DIR, outside these folders (under /tmp, say),
# or hands the command an open file descriptor.
set -euo pipefail

hidden=(/usr/lib /etc /var/lib /home /root /sys/class/tty)
usage() {
  echo "usage: $0 STATE_DIR -- command [args...]" >&2
  echo "       $0 --hidden" >&2
  echo "Inside, these folders are private: what the command writes there is not seen" >&2
  echo "outside: ${hidden[*]} (/var/lib/biometric-auth starts empty, and so does" >&2
  echo "/sys/class/tty where it can be covered: discovery does not reach the machine's serial ports)." >&2
}
if [ "${1:-}" = "--hidden" ] && [ $# -eq 1 ]; then
  printf '%s\n' "${hidden[@]}"
  exit 0
fi
if [ $# -lt 3 ] || [ "$2" != "--" ]; then
  usage
  exit 2
fi
state="$(realpath -m "$1")"
shift 2

if [ -z "${TV_NAMESPACE_INSIDE:-}" ]; then
  mkdir -p "$state"
  export TV_NAMESPACE_INSIDE=1
  if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
    exec unshare --mount --propagation private "$0" "$state" -- "$@"
  fi
  exec unshare --map-root-user --mount --propagation private "$0" "$state" -- "$@"
fi

# The folders the driver and the framework write (the default fixed paths of
# cmake/TvPaths.cmake), and the account list, are made in the upper layers before the
# overlays go up: in a user namespace a folder or file that exists only below belongs to
# the machine's root and may not be written, one made above belongs to the caller.
writable=(
  /usr/lib/biometric-authentication/drivers/vesgor
  /etc/tovendral/vesgor
  /etc/tvfingers
  /etc/tvbiometric
  /etc/biometric-auth
  /var/lib/biometric-auth
)
overlaid=(/usr/lib /etc /var/lib /home)
# Root's home is overlaid too where it can be read; a user namespace gets an empty one.
if [ -r /root ] && [ -x /root ]; then overlaid+=(/root); fi
for dir in "${hidden[@]}"; do
  case "$state/" in
    "$dir"/*) echo "$0: warning: STATE_DIR $state lies in $dir, which the namespace hides" >&2 ;;
  esac
done
for dir in "${overlaid[@]}"; do
  name="$(echo "$dir" | tr / _)"
  mkdir -p "$state/$name/upper" "$state/$name/work"
done
for path in "${writable[@]}"; do
  for dir in "${overlaid[@]}"; do
    case "$path" in "$dir"/*) mkdir -p "$state/$(echo "$dir" | tr / _)/upper/${path#"$dir"/}" ;; esac
  done
done
[ -e "$state/_etc/upper/passwd" ] || install -m 0644 /etc/passwd "$state/_etc/upper/passwd"
for dir in "${overlaid[@]}"; do
  name="$(echo "$dir" | tr / _)"
  mount -t overlay "overlay$name" -o "lowerdir=$dir,upperdir=$state/$name/upper,workdir=$state/$name/work" "$dir"
done
[ -r /root ] && [ -x /root ] || mount -t tmpfs -o mode=0700 tv-root-home /root
# The framework's feature database starts empty in every namespace, whatever the
# machine keeps in its own folder.
mount -t tmpfs -o mode=0755 tv-biometric-db /var/lib/biometric-auth
# The machine's serial ports stay out of sight: the driver's discovery lists the
# ttys and asks each 8250 port whether a UART is behind it, which must not reach the
# machine's own lines. Where the class folder cannot be covered, discovery still only
# lists them.
mount -t tmpfs -o mode=0755 tv-no-ttys /sys/class/tty 2>/dev/null || true
unset TV_NAMESPACE_INSIDE
exec "$@"
