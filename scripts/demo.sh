#!/usr/bin/env bash
# The program's main job: read a panel's event memory.
#
#   scripts/demo.sh                      a simulated KELVO 7300 panel on a virtual serial port
#   scripts/demo.sh --device /dev/ttyUSB0  a real panel on that serial device (as COM1)
#
# Installs what is missing, builds, and starts kelvo-reader. With a desktop
# (DISPLAY set and a terminal) it is interactive: you click in the window and
# press Enter here to make the simulated panel send its memory. Without one
# (a server, CI) it runs the whole reading by itself under a virtual X server,
# prints the saved report and keeps a screenshot of the window.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

device=""
while [ $# -gt 0 ]; do
  case "$1" in
    --device) device="${2:?--device needs a path}"; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "demo.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done

bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKELVO_WITH_TESTS=OFF -DKELVO_WITH_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target kelvo-reader kelvo-panel-sim
reader="$root/build/release/src/ui/kelvo-reader"
sim="$root/build/release/tools/kelvo-panel-sim/kelvo-panel-sim"

# Report files are written to the working directory.
work="$root/demo-run"
mkdir -p "$work"
cd "$work"

if [ -n "$device" ]; then
  echo "Reading from $device as COM1. In the window choose the panel model and COM1,"
  echo "then hold the panel's POTWIERDZENIE key for more than 5 s and wait 18 s."
  exec "$reader" --port "COM1=$device"
fi

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

if [ -n "${DISPLAY:-}" ] && [ -t 0 ] && [ -z "${CI:-}" ]; then
  # Interactive: the simulator waits for Enter on this terminal.
  "$reader" --port "COM1=$work/panel-tty" &
  reader_pid=$!
  pids+=("$reader_pid")
  cat <<'TXT'

  In the KELVO window:
    1. under "Typ centrali:" choose KELVO 7300;
    2. under "Wybierz port:" choose COM1.
  Then press Enter here: the simulated panel sends its event memory at 2400 baud
  (about 17 s); 18 s after it starts the list shows the events and
  kv7300zd.txt is saved in demo-run/. Press Enter again for another reading,
  Ctrl-D to stop the panel. Close the window (WYJŚCIE) to end.

TXT
  sleep 1
  "$sim" --link "$work/panel-tty" --model 7300 --events 40 --wrap-at 300 --trailer good || true
  wait "$reader_pid" || true
  exit 0
fi

# Headless: a virtual X server, clicks made by xdotool, one dump sent by itself.
display=":$((90 + RANDOM % 9))"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

rm -f kv7300zd.txt
"$sim" --link "$work/panel-tty" --model 7300 --events 40 --wrap-at 300 --trailer good \
  --after 3 --count 1 </dev/null &
pids+=($!)
for _ in $(seq 50); do [ -e "$work/panel-tty" ] && break; sleep 0.1; done

"$reader" --port "COM1=$work/panel-tty" &
pids+=($!)
win=""
for _ in $(seq 100); do
  win=$(xdotool search --name "KELVO 7100/7200/7300/7400" 2>/dev/null | head -n1) && [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "demo: the window did not appear" >&2; exit 1; }
sleep 0.5
# The selectors' items, in window coordinates (menu bar included).
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep 0.3; }
click 30 195   # RadioGroup1: KELVO 7300
click 30 271   # RadioGroup2: COM1
echo "Simulated panel sends its event memory in 3 s (about 17 s at 2400 baud); reading ends 18 s after it starts."
for _ in $(seq 300); do [ -s kv7300zd.txt ] && break; sleep 0.1; done
sleep 1
maim -i "$win" "$work/screenshot.png" 2>/dev/null || maim "$work/screenshot.png" 2>/dev/null || true
if [ -s kv7300zd.txt ]; then
  echo "== demo-run/kv7300zd.txt =="
  iconv -f CP1250 -t UTF-8 kv7300zd.txt | tr -d '\r'
  echo "Screenshot: demo-run/screenshot.png"
else
  echo "demo: no report was saved" >&2
  exit 1
fi
