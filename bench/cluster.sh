#!/usr/bin/env bash
# Runs scenario (d) of compare.sh (5,000 clients, 1 sender, 100 lines/s, 500
# lines) against one server on its own, one node with Redis, and two nodes
# sharing one Redis with the clients spread over them; then the latency from
# a sender on node A to 99 receivers on node B at 1,000 lines/s. The servers
# keep the public chat's scrollback (in Redis when they share a chat); the
# setups ending in "-off" run them without it, and a-to-b-asked has every
# client ask for it. Every setup starts a fresh Redis and fresh servers.
# Everything on 127.0.0.1, on ports free at run time; the CPU time and peak
# memory are summed over the servers and redis-server. Prints every result
# line.
#
#   bash bench/cluster.sh [BUILD_DIR]                   (default: build)
#   ONLY="a-to-b a-to-b-off" bash bench/cluster.sh ...  runs only the setups named
#   ROUNDS=5 bash bench/cluster.sh ...                  runs them all 5 times in turn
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

start_redis() { # sets redis_url
    local port
    port=$(free_port)
    redis_url="redis://127.0.0.1:$port"
    redis-server --port "$port" --bind 127.0.0.1 --save "" --appendonly no --dir "$work" >"$work/redis.out" 2>&1 &
    pids+=($!)
    wait_listening "$port"
}

start_server() { # port [server-options...]
    local port=$1
    shift
    "$server_bin" --headless --address 127.0.0.1 --port "$port" "${unlimited[@]}" --no-discovery "$@" \
        --no-discovery >/dev/null 2>"$work/err-$port" &
    pids+=($!)
    wait_listening "$port"
}

start_two_nodes() { # [server-options...]; sets port_a, port_b and every_pid (nodes first, Redis last)
    start_redis
    port_a=$(free_port)
    start_server "$port_a" --redis "$redis_url" --node nodoA "$@"
    port_b=$(free_port)
    start_server "$port_b" --redis "$redis_url" --node nodoB "$@"
    every_pid="${pids[1]},${pids[2]},${pids[0]}"
}

run() { # setup label loadgen-arguments...
    local setup=$1 label=$2
    shift 2
    local line
    line=$("$loadgen" --protocol tramella --label "$label" --timeout 120 "$@" 2>&1) || true
    echo "setup=$setup scenario=$label $line"
}

d=(--clients 5000 --senders 1 --messages 500 --rate 100)
a_to_b=(--clients 100 --senders 1 --messages 5000 --rate 1000)

# A setup's name ends in "-off" for servers without the public chat's
# scrollback, in "-asked" for clients that ask for it (ids on every public
# line); without either the servers keep it and the clients do not ask.
run_setup() { # setup
    local base=${1%-off} port server_options=() client_options=()
    base=${base%-asked}
    [[ $1 == *-off ]] && server_options=(--scrollback-lines 0)
    [[ $1 == *-asked ]] && client_options=(--scrollback)
    case $base in
    alone)
        port=$(free_port)
        start_server "$port" "${server_options[@]}"
        run "$1" d --port "$port" --pid "${pids[0]}" "${d[@]}" "${client_options[@]}"
        ;;
    one-node)
        start_redis
        port=$(free_port)
        start_server "$port" --redis "$redis_url" --node nodoA "${server_options[@]}"
        run "$1" d --port "$port" --pids "${pids[1]},${pids[0]}" "${d[@]}" "${client_options[@]}"
        ;;
    two-nodes)
        start_two_nodes "${server_options[@]}"
        run "$1" d --ports "$port_a,$port_b" --pids "$every_pid" "${d[@]}" "${client_options[@]}"
        ;;
    a-to-b)
        start_two_nodes "${server_options[@]}"
        run "$1" c --sender-port "$port_a" --ports "$port_b" --pids "$every_pid" "${a_to_b[@]}" "${client_options[@]}"
        ;;
    esac
    stop_all
}

for ((round = 1; round <= ${ROUNDS:-1}; ++round)); do
    for setup in alone one-node one-node-off two-nodes two-nodes-off a-to-b a-to-b-off a-to-b-asked; do
        [[ -n ${ONLY:-} && " $ONLY " != *" $setup "* ]] && continue
        run_setup "$setup"
    done
done
