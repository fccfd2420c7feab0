#!/usr/bin/env bash
# A stock Debian root to try the README's set-up in, as a new user's machine would be: made with
# debootstrap (git only), entered like a booted system. Not part of `make test`; run as root.
#
#   scripts/fresh-root.sh make DIR SUITE [USER]   debootstrap SUITE (bookworm, trixie) into DIR;
#                                                 with USER, also sudo and that user (0700 home,
#                                                 sudo without a password), as an installer makes
#   scripts/fresh-root.sh enter DIR [USER] [-- COMMAND...]
#                                                 a shell, or COMMAND, in DIR as root or USER
#
# A plain chroot cannot make user namespaces (the kernel refuses them to a chrooted process),
# which the second-account tests need; so DIR is entered through a new mount, PID, UTS and IPC
# namespace and pivot_root, with its own /proc, /dev, /dev/pts, /dev/shm and /run, and /tmp as its
# release has it (a folder on disk on Debian 12, a tmpfs from 13 on). The network is the host's.
#
# When the host reaches HTTPS through an intercepting proxy whose roots are in SSL_CERT_FILE,
# that file is copied into DIR and the usual certificate variables point at it (su - would drop
# them, so they are passed explicitly).
set -euo pipefail

MIRROR=${MIRROR:-http://deb.debian.org/debian}
CA_IN_ROOT=/etc/host-proxy-ca.crt
CA_VARS=(SSL_CERT_FILE NODE_EXTRA_CA_CERTS CURL_CA_BUNDLE GIT_SSL_CAINFO REQUESTS_CA_BUNDLE PIP_CERT)

die() {
  echo "fresh-root: $*" >&2
  exit 1
}

make_root() {
  local dir=$1 suite=$2 user=${3:-} include=git
  [ -n "$user" ] && include=git,sudo
  [ ! -e "$dir" ] || die "$dir exists already; a fresh root goes into a new folder"
  debootstrap --include="$include" "$suite" "$dir" "$MIRROR"
  # As the installer writes it: sudo and others look the machine's own name up.
  grep -q '^127.0.1.1' "$dir/etc/hosts" || printf '127.0.1.1\t%s\n' "$(hostname)" >>"$dir/etc/hosts"
  if [ -n "$user" ]; then
    chroot "$dir" adduser --disabled-password --gecos "" "$user"
    chroot "$dir" adduser "$user" sudo
    chmod 0700 "$dir/home/$user"
    echo "$user ALL=(ALL) NOPASSWD: ALL" >"$dir/etc/sudoers.d/$user"
    chmod 0440 "$dir/etc/sudoers.d/$user"
    grep -q "^$user:" "$dir/etc/subuid" || die "adduser gave $user no subordinate ids in /etc/subuid"
  fi
}

# Runs inside the new namespaces: mounts what a booted system has, then pivots into $1.
inside() {
  local dir=$1
  shift
  mount --make-rprivate /
  mount --bind "$dir" "$dir"
  mount -t proc proc "$dir/proc"
  mount --rbind /sys "$dir/sys"
  mount -t tmpfs -o mode=0755,nosuid dev "$dir/dev"
  local node
  for node in null zero full random urandom tty; do
    touch "$dir/dev/$node"
    mount --bind "/dev/$node" "$dir/dev/$node"
  done
  mkdir -p "$dir/dev/pts" "$dir/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$dir/dev/pts"
  ln -s pts/ptmx "$dir/dev/ptmx"
  ln -s /proc/self/fd "$dir/dev/fd"
  ln -s /proc/self/fd/0 "$dir/dev/stdin"
  ln -s /proc/self/fd/1 "$dir/dev/stdout"
  ln -s /proc/self/fd/2 "$dir/dev/stderr"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$dir/dev/shm"
  mount -t tmpfs -o mode=0755,nosuid,nodev run "$dir/run"
  mkdir -p "$dir/run/lock" && chmod 1777 "$dir/run/lock"
  # shellcheck disable=SC1091
  if [ "$(. "$dir/etc/os-release" && echo "${VERSION_ID%%.*}")" -ge 13 ]; then
    mount -t tmpfs -o mode=1777,nosuid,nodev tmp "$dir/tmp"
  else
    chmod 1777 "$dir/tmp"
  fi
  cd "$dir"
  mkdir -p .old-root
  pivot_root . .old-root
  umount -l /.old-root
  rmdir /.old-root
  cd /
  exec "$@"
}

enter_root() {
  local dir user="" env_args
  dir=$(realpath "$1")
  shift
  if [ $# -gt 0 ] && [ "$1" != "--" ]; then
    user=$1
    shift
  fi
  [ "${1:-}" = "--" ] && shift
  [ -x "$dir/bin/sh" ] || die "$dir is not a root made by '$0 make'"
  [ $# -gt 0 ] || set -- bash -l

  env_args=(TERM="${TERM:-dumb}" LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
  if [ -n "${SSL_CERT_FILE:-}" ] && [ -f "$SSL_CERT_FILE" ]; then
    cp "$SSL_CERT_FILE" "$dir$CA_IN_ROOT"
    local v
    for v in "${CA_VARS[@]}"; do env_args+=("$v=$CA_IN_ROOT"); done
  fi
  local home=/root run_as=()
  if [ -n "$user" ]; then
    home=/home/$user
    run_as=(runuser -u "$user" --)
  fi
  env_args+=(HOME="$home" USER="${user:-root}" LOGNAME="${user:-root}" SHELL=/bin/bash)

  # The target is run through this script's own copy, from the host, before the pivot.
  exec unshare --mount --pid --uts --ipc --fork --kill-child \
    bash "$(realpath "$0")" __inside "$dir" \
    "${run_as[@]}" env -i "${env_args[@]}" bash -c 'cd && exec "$@"' - "$@"
}

case "${1:-}" in
  make)
    [ $# -ge 3 ] || die "usage: $0 make DIR SUITE [USER]"
    make_root "$2" "$3" "${4:-}"
    ;;
  enter)
    [ $# -ge 2 ] || die "usage: $0 enter DIR [USER] [-- COMMAND...]"
    shift
    enter_root "$@"
    ;;
  __inside)
    shift
    inside "$@"
    ;;
  *)
    die "usage: $0 make DIR SUITE [USER] | enter DIR [USER] [-- COMMAND...]"
    ;;
esac
