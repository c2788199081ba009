#!/usr/bin/env bash
# Builds the Debian package kelvo-reader_<version>-1_<arch>.deb (the window
# program, kelvo-decode, kelvo-archive, kelvo-panel-sim, man pages, desktop entry, icon,
# AppStream metainfo) into dist/ and prints its path.
#
#   scripts/package.sh            build it (needs the packages of scripts/deps.sh --tests)
#
# Install it with:  sudo apt-get install ./dist/kelvo-reader_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/lib/buildflags.sh

case "${1:-}" in
  "") ;;
  -h | --help) sed -n '2,9p' "$0"; exit 0 ;;
  *) echo "package.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
esac

build="$root/build/package"
# The flags every Debian package is built with (hardening).
mapfile -t hardened < <(hardened_cmake_args)
# Installed under /usr, as the package installs it (the window names its
# manual by that path).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKELVO_WITH_TESTS=OFF -DKELVO_WITH_BENCH=OFF -DKELVO_MAN_PAGES=ON "${hardened[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
mkdir -p "$root/dist"
rm -f "$root"/dist/kelvo-reader_*.deb
(cd "$build" && cpack -G DEB -B "$root/dist" >/dev/null)
rm -rf "$root/dist/_CPack_Packages"
ls "$root"/dist/kelvo-reader_*.deb
