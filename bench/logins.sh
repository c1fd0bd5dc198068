#!/usr/bin/env bash
# Logins against protected names while 1,000 users chat: does hashing
# passwords slow the chat down? A server with a fresh data folder has NAMES
# names protected by bench_logins, then each round starts it again (so that
# no password is known in memory) and runs the same chat four times: alone
# ("chat"); with RATE registrations a second of names nobody protected, the
# same work without any password ("open"); with RATE logins a second of
# protected names never logged in since the start, each one an Argon2id
# ("cold"); and with RATE logins a second of the first 100 of them, which
# logged in first during "cold", their passwords now known ("warm").
# The chat: 1,000 clients, 10 of them saying 100 lines a second in all,
# 3,000 lines (30 s). Prints loadgen's line and bench_logins' line of each.
#
#   bash bench/logins.sh [BUILD_DIR]                            (default: build)
#   ROUNDS=3 RATE=200 NAMES=6000 bash bench/logins.sh ...       (the defaults)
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
rate=${RATE:-200}
names=${NAMES:-6000}
logins="$build/bench/logins/bench_logins"
port=$(free_port)

start_server() {
    "$server_bin" --headless --address 127.0.0.1 --port "$port" "${unlimited[@]}" --no-discovery \
        --data-dir "$work" >/dev/null 2>"$work/err" &
    pids+=($!)
    wait_listening "$port"
}

# chat LABEL [bench_logins arguments]: the chat, with logins beside it when given.
chat() {
    local label=$1
    shift
    local login_pid=
    if (($# > 0)); then
        "$logins" --port "$port" --rate "$rate" --seconds 30 "$@" >"$work/logins" &
        login_pid=$!
    fi
    "$loadgen" --protocol tramella --label "$label" --port "$port" --pid "${pids[0]}" --name-prefix "$label" \
        --clients 1000 --senders 10 --messages 3000 --rate 100 --quickack
    if [[ -n $login_pid ]]; then
        wait "$login_pid"
        echo "  $label: $(cat "$work/logins")"
    fi
}

start_server
time "$logins" --port "$port" --protect --names "$names"
for ((round = 1; round <= rounds; ++round)); do
    stop_all
    start_server
    echo "round $round"
    chat chat
    chat open --names 400 --prefix free
    chat cold --names "$names"
    chat warm --names 100
done
