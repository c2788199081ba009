#!/usr/bin/env bash
# Runs a command of this project inside a fresh, minimal Debian 12 root, so
# that nothing installed on this machine by hand can make a build or a test
# pass that fails for a new user:
#   1. a minimal Debian 12 (debootstrap --variant=minbase bookworm), unpacked
#      from a pristine tarball of debootstrap's output when one is cached;
#   2. apt sources bookworm, bookworm-updates and bookworm-security; no
#      service of a package is started (policy-rc.d);
#   3. /proc, /sys, /dev, /dev/pts and a new /dev/shm mounted in a mount
#      namespace of its own (nothing is mounted on this machine's side);
#   4. a copy of this work tree (without build/, dist/, demo-run/) in
#      /src/kelvo, where COMMAND runs as root with a clean environment;
#   5. the root's processes ended, its mounts gone and its folder removed
#      when the command ends, fails or is interrupted.
# Every package is installed afresh in the root by the command itself (the
# README's commands install what they need). Only three caches reach it, all
# outside the work tree, in $KELVO_CI_CACHE (default /var/cache/kelvo-ci):
# the pristine debootstrap tarball, apt's downloaded .deb files and ccache's
# folder. An empty cache folder gives a run with every cache cold.
#
#   scripts/clean-root.sh [--share DIR] [--] COMMAND [ARG...]
#
#   --share DIR   DIR of this machine appears in the root as /share (read and
#                 write): a way to hand files in or out
#
# Examples:
#   scripts/clean-root.sh bash scripts/test.sh
#   KELVO_CI_CACHE=$(mktemp -d) scripts/clean-root.sh bash scripts/demo.sh
#
# Needs root and the network (Debian's package mirror).
set -euo pipefail

usage() { sed -n '2,30p' "$0"; }
share=""
while [ $# -gt 0 ]; do
  case $1 in
    --share) share=$(readlink -f "${2:?--share needs a folder}"); shift 2 ;;
    -h | --help) usage; exit 0 ;;
    --) shift; break ;;
    -*) echo "clean-root: unknown option '$1' (see --help)" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "clean-root: no command given (see --help)" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "clean-root: needs root" >&2; exit 2; }
[ -z "$share" ] || [ -d "$share" ] || { echo "clean-root: no folder $share" >&2; exit 2; }

src=$(cd "$(dirname "$0")/.." && pwd)
cache=${KELVO_CI_CACHE:-/var/cache/kelvo-ci}
mkdir -p "$cache/apt-archives/partial" "$cache/ccache"
chmod 700 "$cache"

if ! command -v debootstrap >/dev/null; then
  echo "clean-root: installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi

# The Debian mirror this machine's apt uses (deb822 or one-line sources),
# else Debian's own.
mirror_for() { # SUFFIX: "debian" or "debian-security"
  local uri
  uri=$(grep -hoE "https?://[^ ]+/$1/?( |$)" /etc/apt/sources.list.d/*.sources \
    /etc/apt/sources.list.d/*.list /etc/apt/sources.list 2>/dev/null | head -n1 | tr -d ' ')
  echo "${uri:-http://deb.debian.org/$1}"
}
mirror=$(mirror_for debian)
security=$(mirror_for debian-security)

# The pristine tarball: debootstrap's output, never modified, made once.
tarball="$cache/bookworm-minbase.tar.gz"
exec 8>"$cache/tarball.lock"
flock 8
if [ ! -s "$tarball" ]; then
  echo "== debootstrap --variant=minbase bookworm (cached in $tarball) =="
  fresh=$(mktemp -d /var/tmp/kelvo-debootstrap-XXXXXX)
  chmod 755 "$fresh"
  if ! debootstrap --variant=minbase bookworm "$fresh" "$mirror" >"$fresh.log" 2>&1; then
    tail -n 20 "$fresh.log" >&2
    rm -rf --one-file-system "$fresh" "$fresh.log"
    echo "clean-root: debootstrap failed" >&2
    exit 1
  fi
  tar -C "$fresh" --numeric-owner -czf "$tarball.part" .
  mv "$tarball.part" "$tarball"
  rm -rf --one-file-system "$fresh" "$fresh.log"
fi
flock -u 8

root=$(mktemp -d /var/tmp/kelvo-root-XXXXXX)
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  # End whatever still runs in the root (a server a test left, a stuck
  # build), then remove the root. Its mounts live only in the namespace of
  # the command, so they are gone with its last process.
  local pids p
  # unshare's death kills the namespace's first process, and with it every
  # process of the namespace.
  [ -z "${child:-}" ] || kill -KILL "$child" 2>/dev/null || true
  for _ in 1 2 3 4 5; do
    pids=()
    for p in /proc/[0-9]*; do
      [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && pids+=("${p#/proc/}")
    done
    [ ${#pids[@]} -eq 0 ] && break
    kill -KILL "${pids[@]}" 2>/dev/null || true
    sleep 0.5
  done
  rm -rf --one-file-system "$root"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

tar -C "$root" --numeric-owner -xzf "$tarball"
# The tarball's top folder came from mktemp (0700): every user of the root
# (postgres, an unprivileged test user, apt's downloader) must pass it.
chmod 755 "$root"

# apt: the three suites, downloaded packages kept (in the cache), no service
# started by a package's scripts.
rm -f "$root/etc/apt/sources.list"
cat >"$root/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' >"$root/etc/apt/apt.conf.d/10keep-debs"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
cp /etc/hosts "$root/etc/hosts"

# The work tree, as it is (uncommitted changes included), without builds.
mkdir -p "$root/src/kelvo"
tar -C "$src" --exclude=./build --exclude=./dist --exclude=./demo-run -cf - . |
  tar -C "$root/src/kelvo" -xf -

echo "== In a fresh Debian 12 root ($root): $* =="
inner=$(cat <<'SH'
set -e
root=$1 cache=$2 share=$3
shift 3
# The root is a mount point of its own, as / is on a machine: a command in
# it can make a mount namespace of its own (unshare -m) and mount in there.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
mount -t tmpfs -o mode=755 run "$root/run"
mkdir -p "$root/var/cache/ccache"
mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"
mount --bind "$cache/ccache" "$root/var/cache/ccache"
if [ -n "$share" ]; then
  mkdir -p "$root/share"
  mount --bind "$share" "$root/share"
fi
exec chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  CI="${CI:-}" CCACHE_DIR=/var/cache/ccache DEBIAN_FRONTEND=noninteractive \
  bash -c 'cd /src/kelvo && exec "$@"' command "$@"
SH
)
# A pid namespace of its own: when the command ends, whatever it left
# running in the root (a server, a simulator) ends with it.
status=0
unshare --mount --propagation private --fork --pid --mount-proc=/proc --kill-child \
  bash -c "$inner" inner "$root" "$cache" "$share" "$@" </dev/null &
child=$!
wait "$child" || status=$?
echo "== The root's command ended with status $status =="
exit "$status"
