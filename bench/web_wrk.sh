#!/usr/bin/env bash
# kelvo-web's pages in a closed loop with wrk: CONNECTIONS connections
# (default 50) of one logged-in user, each asking again as soon as it has its
# answer, for SECONDS (default 30) per page kind: a panel's page (/obiekt/ID,
# a random panel each time) and a page of the panel list (/obiekty?strona=N).
# The archive is PANELS panels read 40 times each (default 2000), generated
# and imported into a fresh database; prints wrk's latency percentiles.
# Run under pg_virtualenv:
#
#   pg_virtualenv -t bench/web_wrk.sh BUILD_DIR [PANELS]
#
# KELVO_WRK_PANELS=N asks for the first N panels only (an office's working
# set, e.g. 50: the panels of the list's first page); default every panel.
# KELVO_WRK_ONLY=panel (or list) measures one kind only. KELVO_WRK_KEEP=DB
# imports into database DB once and reuses it on the next runs (the same
# server cluster only: pg_virtualenv -t keeps none between runs).
set -euo pipefail
build=$(realpath "${1:?usage: web_wrk.sh BUILD_DIR [PANELS]}")
panels=${2:-2000}
connections=${CONNECTIONS:-50}
seconds=${SECONDS_RUN:-30}
command -v wrk >/dev/null || { echo "web_wrk.sh: wrk is missing (apt-get install wrk)" >&2; exit 2; }
work=$(mktemp -d)
database=${KELVO_WRK_KEEP:-kelvo_web_wrk_$$}
. "$(dirname "$(realpath "$0")")/lib/web_bench.sh"
port=$(bench_free_port)
server=
cleanup() {
  [ -z "$server" ] || { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; }
  [ -n "${KELVO_WRK_KEEP:-}" ] || dropdb --force "$database" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
archive=postgresql:///$database
if ! psql -d "$database" -Atc 'SELECT 1 FROM panels LIMIT 1' >/dev/null 2>&1; then
  createdb "$database" 2>/dev/null || true
  bench_import_archive "$build" "$archive" "$panels" "$work"
fi
echo "archive: $(psql -d "$database" -Atc 'SELECT count(*) FROM panels') panels," \
  "$(psql -d "$database" -Atc 'SELECT count(*) FROM readings') readings"
user=wrk$$
bench_start_web "$build" "$archive" "$port" "$work" "$user"
base=http://127.0.0.1:$port
# Logged in as a browser is: the login form's token, then the form.
jar=$work/cookies
token=$(curl -sf -c "$jar" "$base/login" | sed -n 's/.*name="csrf" value="\([0-9a-f]*\)".*/\1/p')
curl -sf -b "$jar" -c "$jar" -o /dev/null -H "Origin: $base" \
  --data-urlencode "csrf=$token" --data-urlencode "name=$user" \
  --data-urlencode "password=$(cat "$work/password")" "$base/login"
session=$(awk '$6 == "kelvo_session" { print $7 }' "$jar")
[ -n "$session" ] || { echo "web_wrk.sh: the login failed" >&2; exit 1; }

ids=$(psql -d "$database" -Atc "SELECT string_agg(id::text, ',' ORDER BY id) FROM
  (SELECT id FROM panels ORDER BY name LIMIT ${KELVO_WRK_PANELS:-NULL}) AS p")
pages=$(( (panels + 49) / 50 ))
cat > "$work/pages.lua" <<EOF
local ids = {$ids}
local kind = os.getenv("KIND")
math.randomseed(os.time())
request = function()
  local path
  if kind == "panel" then
    path = "/obiekt/" .. ids[math.random(#ids)]
  else
    path = "/obiekty?strona=" .. math.random($pages)
  end
  return wrk.format("GET", path, { ["Cookie"] = "kelvo_session=$session" })
end
done = function(summary, latency, requests)
  io.write(string.format("%s: %d requests, errors %d (status %d), p50 %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms\n",
    kind, summary.requests, summary.errors.connect + summary.errors.read + summary.errors.write +
    summary.errors.timeout, summary.errors.status, latency:percentile(50) / 1000,
    latency:percentile(90) / 1000, latency:percentile(99) / 1000, latency.max / 1000))
end
EOF
# One panel page first: its answer must be a page, not a refusal.
first=$(echo "$ids" | cut -d, -f1)
# It makes the list's rows from the archive (every page asks them whether
# the panel is there; the loops' requests find them kept until the archive
# changes): its time is mostly theirs.
read -r status took < <(curl -s -o /dev/null -w '%{http_code} %{time_total}\n' \
  -b "kelvo_session=$session" "$base/obiekt/$first")
[ "$status" = 200 ] || { echo "web_wrk.sh: /obiekt/$first answered $status" >&2; exit 1; }
echo "first page, the list's rows made: $took s"
echo "panel pages of $(echo "$ids" | tr , '\n' | wc -l) panels, $connections connections, ${seconds} s each"
for kind in panel list; do
  [ -z "${KELVO_WRK_ONLY:-}" ] || [ "$KELVO_WRK_ONLY" = "$kind" ] || continue
  KIND=$kind wrk -t 4 -c "$connections" -d "${seconds}s" --timeout 10s -s "$work/pages.lua" "$base" |
    grep -E '^(panel|list):|Requests/sec|Non-2xx'
done
echo "server: $(awk '/VmHWM/ { print $2 " kB peak" }' "/proc/$server/status")"
