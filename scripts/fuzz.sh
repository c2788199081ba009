#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a number of
# seconds (default 120):
#   scripts/fuzz.sh [SECONDS]
# The corpus is kept in build-fuzz/corpus; crashes land in build-fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-120}
build=${KELVO_FUZZ_BUILD:-build-fuzz}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DKELVO_FUZZ=ON \
  -DKELVO_WITH_QT=OFF -DKELVO_WITH_TESTS=OFF -DKELVO_WITH_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target dump_fuzz line_reader_fuzz

# Seed dumps of the accepted lengths, one with a trailer of 0xFF filler.
seeds="$build/corpus/dump_fuzz"
mkdir -p "$seeds" "$build/corpus/line_reader_fuzz" "$build/artifacts"
head -c 4096 /dev/zero >"$seeds/seed-4096"
head -c 4097 /dev/zero >"$seeds/seed-4097"
{ head -c 4096 /dev/zero; printf '\377\377\377\377\377\377\000\000'; } >"$seeds/seed-4104-trailer"
printf 'A\r\n\r\nB\r\n' >"$build/corpus/line_reader_fuzz/seed-report"

status=0
for target in dump_fuzz line_reader_fuzz; do
  echo "== $target for ${seconds}s =="
  "$build/fuzz/$target" "$build/corpus/$target" \
    -max_total_time="$seconds" -max_len=10000 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" || status=1
done
exit $status
