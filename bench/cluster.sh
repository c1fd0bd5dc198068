#!/usr/bin/env bash
# Runs scenario (d) of compare.sh (5,000 clients, 1 sender, 100 lines/s, 500
# lines) against one server on its own, one node with Redis, and two nodes
# sharing one Redis with the clients spread over them; then the latency from
# a sender on node A to 99 receivers on node B at 1,000 lines/s. Everything
# on 127.0.0.1, on ports free at run time; the CPU time and peak memory are
# summed over the servers and redis-server. Prints every result line.
#
#   bash bench/cluster.sh [BUILD_DIR]        (default: build)
#
# Every process this script starts is stopped when it ends, however it ends.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=SCRIPTDIR/lib.sh
source "$here/lib.sh"
use_build "${1:-}"
command -v redis-server >/dev/null || { echo "install redis-server first" >&2; exit 1; }
raise_descriptor_limit
start_work

# The generator loads the servers flat out from one address.
unlimited=(--max-per-address 0 --max-sessions 0 --registration-timeout 0 --flood-rate 0)

start_redis() { # port
    redis-server --port "$1" --bind 127.0.0.1 --save "" --appendonly no --dir "$work" >"$work/redis.out" 2>&1 &
    pids+=($!)
    wait_listening "$1"
}

start_server() { # port [redis-url node]
    local port=$1
    shift
    local cluster=()
    [[ $# -eq 2 ]] && cluster=(--redis "$1" --node "$2")
    "$server_bin" --headless --address 127.0.0.1 --port "$port" "${unlimited[@]}" "${cluster[@]}" \
        --no-discovery >/dev/null 2>"$work/err-$port" &
    pids+=($!)
    wait_listening "$port"
}

run() { # setup label loadgen-arguments...
    local setup=$1 label=$2
    shift 2
    local line
    line=$("$loadgen" --protocol tramella --label "$label" --timeout 120 "$@" 2>&1) || true
    echo "setup=$setup scenario=$label $line"
}

d=(--clients 5000 --senders 1 --messages 500 --rate 100)

port=$(free_port)
start_server "$port"
run alone d --port "$port" --pid "${pids[0]}" "${d[@]}"
stop_all

redis_port=$(free_port)
redis_url="redis://127.0.0.1:$redis_port"
start_redis "$redis_port"
port=$(free_port)
start_server "$port" "$redis_url" nodoA
run one-node d --port "$port" --pids "${pids[1]},${pids[0]}" "${d[@]}"
stop_all

start_redis "$redis_port"
port_a=$(free_port)
start_server "$port_a" "$redis_url" nodoA
port_b=$(free_port)
start_server "$port_b" "$redis_url" nodoB
run two-nodes d --ports "$port_a,$port_b" --pids "${pids[1]},${pids[2]},${pids[0]}" "${d[@]}"
run a-to-b c --sender-port "$port_a" --ports "$port_b" --pids "${pids[1]},${pids[2]},${pids[0]}" \
    --clients 100 --senders 1 --messages 5000 --rate 1000
