# Helpers shared by the benchmark scripts, which source this file; it does
# nothing by itself.
#
#   unlimited               our server's options that lift its per-address, session,
#                           registration and flood limits
#   use_build [BUILD_DIR]   sets build, server_bin and loadgen; exits unless both are built
#   raise_descriptor_limit  enough descriptors for 5,000 clients and their server connections
#   start_work              makes the scratch folder $work; when the script ends, however it
#                           ends, stops every process in pids and removes $work
#   stop_all                stops every process in pids, the last started first
#   free_port               prints a TCP port on 127.0.0.1 that nothing listens on
#   wait_listening PORT [WHO]  waits up to 10 s for a listener on PORT; on failure says
#                           "WHO came up on port PORT" (WHO: "nothing" by default)

# The generator loads a server flat out from one address: these lift the
# limits that protect a real server from exactly that.
# shellcheck disable=SC2034 # used by the scripts that source this file
unlimited=(--max-per-address 0 --max-sessions 0 --registration-timeout 0 --flood-rate 0)

use_build() { # [BUILD_DIR]
    build="$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/../build}" && pwd)"
    server_bin="$build/server/Server"
    loadgen="$build/bench/loadgen/loadgen"
    [[ -x $server_bin && -x $loadgen ]] || { echo "build Server and loadgen in $build first" >&2; exit 1; }
}

raise_descriptor_limit() {
    ulimit -n 20000 2>/dev/null || ulimit -n "$(ulimit -Hn)"
}

start_work() {
    work="$(mktemp -d)"
    pids=()
    trap 'stop_all; rm -rf "$work"' EXIT
}

# The last started first, so that nothing outlives what it depends on.
stop_all() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; --i)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    pids=()
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_listening() { # port [who]
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "${2:-nothing} came up on port $1" >&2
    return 1
}
