#!/usr/bin/env bash
# Installs the Debian package on a fresh Debian 12 system, the way a
# technician does, and starts the program there:
#   1. a minimal Debian 12 in a folder (debootstrap --variant=minbase bookworm);
#   2. apt-get install ./kelvo-reader_*.deb in it, timed; no compiler, -dev
#      package or test library may come with it;
#   3. a new user "tech" in the group dialout starts kelvo-reader (headless)
#      with COM1 mapped to a pseudo-terminal of the packaged panel simulator;
#      the program must hold that terminal open.
# Needs root, debootstrap and the network; takes a few minutes. Not part of
# scripts/test.sh.
#
#   scripts/check-fresh-install.sh dist/kelvo-reader_1.3-1_amd64.deb [--keep DIR]
set -euo pipefail

deb=${1:?usage: check-fresh-install.sh DEB [--keep DIR]}
deb=$(readlink -f "$deb")
keep=""
[ "${2:-}" != --keep ] || keep=${3:?--keep needs a folder}
[ "$(id -u)" -eq 0 ] || { echo "check-fresh-install: needs root" >&2; exit 2; }
command -v debootstrap >/dev/null ||
  { echo "check-fresh-install: needs debootstrap (apt-get install debootstrap)" >&2; exit 2; }

root=${keep:-$(mktemp -d /var/tmp/kelvo-fresh-XXXXXX)}
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" 2>/dev/null || true; done
  [ -n "$keep" ] || rm -rf "$root"
}
trap cleanup EXIT

if [ ! -x "$root/usr/bin/apt-get" ]; then
  echo "== A fresh Debian 12 in $root =="
  debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >/dev/null
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
for m in proc dev dev/pts; do
  case $m in
    proc) mount -t proc proc "$root/proc" ;;
    *) mount --bind "/$m" "$root/$m" ;;
  esac
  mounted+=("$root/$m")
done
cp "$deb" "$root/tmp/"
name=$(basename "$deb")

echo "== apt-get install ./$name =="
start=$(date +%s)
chroot "$root" env DEBIAN_FRONTEND=noninteractive bash -c \
  "apt-get update -qq && apt-get install -y -qq /tmp/$name" >"$root/tmp/install.log" 2>&1 ||
  { tail -20 "$root/tmp/install.log" >&2; echo "check-fresh-install: FAIL: apt could not install it" >&2; exit 1; }
echo "installed in $(($(date +%s) - start)) s, $(grep -c '^Setting up' "$root/tmp/install.log") packages set up"
build=$(chroot "$root" dpkg-query -W -f='${Package}\n' |
  grep -E -- '-dev$|^(gcc|g\+\+|cpp|clang|cmake|ninja-build|make)(-[0-9]+)?$|gtest|gmock|benchmark' || true)
if [ -n "$build" ]; then
  echo "check-fresh-install: FAIL: build-only packages came with it: $build" >&2
  exit 1
fi

echo "== kelvo-reader as user tech in group dialout, COM1 on a pseudo-terminal =="
cat >"$root/tmp/start.sh" <<'SH'
set -u
id tech >/dev/null 2>&1 || useradd -m -G dialout tech
# The simulator waits on a pipe this script holds open (no Enter comes).
rm -f /tmp/enter
mkfifo /tmp/enter
exec 9<>/tmp/enter
kelvo-panel-sim --link /tmp/panel --model 7300 </tmp/enter >/tmp/sim.out 2>&1 &
sim=$!
for _ in $(seq 50); do [ -e /tmp/panel ] && break; sleep 0.1; done
tty=$(readlink -f /tmp/panel)
chown root:dialout "$tty"
chmod 660 "$tty"
cd /home/tech
setpriv --reuid=tech --regid=tech --init-groups \
  env HOME=/home/tech QT_QPA_PLATFORM=offscreen \
  kelvo-reader --port "COM1=$tty" >/tmp/reader.out 2>&1 &
reader=$!
opened=""
for _ in $(seq 100); do
  for fd in /proc/"$reader"/fd/*; do [ "$(readlink "$fd")" = "$tty" ] && opened=1; done
  [ -n "$opened" ] && [ "$(stat -c %U /proc/"$reader")" = tech ] && break
  opened=""
  sleep 0.1
done
kill "$reader" "$sim" 2>/dev/null || true
if [ -n "$opened" ]; then
  echo "kelvo-reader (user tech, groups: $(id -Gn tech)) opened COM1 = $tty"
  exit 0
fi
cat /tmp/reader.out >&2
exit 1
SH
if chroot "$root" bash /tmp/start.sh; then
  echo "check-fresh-install: passed"
else
  echo "check-fresh-install: FAIL: kelvo-reader did not open its port" >&2
  exit 1
fi
