#!/usr/bin/env bash
# The program's main job: read a panel's event memory.
#
#   scripts/demo.sh                        a simulated KELVO 7300 panel on a virtual serial port
#   scripts/demo.sh --device /dev/ttyUSB0  a real panel on that serial device (as COM1)
#
# Installs what is missing, builds, and starts kelvo-reader. With a desktop
# (DISPLAY set and a terminal) it is interactive: you click in the window and
# press Enter here to make the simulated panel send its memory. Without one
# (a server, CI) it runs the whole reading by itself under a virtual X server,
# prints the saved report and keeps a screenshot of the window.
#
#   --programs BUILD_DIR   use the programs built in BUILD_DIR; install and build nothing
#   --work DIR             keep the report files in DIR instead of demo-run/
#
# The demo's archive (archive.sqlite) and the window's settings (config/)
# stay in that folder too: the user's own archive and settings, and an
# office's server named there, never see the demo's readings.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

device=""
programs=""
work="$root/demo-run"
while [ $# -gt 0 ]; do
  case "$1" in
    --device) device="${2:?--device needs a path}"; shift 2 ;;
    --programs) programs="${2:?--programs needs a build folder}"; shift 2 ;;
    --work) work="${2:?--work needs a folder}"; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "demo.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done

if [ -z "$programs" ]; then
  bash scripts/deps.sh
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKELVO_WITH_TESTS=OFF -DKELVO_WITH_BENCH=OFF >/dev/null
  cmake --build build/release -j "$(nproc)" --target kelvo-reader kelvo-panel-sim
  programs="$root/build/release"
fi
programs=$(realpath "$programs")
reader="$programs/src/ui/kelvo-reader"
sim="$programs/tools/kelvo-panel-sim/kelvo-panel-sim"

# Report files are written to the working directory.
mkdir -p "$work"
work=$(realpath "$work")
cd "$work"
shown_work=${work#"$root/"}

# The window with the demo's own archive and settings, in the work folder
# (exec: run in the background, the job is the window itself).
run_reader() {
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
    exec "$reader" --report-dir "$work" --archive "$work/archive.sqlite" "$@"
}

if [ -n "$device" ]; then
  echo "Reading from $device as COM1. In the window choose the panel model and COM1,"
  echo "then hold the panel's POTWIERDZENIE key for more than 5 s and wait 18 s."
  run_reader --port "COM1=$device"
fi

pids=()
# Stopped last started first: the window before its X server.
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

link="$work/panel-tty"
rm -f kv7300zd.txt

# Waits until the simulator (process $1) has made its link.
wait_for_link() {
  for _ in $(seq 100); do
    [ -L "$link" ] && return 0
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  echo "demo: the simulated panel did not start (see its message above)" >&2
  exit 1
}

show_report() {
  if [ -s kv7300zd.txt ]; then
    echo "== $shown_work/kv7300zd.txt =="
    iconv -f CP1250 -t UTF-8 kv7300zd.txt | tr -d '\r'
  else
    echo "demo: no report was saved" >&2
    return 1
  fi
}

# The simulated panel: a KELVO 7300 with 40 events and a trailer with the
# right checksum.
sim_args=(--link "$link" --model 7300 --events 40 --trailer good)

if [ -n "${DISPLAY:-}" ] && [ -t 0 ] && [ -z "${CI:-}" ]; then
  # Interactive. The simulator sends a dump for each line it reads; this
  # script passes it every Enter typed here.
  exec 3> >(exec "$sim" "${sim_args[@]}" >/dev/null)
  sim_pid=$!
  pids+=("$sim_pid")
  wait_for_link "$sim_pid"
  run_reader --port "COM1=$link" &
  reader_pid=$!
  pids+=("$reader_pid")
  cat <<'TXT'

  In the KELVO window:
    1. under "Typ centrali:" choose KELVO 7300;
    2. under "Wybierz port:" choose COM1.
  Then press Enter here: the simulated panel sends its event memory at 2400 baud
  (about 17 s); 18 s after it starts the list shows the events and
  kv7300zd.txt is saved. Press Enter again for another reading.
  Close the window (WYJŚCIE) to end.

TXT
  while kill -0 "$reader_pid" 2>/dev/null; do
    status=0
    line=""
    read -r -t 1 line || status=$?
    if [ "$status" -eq 0 ]; then
      printf '%s\n' "$line" >&3 2>/dev/null || true  # q stops the panel
    elif [ "$status" -le 128 ]; then
      break  # end of input (Ctrl-D): wait for the window to be closed
    fi
  done
  wait "$reader_pid" || true
  exec 3>&-
  show_report
  exit
fi

# Headless: a virtual X server on a display it chooses itself, clicks made
# by xdotool, one dump sent by itself.
display_pipe="$work/.xvfb-display"
rm -f "$display_pipe"
mkfifo "$display_pipe"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_pipe" 2>"$work/xvfb.log" &
pids+=($!)
display_number=""
read -r -t 15 display_number <"$display_pipe" || true
rm -f "$display_pipe"
if [ -z "$display_number" ]; then
  echo "demo: the virtual X server did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display_number"
export QT_QPA_PLATFORM=xcb  # the window must be on that X server, for xdotool

# The simulated panel keeps its end of the line open after the dump until
# the demo ends, as a panel's cable stays plugged in: the window then shows
# the saved-file notice, not a lost device.
"$sim" "${sim_args[@]}" --after 3 --count 1 --linger 600 </dev/null >/dev/null &
sim_pid=$!
pids+=("$sim_pid")
wait_for_link "$sim_pid"

# The window's notices go to its log as well (one line each).
log="$work/kelvo-reader.log"
run_reader --port "COM1=$link" 2>"$log" &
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
saved_notice="Zdarzenia zostaly zapisane"
for _ in $(seq 300); do [ -s kv7300zd.txt ] && grep -q "$saved_notice" "$log" && break; sleep 0.1; done
sleep 1
maim -i "$win" "$work/screenshot.png" 2>/dev/null || maim "$work/screenshot.png" 2>/dev/null || true
show_report
echo "== The window's notices ($shown_work/kelvo-reader.log) =="
cat "$log"
echo "Screenshot: $shown_work/screenshot.png"
# The picture must show what the technician is told after a good reading.
if ! grep -q "$saved_notice" "$log" || grep -q "Port zamkni" "$log"; then
  echo "demo: the window did not show the saved-file notice (see its notices above)" >&2
  exit 1
fi
