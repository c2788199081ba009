#!/usr/bin/env bash
# Builds the two Debian packages of the one source into dist/ and prints
# their paths, one a line:
#   kelvo-reader_<version>-<revision>_<arch>.deb: the window program,
#     kelvo-decode, kelvo-archive, kelvo-panel-sim, kelvo-report-pdf, the
#     archive's PostgreSQL module, man pages, desktop entries, icon,
#     AppStream metainfo, the README and its documents;
#   kelvo-web_<version>-<revision>_<arch>.deb: the office's web view:
#     kelvo-web, its man page, systemd service, settings (/etc/kelvo/web.conf)
#     and system user; it needs kelvo-reader of the same version.
#
#   scripts/package.sh            build them (needs the packages of scripts/deps.sh --tests)
#
# Install the reader with:  sudo apt-get install ./dist/kelvo-reader_*.deb
# and the office's server:  sudo apt-get install ./dist/kelvo-reader_*.deb ./dist/kelvo-web_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/lib/buildflags.sh

case "${1:-}" in
  "") ;;
  -h | --help) sed -n '2,15p' "$0"; exit 0 ;;
  *) echo "package.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
esac

build="$root/build/package"
# The flags every Debian package is built with (hardening).
mapfile -t hardened < <(hardened_cmake_args)
# Installed under /usr, as the package installs it (the window names its
# manual by that path).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKELVO_WITH_TESTS=OFF -DKELVO_WITH_BENCH=OFF -DKELVO_MAN_PAGES=ON "${hardened[@]}" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
mkdir -p "$root/dist"
rm -f "$root"/dist/kelvo-reader_*.deb "$root"/dist/kelvo-web_*.deb
(cd "$build" && cpack -G DEB -B "$root/dist" >/dev/null)
rm -rf "$root/dist/_CPack_Packages"
ls "$root"/dist/kelvo-reader_*.deb "$root"/dist/kelvo-web_*.deb
