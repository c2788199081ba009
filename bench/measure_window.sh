#!/usr/bin/env bash
# Measures the program as a technician meets it, under a virtual X server:
#   - time from starting kelvo-reader to its main window being mapped;
#   - peak memory (maximum resident set) of a run with one full reading
#     (a wrapped 512-event ring from the simulator, sent at once).
# Usage: bench/measure_window.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/release}")
reader="$build/src/ui/kelvo-reader"
sim="$build/tools/kelvo-panel-sim/kelvo-panel-sim"
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

# The X server picks a free display and names it on the FIFO.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
display=""
read -r -t 15 display <"$work/display" || true
if [ -z "$display" ]; then
  echo "measure_window: the virtual X server did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
cd "$work"

# The simulator stays up while its input is open.
sleep 600 | "$sim" --link "$work/tty" --model 7400 --wrap-at 200 --fast >/dev/null 2>&1 &
pids+=($!)
simpid=$!
for _ in $(seq 50); do [ -e "$work/tty" ] && break; sleep 0.1; done

echo "Start to window shown (5 runs):"
for _ in 1 2 3 4 5; do
  t0=$(date +%s%N)
  "$reader" --port "COM1=$work/tty" 2>/dev/null &
  pid=$!
  until xdotool search --onlyvisible --name "KELVO 7100/7200/7300/7400" >/dev/null 2>&1; do
    sleep 0.005
  done
  t1=$(date +%s%N)
  echo "  $(( (t1 - t0) / 1000000 )) ms"
  kill "$pid"; wait "$pid" 2>/dev/null || true
done

pkill -P $$ sleep 2>/dev/null || true
sleep 600 | "$sim" --link "$work/tty2" --model 7400 --wrap-at 200 --fast --after 3 --count 1 \
  --linger 30 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "$work/tty2" ] && break; sleep 0.1; done
/usr/bin/time -f "%M" -o "$work/rss" "$reader" --port "COM1=$work/tty2" &
tpid=$!
win=$(xdotool search --sync --onlyvisible --name "KELVO 7100/7200/7300/7400" | head -n1)
sleep 0.3
xdotool mousemove --window "$win" 30 218 click 1   # KELVO 7400, in window coordinates
for _ in $(seq 300); do [ -s kv7400zd.txt ] && break; sleep 0.1; done
sleep 0.5
[ -s kv7400zd.txt ] || { echo "no reading was saved" >&2; exit 1; }
xdotool mousemove --window "$win" 45 376 click 1   # WYJŚCIE: ends the program
wait "$tpid" || true
echo "Peak memory after one full reading: $(cat "$work/rss") KiB"
