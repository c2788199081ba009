# What the web benchmarks share (sourced by bench/web_load.sh and
# bench/web_wrk.sh): the generated archive imported, a logged-in office user
# made, kelvo-web started on a loopback port. Each function takes what it
# needs as arguments; `server` is left holding the server's process id.

# A free loopback port.
bench_free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# bench_import_archive BUILD ARCHIVE PANELS WORK: PANELS panels read 40
# times each, generated into WORK/dumps and imported into ARCHIVE.
bench_import_archive() {
  local build=$1 archive=$2 panels=$3 work=$4 start model
  start=$(date +%s)
  "$build/tools/panelring/kelvo-archive-gen" --panels "$panels" --readings 40 --out "$work/dumps" >/dev/null
  for model in 7100 7200 7300 7400; do
    find "$work/dumps" -path "*/$model-panel-*" -name '*.bin' | sort |
      xargs -r "$build/tools/kelvo-archive/kelvo-archive" --archive "$archive" import \
        --model "$model" --panel-from-folder >/dev/null
  done
  rm -rf "$work/dumps"
  echo "archive: $panels panels x 40 readings imported in $(( $(date +%s) - start )) s"
}

# bench_start_web BUILD ARCHIVE PORT WORK USER: USER added to the office
# (password in WORK/password), kelvo-web started on 127.0.0.1:PORT (its log
# in WORK/server.log) and waited for; `server` is its process id.
bench_start_web() {
  local build=$1 archive=$2 port=$3 work=$4 user=$5
  head -c 24 /dev/urandom | base64 > "$work/password"
  "$build/tools/kelvo-web/kelvo-web" --config /dev/null --archive "$archive" user add "$user" --office \
    < "$work/password" >/dev/null
  printf 'secure_cookie = false\n' > "$work/web.conf"
  "$build/tools/kelvo-web/kelvo-web" --config "$work/web.conf" --archive "$archive" \
    --listen "127.0.0.1:$port" 2> "$work/server.log" &
  server=$!
  for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$port/healthz" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
}
