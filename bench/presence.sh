#!/usr/bin/env bash
# What a change of state costs: for 1,000 and then 5,000 clients asking for
# presence, a fresh server, and a tenth of the clients changing state each
# minute for SECONDS s (bench_presence). Prints bench_presence's line for
# each: the server's CPU per change and the bytes the clients received per
# change and per delivery.
#
#   bash bench/presence.sh [BUILD_DIR]                 (default: build)
#   ROUNDS=3 SECONDS_EACH=60 bash bench/presence.sh ... (the defaults)
#
# Everything on 127.0.0.1, on a port free at run time; every process it
# started is stopped when the script ends, however it ends.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=SCRIPTDIR/lib.sh
source "$here/lib.sh"
use_build "${1:-}"
raise_descriptor_limit
start_work

rounds=${ROUNDS:-3}
seconds=${SECONDS_EACH:-60}
bench="$build/bench/presence/bench_presence"

for ((round = 1; round <= rounds; ++round)); do
    for clients in 1000 5000; do
        port=$(free_port)
        "$server_bin" --headless --address 127.0.0.1 --port "$port" "${unlimited[@]}" --no-discovery \
            >/dev/null 2>"$work/err" &
        pids+=($!)
        wait_listening "$port"
        echo "round=$round $("$bench" --port "$port" --pid "${pids[0]}" --clients "$clients" \
            --changes $((clients / 10)) --seconds "$seconds")"
        stop_all
    done
done
