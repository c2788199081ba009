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

# Seed dumps: the accepted lengths, a trailer of 0xFF filler with a wrong and
# with the right checksum, and the lengths around and above the most a serial
# read takes (4106 bytes), up to 8 KiB.
seeds="$build/corpus/dump_fuzz"
mkdir -p "$seeds" "$build/corpus/line_reader_fuzz" "$build/artifacts"
zeros() { head -c "$1" /dev/zero; }
zeros 4096 >"$seeds/seed-4096"
zeros 4097 >"$seeds/seed-4097"
{ zeros 4096; printf '\377\377\377\377\377\377\000\000'; } >"$seeds/seed-4104-trailer"
{ zeros 4096; printf '\377\377\377\377\377\377\372\005'; } >"$seeds/seed-4104-checksum"
for length in 4105 4106 4107 6000 8192; do
  { zeros 4096; printf '\377\377\377\377\377\377\372\005'; zeros $((length - 4104)); } \
    >"$seeds/seed-$length"
done
printf 'A\r\n\r\nB\r\n' >"$build/corpus/line_reader_fuzz/seed-report"

# Inputs up to 8 KiB from the start: without -len_control=0 libFuzzer grows
# the length slowly from the seeds and would hardly reach past 4104 bytes.
declare -A max_len=([dump_fuzz]=8192 [line_reader_fuzz]=10000)
status=0
for target in dump_fuzz line_reader_fuzz; do
  echo "== $target for ${seconds}s =="
  "$build/fuzz/$target" "$build/corpus/$target" \
    -max_len="${max_len[$target]}" -len_control=0 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" -max_total_time="$seconds" || status=1
done
exit $status
