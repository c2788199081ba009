#!/usr/bin/env bash
# Installs the Debian packages on a fresh Debian 12 system, the way a
# technician and then an office do, and starts the programs there:
#   1. a fresh minimal Debian 12 root (scripts/clean-root.sh);
#   2. apt-get install ./kelvo-reader_*.deb alone, timed; no compiler, -dev
#      package or test library may come with it, nor anything of the web
#      view (its program, service, settings or system user);
#   3. the tools in Polish under a Polish locale, kelvo-archive's PostgreSQL
#      module;
#   4. a new user "tech" in the group dialout starts kelvo-reader (headless)
#      with COM1 mapped to a pseudo-terminal of the packaged panel simulator;
#      the program must hold that terminal open;
#   5. apt-get install ./kelvo-web_*.deb beside it, timed: its program and
#      service, the web view's system user and its settings file made by
#      postinst, the report program it starts there.
# Needs root and the network; takes a few minutes. CI runs it (.ci/run).
#
#   scripts/check-fresh-install.sh dist/kelvo-reader_1.3-2_amd64.deb dist/kelvo-web_1.3-2_amd64.deb
set -euo pipefail

if [ "${1:-}" != --inside ]; then
  usage="usage: check-fresh-install.sh KELVO-READER.deb KELVO-WEB.deb"
  [ $# -eq 2 ] || { echo "$usage" >&2; exit 2; }
  for deb in "$@"; do
    [ -f "$deb" ] || { echo "check-fresh-install: no such file: $deb" >&2; exit 2; }
  done
  [ "$(dpkg-deb -f "$1" Package)" = kelvo-reader ] && [ "$(dpkg-deb -f "$2" Package)" = kelvo-web ] ||
    { echo "check-fresh-install: the first must be kelvo-reader, the second kelvo-web ($usage)" >&2; exit 2; }
  [ "$(id -u)" -eq 0 ] || { echo "check-fresh-install: needs root" >&2; exit 2; }
  share=$(mktemp -d /var/tmp/kelvo-deb-XXXXXX)
  trap 'rm -rf "$share"' EXIT
  chmod 755 "$share"
  cp "$1" "$2" "$share/"
  status=0
  bash "$(dirname "$0")/clean-root.sh" --share "$share" \
    bash scripts/check-fresh-install.sh --inside "/share/$(basename "$1")" "/share/$(basename "$2")" ||
    status=$?
  exit "$status"
fi

# In the fresh root.
reader_deb=${2:?--inside needs the kelvo-reader package}
web_deb=${3:?--inside needs the kelvo-web package}
cp "$reader_deb" "$web_deb" /tmp/

# apt-get install of a package file, timed, with nothing of the build.
install_deb() { # DEB LOG
  local name start build
  name=$(basename "$1")
  echo "== apt-get install ./$name =="
  start=$(date +%s)
  if ! apt-get install -y -qq "/tmp/$name" >"$2" 2>&1; then
    tail -20 "$2" >&2
    echo "check-fresh-install: FAIL: apt could not install $name" >&2
    exit 1
  fi
  echo "installed in $(($(date +%s) - start)) s, $(grep -c '^Setting up' "$2") packages set up"
  build=$(dpkg-query -W -f='${Package}\n' |
    grep -E -- '-dev$|^(gcc|g\+\+|cpp|clang|cmake|ninja-build|make)(-[0-9]+)?$|gtest|gmock|benchmark' || true)
  # The C preprocessor alone is no build tool when xrdb needs it: it comes
  # with x11-xserver-utils, which xdg-utils (recommended: it opens the report
  # folder) recommends.
  if dpkg-query -W -f='${Status}' x11-xserver-utils 2>/dev/null | grep -q 'install ok installed'; then
    build=$(printf '%s\n' "$build" | grep -v -E '^cpp(-[0-9]+)?$' || true)
  fi
  if [ -n "$build" ]; then
    echo "check-fresh-install: FAIL: build-only packages came with it: $build" >&2
    exit 1
  fi
}

apt-get update -qq >/tmp/update.log 2>&1 || { tail -20 /tmp/update.log >&2; exit 1; }
install_deb "$reader_deb" /tmp/install.log

echo "== kelvo-reader alone: nothing of the web view =="
left=""
dpkg-query -W -f='${Status}\n' kelvo-web 2>/dev/null | grep -q 'install ok installed' && left+=" the package kelvo-web;"
getent passwd kelvo-web >/dev/null && left+=" the user kelvo-web;"
getent group kelvo-web >/dev/null && left+=" the group kelvo-web;"
for file in /usr/bin/kelvo-web /lib/systemd/system/kelvo-web.service /etc/kelvo/web.conf \
  /usr/share/man/man1/kelvo-web.1.gz; do
  [ -e "$file" ] && left+=" $file;"
done
if [ -n "$left" ]; then
  echo "check-fresh-install: FAIL: kelvo-reader alone brought$left" >&2
  exit 1
fi
echo "no kelvo-web program, service, settings, man page or user"

echo "== the tools in Polish under a Polish locale, in English otherwise =="
polish=$(env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 LANGUAGE=pl kelvo-decode --help 2>&1 || true)
english=$(env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 kelvo-decode --help 2>&1 || true)
if ! grep -q "^Użycie: kelvo-decode" <<<"$polish" || ! grep -q "^Usage: kelvo-decode" <<<"$english"; then
  printf '%s\n---\n%s\n' "$polish" "$english" | head -20 >&2
  echo "check-fresh-install: FAIL: the installed message catalogue is not used" >&2
  exit 1
fi
echo "kelvo-decode --help: Polish with LANGUAGE=pl, English without"

echo "== kelvo-archive loads its PostgreSQL module for a server's address =="
# No server listens on port 1: the connection is refused, which only the
# loaded module (libpq) can say.
server=$(kelvo-archive --archive postgresql://kelvo@127.0.0.1:1/archive panels 2>&1 || true)
if ! grep -q "127.0.0.1" <<<"$server" || grep -q "cannot be loaded" <<<"$server"; then
  echo "$server" >&2
  echo "check-fresh-install: FAIL: the archive's PostgreSQL module did not load" >&2
  exit 1
fi
echo "kelvo-archive on postgresql://…:1: ${server:0:160}"

echo "== kelvo-reader as user tech in group dialout, COM1 on a pseudo-terminal =="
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
# A first start builds the font cache: up to a minute on a busy machine.
for _ in $(seq 600); do
  for fd in /proc/"$reader"/fd/*; do [ "$(readlink "$fd")" = "$tty" ] && opened=1; done
  [ -n "$opened" ] && [ "$(stat -c %U /proc/"$reader")" = tech ] && break
  opened=""
  sleep 0.1
done
kill "$reader" "$sim" 2>/dev/null || true
if [ -z "$opened" ]; then
  cat /tmp/reader.out >&2
  echo "check-fresh-install: FAIL: kelvo-reader did not open its port" >&2
  exit 1
fi
echo "kelvo-reader (user tech, groups: $(id -Gn tech)) opened COM1 = $tty"

install_deb "$web_deb" /tmp/install-web.log

echo "== kelvo-web: its program and service =="
for file in /usr/bin/kelvo-web /lib/systemd/system/kelvo-web.service /usr/bin/kelvo-report-pdf; do
  [ -f "$file" ] || { echo "check-fresh-install: FAIL: no $file with kelvo-web" >&2; exit 1; }
done
if ! help=$(kelvo-web --help 2>&1); then
  echo "$help" >&2
  echo "check-fresh-install: FAIL: kelvo-web --help fails" >&2
  exit 1
fi
echo "kelvo-web --help answers; its service and the report program it starts are there"

echo "== the web view's system user and its settings =="
# postinst made the user the service runs as and gave it the settings file.
settings=$(stat -c '%U:%G %a' /etc/kelvo/web.conf 2>&1 || true)
if ! getent passwd kelvo-web >/dev/null || [ "$settings" != "root:kelvo-web 640" ]; then
  echo "check-fresh-install: FAIL: no kelvo-web user, or /etc/kelvo/web.conf is $settings" >&2
  exit 1
fi
echo "user kelvo-web: $(getent passwd kelvo-web); /etc/kelvo/web.conf $settings"

echo "check-fresh-install: passed"
