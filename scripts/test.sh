#!/usr/bin/env bash
# Builds everything and runs all tests:
#   1. the full build (program, tools, benchmarks) and every test, headless;
#   2. the plain C++ unit tests again under AddressSanitizer and
#      UndefinedBehaviorSanitizer;
#   3. the Debian packages kelvo-reader and kelvo-web: built with
#      scripts/package.sh and inspected with scripts/check-package.sh (files,
#      dependencies, desktop entry, metainfo, man pages, the web view's
#      service, a start as an ordinary user in the dialout group).
#   4. the tests of the archive's threads (the recorder, push and import
#      reading ahead) under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/buildflags.sh

bash scripts/deps.sh --tests

jobs=$(nproc)
# Reuse earlier compilations when ccache is there (it is optional): the four
# builds below share most of their sources.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
fi
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

echo "== Build and test =="
# With the flags of a Debian package build, as the package is built.
mapfile -t hardened < <(hardened_cmake_args)
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${hardened[@]}"
cmake --build build/ci -j "$jobs"
# The archive's tests run on a real PostgreSQL too: pg_virtualenv starts a
# throw-away cluster and sets PGHOST, PGPORT, PGUSER, PGPASSWORD for ctest;
# -t keeps it in a temporary folder, so runs side by side do not collide.
pg_virtualenv -t ctest --test-dir build/ci -j "$jobs" --timeout 300

echo "== Unit tests under AddressSanitizer + UndefinedBehaviorSanitizer =="
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKELVO_SANITIZE=ON -DKELVO_WITH_QT=OFF -DKELVO_WITH_BENCH=OFF
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  pg_virtualenv -t ctest --test-dir build/asan -j "$jobs" --timeout 300

echo "== Debian package =="
# Its last two lines: the paths of kelvo-reader's and kelvo-web's .deb.
packaged=$(bash scripts/package.sh | tail -n2)
mapfile -t debs <<<"$packaged"
bash scripts/check-package.sh "${debs[@]}"

echo "== The archive's threads under ThreadSanitizer =="
# The recorder thread; push reading its next batch while the target stores
# one, and import reading its next dumps likewise (the tool's tests run the
# tool of this build).
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKELVO_TSAN=ON -DKELVO_WITH_QT=OFF -DKELVO_WITH_BENCH=OFF
cmake --build build/tsan -j "$jobs" \
  --target archive_recorder_test archive_test kelvo_archive_test kelvo-archive
TSAN_OPTIONS=halt_on_error=1 \
  pg_virtualenv -t ctest --test-dir build/tsan -R 'Recorder|Push|Batch|Overtaken|Import' \
  -j "$jobs" --timeout 300
