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
. "$here/lib/web_bench.sh"
port=$(bench_free_port)
server=
cleanup() {
  [ -z "$server" ] || { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; }
  dropdb --force "$database" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
createdb "$database"
archive=postgresql:///$database
bench_import_archive "$build" "$archive" "$panels" "$work"
bench_start_web "$build" "$archive" "$port" "$work" load
KELVO_WEB_PASSWORD=$(cat "$work/password") /usr/bin/python3 "$here/web_load.py" \
  --base "http://127.0.0.1:$port" --user load --clients "${CLIENTS:-50}" \
  --seconds "${SECONDS_RUN:-60}" --pid "$server"
