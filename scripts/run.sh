#!/usr/bin/env bash
# Installs what is needed, builds, and starts the Server window and two
# clients, "anna" and "bruno", each in a program folder of its own under
# build/run/ with its icone/, modelli/ and a ClientInfo pointing at
# 127.0.0.1:6255. Start the server in its window, then press "Connetti" in
# each client. The server serves the web client on port 6280 (set in
# build/run/server/Tramella/Server.ini): open the URL it prints in a browser.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh
bash scripts/build.sh
build_dir=$root/${BUILD_DIR:-build}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display is set (DISPLAY or WAYLAND_DISPLAY is empty)." >&2
  echo "run: start this from a terminal of a desktop session; the build is ready in $build_dir." >&2
  exit 1
fi

# A program folder per user. Files the user changed there (settings, the
# drawings library) are kept from one run to the next.
prepare_program_dir() {
  local user=$1 dir=$build_dir/run/$1
  mkdir -p "$dir"
  for data in icone modelli; do
    if [ -d "client/$data" ]; then
      mkdir -p "$dir/$data"
      cp -r --no-clobber "client/$data/." "$dir/$data/"
    fi
  done
  if [ ! -e "$dir/ClientInfo" ]; then
    printf 'Username=%s\r\nHost=127.0.0.1\r\nPort=6255\r\n' "$user" >"$dir/ClientInfo"
  fi
}

pids=()
stop_all() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
}
trap stop_all INT TERM

# The window reads Server.ini beside the program, or this one when started
# with its configuration folder here.
web_port=6280
mkdir -p "$build_dir/run/server/Tramella"
if [ ! -e "$build_dir/run/server/Tramella/Server.ini" ]; then
  printf 'address = 127.0.0.1\nport = 6255\nweb-port = %s\n' "$web_port" >"$build_dir/run/server/Tramella/Server.ini"
fi
XDG_CONFIG_HOME=$build_dir/run/server "$build_dir/server/Server" &
pids+=($!)
for user in anna bruno; do
  prepare_program_dir "$user"
  (cd "$build_dir/run/$user" && exec "$build_dir/client/Tramella") &
  pids+=($!)
done

echo "run: Server and clients anna and bruno started; start listening in the Server window, then press \"Connetti\" in each client."
echo "run: web client: http://127.0.0.1:$web_port/ (once the server listens)"
wait
