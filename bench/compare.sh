#!/usr/bin/env bash
# Runs the fan-out scenarios against our headless server and two IRC servers
# (installed from Debian when missing), all on 127.0.0.1 on ports free at run
# time, one fresh server per run, and prints every result line and one table.
# The scenarios whose label ends in "-tls" run against our server only, over
# TLS: the generator speaks plain TCP to a local stunnel, which opens one TLS
# connection to the server for each of its connections. Those ending in
# "-tcp" and "-ws" run against our server only, started with its web port
# as well: "-tcp" clients connect to its line port, "-ws" clients open a
# WebSocket on its web port.
#
#   bash bench/compare.sh [BUILD_DIR]        (default: build; root for apt-get)
#   ONLY="c c+qa" bash bench/compare.sh ...  runs only the scenarios named
#
# Every server this script starts is stopped when it ends, however it ends.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=SCRIPTDIR/lib.sh
source "$here/lib.sh"
use_build "${1:-}"

if ! command -v inspircd >/dev/null || ! command -v ngircd >/dev/null || ! command -v stunnel4 >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y inspircd ngircd stunnel4 >/dev/null
fi
raise_descriptor_limit
start_work

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
    -keyout "$work/server.key" -out "$work/server.pem" 2>/dev/null
# The generator loads the server flat out from one address: lift the limits
# that protect a real server from exactly that.
unlimited=(--max-per-address 0 --max-sessions 0 --registration-timeout 0 --flood-rate 0)

start_server() { # name port; sets server_pid, and web_port for tramella-web
    local name=$1 port=$2 dir="$work/$1"
    mkdir -p "$dir"
    case $name in
    tramella)
        "$server_bin" --headless --address 127.0.0.1 --port "$port" "${unlimited[@]}" >/dev/null 2>"$dir/err" &
        ;;
    tramella-web)
        web_port=$(free_port)
        "$server_bin" --headless --address 127.0.0.1 --port "$port" --web-port "$web_port" "${unlimited[@]}" \
            >/dev/null 2>"$dir/err" &
        ;;
    tramella-tls)
        "$server_bin" --headless --address 127.0.0.1 --port "$port" "${unlimited[@]}" \
            --tls-cert "$work/server.pem" --tls-key "$work/server.key" >/dev/null 2>"$dir/err" &
        ;;
    inspircd)
        touch "$dir/motd.txt"
        sed -e "s#@PORT@#$port#g" -e "s#@DIR@#$dir#g" "$here/irc/inspircd.conf.in" >"$dir/inspircd.conf"
        inspircd --config="$dir/inspircd.conf" --nofork --runasroot >"$dir/out" 2>&1 &
        ;;
    ngircd)
        sed -e "s#@PORT@#$port#g" -e "s#@DIR@#$dir#g" "$here/irc/ngircd.conf.in" >"$dir/ngircd.conf"
        ngircd --config "$dir/ngircd.conf" --nodaemon >"$dir/out" 2>&1 &
        ;;
    esac
    server_pid=$!
    pids+=("$server_pid")
    wait_listening "$port" "no server"
    [[ $name != tramella-web ]] || wait_listening "$web_port" "no web port"
}

start_tunnel() { # local-port server-port
    printf '%s\n' "foreground = yes" "pid =" "[tramella]" "client = yes" "accept = 127.0.0.1:$1" \
        "connect = 127.0.0.1:$2" "sslVersionMin = TLSv1.2" >"$work/stunnel.conf"
    stunnel4 "$work/stunnel.conf" >"$work/stunnel.out" 2>&1 &
    pids+=($!)
    wait_listening "$1" "no server"
}

# label clients senders messages mode-arguments...
scenarios=(
    "a 100 10 20000 --window 50"
    "a+qa 100 10 20000 --window 50 --quickack"
    "b 500 5 10000 --window 50"
    "c 100 10 5000 --rate 1000"
    "c+qa 100 10 5000 --rate 1000 --quickack"
    "a-tls 100 10 20000 --window 50"
    "c-tls 100 10 5000 --rate 1000"
    "d 5000 1 500 --rate 100"
    "d2k-tcp 2000 1 500 --rate 100"
    "d2k-ws 2000 1 500 --rate 100"
)

results="$work/results"
: >"$results"
for scenario in "${scenarios[@]}"; do
    read -r label clients senders messages mode <<<"$scenario"
    [[ -n ${ONLY:-} && " $ONLY " != *" $label "* ]] && continue
    case $label in
    *-tls) servers=(tramella-tls) ;;
    *-tcp | *-ws) servers=(tramella-web) ;;
    *) servers=(tramella inspircd ngircd) ;;
    esac
    for name in "${servers[@]}"; do
        port=$(free_port)
        start_server "$name" "$port"
        protocol=irc
        extra=()
        [[ $name == tramella* ]] && protocol=tramella
        if [[ $label == *-ws ]]; then
            protocol=tramella-ws
            port=$web_port
        fi
        [[ $name == ngircd ]] && extra=(--irc-oper bench:bench)
        if [[ $name == tramella-tls ]]; then
            tunnel_port=$(free_port)
            start_tunnel "$tunnel_port" "$port"
            port=$tunnel_port
        fi
        # shellcheck disable=SC2086 # the mode holds several arguments
        line=$("$loadgen" --protocol "$protocol" --port "$port" --pid "$server_pid" --clients "$clients" \
            --senders "$senders" --messages "$messages" $mode "${extra[@]}" --label "$label" \
            --timeout 120 2>&1) || true
        stop_all
        echo "server=$name scenario=$label $line" | tee -a "$results"
    done
done

echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
awk '
function value(key,   i, pair) {
    for (i = 1; i <= NF; ++i) { split($i, pair, "="); if (pair[1] == key) return pair[2] }
    return "-"
}
BEGIN { printf "%-8s %-12s %10s %9s %9s %9s %9s %8s %9s %s\n", "scen", "server", "deliv/s", "p50_ms", "p99_ms",
        "max_ms", "cpu_us/d", "lost", "peak_kb", "note" }
{
    lost = value("missing") + value("duplicated") + value("reordered") + value("disconnected")
    note = value("received") == "-" ? $0 : ""
    printf "%-8s %-12s %10s %9s %9s %9s %9s %8s %9s %s\n", value("scenario"), value("server"),
        value("deliveries_per_s"), value("p50_ms"), value("p99_ms"), value("max_ms"),
        value("cpu_us_per_delivery"), (note == "" ? lost : "-"), value("server_peak_kb"), note
}' "$results"
