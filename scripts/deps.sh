#!/usr/bin/env bash
# Installs the Debian 12 packages this project needs, when they are missing.
# Run as root (or with sudo available).
#
#   scripts/deps.sh           what building and running the program needs
#                             (scripts/demo.sh: compiler, Qt, virtual X server)
#   scripts/deps.sh --tests   that, and what the tests, benchmarks, fuzzing and
#                             the Debian package add (scripts/test.sh)
#
# Recommended packages are not installed: everything needed is named here.
set -euo pipefail

with_tests=0
case "${1:-}" in
  "") ;;
  --tests) with_tests=1 ;;
  -h | --help) sed -n '2,10p' "$0"; exit 0 ;;
  *) echo "deps.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
esac

# Build and run: the program, its tools, their Polish message catalogue
# (gettext's msgfmt), pkg-config (it finds libmicrohttpd and libsodium), Qt's
# Polish dialog texts, ICU (the letters of any script, where a searched word
# begins), fonts, the virtual X server, clicks and screenshot of
# the headless demo, cmark (the technician's manual from Markdown to HTML),
# and a compiler cache (a second build reuses the first
# one's compilations).
packages=(
  g++ cmake ninja-build
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-serialport-dev qt6-charts-dev libgl-dev
  libcli11-dev gettext pkgconf
  nlohmann-json3-dev libsoci-dev libboost-dev libpq-dev libsqlite3-dev
  libmicrohttpd-dev libsodium-dev libicu-dev
  qt6-qpa-plugins qt6-translations-l10n fontconfig fonts-liberation
  xvfb xauth x11-utils xdotool maim
  cmark
  ccache
)
# Tests, benchmarks, fuzzing (clang, libFuzzer), formatting, PDF read-back,
# python3 (the manual's examples run by manual_examples),
# a server and a network of their own for the archive (postgresql, iproute2),
# and the Debian package with its man pages and checks (hardening-check of
# devscripts, lintian), wrk for bench/web_wrk.sh, DejaVu, the sans font
# of a desktop without Liberation that the windows are also tried in, and
# ser2net with openssl (a serial server on the network and its test
# certificate, for the network ports' tests).
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  poppler-utils libcsv-dev sqlite3 postgresql iproute2 python3
  dpkg-dev file help2man desktop-file-utils appstream devscripts lintian
  fonts-dejavu-core
  chromium chromium-driver python3-selenium
  wrk
  ser2net openssl
)
[ "$with_tests" -eq 0 ] || packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
