#!/usr/bin/env bash
# Scenario (d) of compare.sh (5,000 clients, 1 sender, 100 lines/s, 500
# lines) with every client also asking for the user list once a second, as
# the chat program's clients do: 5,000 list requests a second, each answered
# with the 5,000 names. One server on 127.0.0.1 on a free port; prints the
# result line (refresh_replies counts the lists received).
#
#   bash bench/refresh.sh [BUILD_DIR]                 (default: build)
#   SERVER=path/to/Server bash bench/refresh.sh ...   another build's server, e.g. one from before a change
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"
use_build "${1:-}"
server_bin="${SERVER:-$server_bin}"
raise_descriptor_limit
start_work

port=$(free_port)
"$server_bin" --headless --address 127.0.0.1 --port "$port" "${unlimited[@]}" --no-discovery >/dev/null 2>"$work/err" &
pids+=($!)
wait_listening "$port"
"$loadgen" --protocol tramella --label d+refresh --port "$port" --pid "${pids[0]}" --timeout 120 \
    --clients 5000 --senders 1 --messages 500 --rate 100 --refresh
