#!/usr/bin/env bash
# Many clients joining one server at once, each taking the latest public
# lines from its scrollback: a server keeping them in a fresh data folder is
# first given that many lines by two clients of their own, then CLIENTS
# clients register asking for the scrollback and, once granted, for the
# latest LINES lines; when every one has its answer's end, one of them says
# a line and the run ends once everybody has it. Prints the filling run's
# line and the joining run's: register_s until the last answer's end, run_s
# until the live line reached the last client (max_ms after it was sent),
# register_cpu_s the server's CPU time for the joins and replays,
# replayed the lines replayed in all.
#
#   bash bench/joinreplay.sh [BUILD_DIR]                      (default: build)
#   CLIENTS=1000 LINES=500 bash bench/joinreplay.sh ...       (the defaults)
#
# Everything on 127.0.0.1, on a port free at run time; the server is stopped
# when the script ends, however it ends.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=SCRIPTDIR/lib.sh
source "$here/lib.sh"
use_build "${1:-}"
raise_descriptor_limit
start_work

clients=${CLIENTS:-1000}
lines=${LINES:-500}
port=$(free_port)
"$server_bin" --headless --address 127.0.0.1 --port "$port" "${unlimited[@]}" --no-discovery \
    --scrollback-lines "$lines" --data-dir "$work" >/dev/null 2>"$work/err" &
pids+=($!)
wait_listening "$port"

# Names of their own, so that the joining clients need not wait for these to be released.
"$loadgen" --protocol tramella --label fill --port "$port" --pid "${pids[0]}" --name-prefix riempi \
    --clients 2 --senders 1 --messages "$lines" --window 50
"$loadgen" --protocol tramella --label join --port "$port" --pid "${pids[0]}" --timeout 120 \
    --clients "$clients" --senders 1 --messages 1 --rate 1 --scrollback --replay "$lines"
