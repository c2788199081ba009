#!/usr/bin/env bash
# Runs scripts/demo.sh as a new user would, with the programs built in
# BUILD_DIR, and checks the report it leaves:
#   demo_test.sh headless BUILD_DIR      no display, no terminal
#   demo_test.sh interactive BUILD_DIR   a desktop (a virtual X server) and a
#                                        terminal: answers the prompt, clicks
#                                        in the window as told, closes it
#   demo_test.sh no-x-server BUILD_DIR   headless, but the virtual X server
#                                        cannot start: the demo fails at once
#                                        with the server's own message
set -euo pipefail
mode=${1:?headless or interactive}
build=$(realpath "${2:?build folder}")
root=$(cd "$(dirname "$0")/../.." && pwd)

for tool in Xvfb xdotool script iconv; do
  if ! command -v "$tool" >/dev/null; then
    echo "demo_test: $tool is not installed (scripts/deps.sh installs it); skipped" >&2
    exit 77
  fi
done

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
work="$tmp/work"

fail() {
  echo "demo_test: $*" >&2
  if [ -f "$tmp/out" ]; then
    echo "--- what the demo printed:" >&2
    cat "$tmp/out" >&2
  fi
  exit 1
}

# The report of the demo's simulated panel: a KELVO 7300 with 40 events, as
# the program saves it (Windows-1250, CR LF).
check_report() {
  local report="$work/kv7300zd.txt"
  [ -s "$report" ] || fail "no report in $report"
  local events
  events=$(grep -c '[0-9][0-9]\.[0-9][0-9]\.[0-9][0-9]/[0-9][0-9]:[0-9][0-9]:[0-9][0-9]' "$report" || true)
  [ "$events" -eq 40 ] || fail "the report has $events events, not 40"
  iconv -f CP1250 -t UTF-8 "$report" | head -n1 | grep -q 'KELVO 7300' || fail "the report is not a KELVO 7300's"
  [ "$(grep -vc $'\r$' "$report" || true)" -eq 0 ] || fail "the report's lines do not end in CR LF"
  grep -q 'kv7300zd.txt ==' "$tmp/out" || fail "the demo did not print the report"
}

# The demo runs as a user with a home of their own: their archive and the
# window's settings there must stay untouched (the demo keeps its own in the
# work folder, with the reading in it), and what the demo prints is meant for
# that user (no bare device line of the simulator).
home="$tmp/home"
mkdir -p "$home"
user_env=(-u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CONFIG_DIRS HOME="$home")
check_user_untouched() {
  [ ! -e "$home/.local/share/kelvo" ] || fail "the demo wrote to the user's archive: $(ls -R "$home/.local/share/kelvo")"
  [ ! -e "$home/.config/KELVO" ] || fail "the demo wrote to the user's settings: $(ls -R "$home/.config/KELVO")"
  [ -s "$work/archive.sqlite" ] || fail "the demo kept no archive of its own in $work"
  if grep -qx '/dev/pts/[0-9]*' "$tmp/out"; then fail "the demo printed a bare device line"; fi
}

# Waits up to $2 tenths of a second for the command $1 to succeed.
wait_for() {
  for _ in $(seq "$2"); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}

case "$mode" in
  headless)
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u CI "${user_env[@]}" "$root/scripts/demo.sh" --programs "$build" \
      --work "$work" </dev/null >"$tmp/out" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "the demo ended with status $status"
    check_report
    check_user_untouched
    [ -s "$work/screenshot.png" ] || fail "no screenshot"
    # The picture shows the saved-file notice, not a port closed by a
    # vanished panel: the window logs each notice it shows.
    grep -q "Zdarzenia zostaly zapisane" "$work/kelvo-reader.log" ||
      fail "the window did not show the saved-file notice: $(cat "$work/kelvo-reader.log")"
    if grep -q "Port zamkni" "$work/kelvo-reader.log"; then
      fail "the window showed the port closed: $(cat "$work/kelvo-reader.log")"
    fi
    ;;

  interactive)
    # The user's desktop.
    mkfifo "$tmp/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
    pids+=($!)
    display=""
    read -r -t 15 display <"$tmp/display" || true
    [ -n "$display" ] || fail "the virtual X server did not start: $(cat "$tmp/xvfb.log")"
    export DISPLAY=":$display"

    # The user's terminal: script(1) gives the demo a pseudo-terminal whose
    # input is what this test types into the FIFO.
    mkfifo "$tmp/keys"
    command="$(printf '%q ' "$root/scripts/demo.sh" --programs "$build" --work "$work")"
    env -u CI -u WAYLAND_DISPLAY "${user_env[@]}" QT_QPA_PLATFORM=xcb script -qefc "$command" /dev/null <"$tmp/keys" >"$tmp/out" 2>&1 &
    demo=$!
    pids+=("$demo")
    exec 4>"$tmp/keys"

    wait_for 'grep -q "press Enter here" "$tmp/out"' 200 || fail "the demo did not ask for Enter"
    win=""
    wait_for 'win=$(xdotool search --name "KELVO 7100/7200/7300/7400" 2>/dev/null | head -n1) && [ -n "$win" ]' 100 ||
      fail "the window did not appear"
    sleep 0.5
    # As the demo tells: KELVO 7300, then COM1 (window coordinates, menu bar included).
    click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep 0.3; }
    click 30 195
    click 30 271
    echo >&4  # Enter: the panel sends its memory
    wait_for '[ -s "$work/kv7300zd.txt" ]' 450 || fail "no report was saved within 45 s"
    sleep 1
    click 45 380  # WYJŚCIE ends the program, and with it the demo
    wait_for '! kill -0 "$demo" 2>/dev/null' 150 || fail "the demo did not end when the window was closed"
    status=0
    wait "$demo" || status=$?
    [ "$status" -eq 0 ] || fail "the demo ended with status $status"
    check_report
    check_user_untouched
    ;;

  no-x-server)
    # An X server that fails as Xvfb does when it cannot listen.
    mkdir "$tmp/bin"
    printf '#!/bin/sh\necho "(EE) Fatal server error: (EE) Cannot establish any listening sockets" >&2\nexit 1\n' \
      >"$tmp/bin/Xvfb"
    chmod +x "$tmp/bin/Xvfb"
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u CI PATH="$tmp/bin:$PATH" timeout 20 \
      "$root/scripts/demo.sh" --programs "$build" --work "$work" </dev/null >"$tmp/out" 2>&1 || status=$?
    [ "$status" -eq 1 ] || fail "the demo ended with status $status, not 1"
    grep -q "demo: the virtual X server did not start" "$tmp/out" || fail "the demo did not say the X server failed"
    grep -q "Cannot establish any listening sockets" "$tmp/out" || fail "the demo did not show the server's message"
    ;;

  *)
    fail "unknown mode '$mode'"
    ;;
esac
echo "demo_test: $mode demo works"
