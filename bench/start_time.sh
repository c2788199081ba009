#!/usr/bin/env bash
# What one kelvo-archive command costs from exec to exit on a small SQLite
# archive (one panel, two readings), against sqlite3 opening the same file:
# processor time (task-clock) and page faults of `panels` and `--version`,
# and of `sqlite3 FILE 'select 1'`, each the mean of RUNS runs (perf stat),
# taken in turns ROUNDS times (the machine drifts); prints the medians and
# each command's ratio to sqlite3. Needs perf (Debian: linux-perf) and the
# sqlite3 program.
#
#   bench/start_time.sh [ROUNDS] [RUNS] [BUILD_DIR]
#
# BUILD_DIR (default build/release) must hold kelvo-archive and
# kelvo-archive-gen; measure a build with the package's flags
# (scripts/lib/buildflags.sh) on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
runs=${2:-200}
build=$(realpath "${3:-build/release}")
gen=$build/tools/panelring/kelvo-archive-gen
cli=$build/tools/kelvo-archive/kelvo-archive
work=$(mktemp -d /tmp/kelvo-start-time-XXXXXX)
trap 'rm -rf "$work"' EXIT

"$gen" --panels 1 --readings 2 --out "$work/dumps" >/dev/null
dumps=("$work"/dumps/*/*.bin)
# The generator names a panel's folder after its model ("7200-panel-0001").
model=$(basename "$(dirname "${dumps[0]}")")
model=${model%%-*}
"$cli" --archive "$work/a.sqlite" import --model "$model" --panel-from-folder "${dumps[@]}" \
  >/dev/null

# One line "NAME TASK_CLOCK_MS PAGE_FAULTS" per measurement.
measure() {
  local name=$1
  shift
  perf stat -x, -e task-clock,page-faults -r "$runs" "$@" 2>"$work/stat" >/dev/null
  awk -F, -v name="$name" '$3 ~ /^task-clock/ {t = $1} $3 ~ /^page-faults/ {f = $1}
    END {print name, t, f}' "$work/stat" >>"$work/figures"
}

cd "$work"
for _ in $(seq "$rounds"); do
  measure panels "$cli" --archive a.sqlite panels
  measure --version "$cli" --version
  measure "sqlite3 select 1" sqlite3 a.sqlite 'select 1'
done

python3 - "$work/figures" "$rounds" "$runs" <<'EOF'
import statistics
import sys

figures = {}
for line in open(sys.argv[1]):
    name, clock, faults = line.rsplit(maxsplit=2)
    figures.setdefault(name, []).append((float(clock), float(faults)))
base = statistics.median(c for c, _ in figures["sqlite3 select 1"])
print(f"medians of {sys.argv[2]} rounds of {sys.argv[3]} runs each")
for name, values in figures.items():
    clock = statistics.median(c for c, _ in values)
    faults = statistics.median(f for _, f in values)
    print(f"{name:18s} {clock:6.3f} ms  {faults:5.0f} page faults  {clock / base:4.2f}x sqlite3")
EOF
