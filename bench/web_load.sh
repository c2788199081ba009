#!/usr/bin/env bash
# kelvo-web under load on a generated archive of PANELS panels read 40 times
# each (default 2000): the archive imported into a fresh database, a user
# added, the server started on a loopback port, then bench/web_load.py with
# CLIENTS logged-in clients (default 50) for SECONDS (default 60). Run under
# pg_virtualenv:
#
#   pg_virtualenv -t bench/web_load.sh build/dev [PANELS]
set -euo pipefail
build=$(realpath "${1:?usage: web_load.sh BUILD_DIR [PANELS]}")
panels=${2:-2000}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
database=kelvo_web_load_$$
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
server=
cleanup() {
  [ -z "$server" ] || { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; }
  dropdb --force "$database" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
createdb "$database"
archive=postgresql:///$database
start=$(date +%s)
"$build/tools/panelring/kelvo-archive-gen" --panels "$panels" --readings 40 --out "$work/dumps" >/dev/null
for model in 7100 7200 7300 7400; do
  find "$work/dumps" -path "*/$model-panel-*" -name '*.bin' | sort |
    xargs -r "$build/tools/kelvo-archive/kelvo-archive" --archive "$archive" import \
      --model "$model" --panel-from-folder >/dev/null
done
echo "archive: $panels panels x 40 readings imported in $(( $(date +%s) - start )) s"
head -c 24 /dev/urandom | base64 > "$work/password"
"$build/tools/kelvo-web/kelvo-web" --config /dev/null --archive "$archive" user add load --office \
  < "$work/password"
printf 'secure_cookie = false\n' > "$work/web.conf"
"$build/tools/kelvo-web/kelvo-web" --config "$work/web.conf" --archive "$archive" \
  --listen "127.0.0.1:$port" 2> "$work/server.log" &
server=$!
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$port/healthz" >/dev/null 2>&1 && break
  sleep 0.1
done
KELVO_WEB_PASSWORD=$(cat "$work/password") /usr/bin/python3 "$here/web_load.py" \
  --base "http://127.0.0.1:$port" --user load --clients "${CLIENTS:-50}" \
  --seconds "${SECONDS_RUN:-60}" --pid "$server"
