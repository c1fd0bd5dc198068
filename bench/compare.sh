#!/usr/bin/env bash
# Runs the fan-out scenarios against our headless server and two IRC servers
# (installed from Debian when missing), all on 127.0.0.1 on ports free at run
# time, one fresh server per run, and prints every result line and one table.
# The scenarios whose label ends in "-tls" run against our server only, over
# TLS: the generator speaks plain TCP to a local stunnel, which opens one TLS
# connection to the server for each of its connections. Those ending in
# "-tcp" and "-ws" run against our server only, started with its web port
# as well: "-tcp" clients connect to its line port, "-ws" clients open a
# WebSocket on its web port. Those ending in "-off", "-on" and "-asked" run
# against our server only: without the public chat's scrollback, with it
# kept in a fresh data folder, and with it kept and every client asking for
# it (ids on every public line).
#
#   bash bench/compare.sh [BUILD_DIR]        (default: build; root for apt-get)
#   ONLY="c c+qa" bash bench/compare.sh ...  runs only the scenarios named
#   ROUNDS=5 bash bench/compare.sh ...       runs them all 5 times in turn, and
#                                            adds the medians per scenario and server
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
start_server() { # name port; sets server_pid, and web_port for tramella-web
    local name=$1 port=$2 dir="$work/$1"
    mkdir -p "$dir"
    case $name in
    tramella)
        "$server_bin" --headless --address 127.0.0.1 --port "$port" "${unlimited[@]}" --no-discovery >/dev/null 2>"$dir/err" &
        ;;
    tramella-web)
        web_port=$(free_port)
        "$server_bin" --headless --address 127.0.0.1 --port "$port" --web-port "$web_port" "${unlimited[@]}" --no-discovery \
            >/dev/null 2>"$dir/err" &
        ;;
    tramella-off)
        "$server_bin" --headless --address 127.0.0.1 --port "$port" "${unlimited[@]}" --no-discovery --scrollback-lines 0 \
            >/dev/null 2>"$dir/err" &
        ;;
    tramella-on)
        "$server_bin" --headless --address 127.0.0.1 --port "$port" "${unlimited[@]}" --no-discovery \
            --data-dir "$(mktemp -d "$dir/data.XXXXXX")" >/dev/null 2>"$dir/err" &
        ;;
    tramella-tls)
        "$server_bin" --headless --address 127.0.0.1 --port "$port" "${unlimited[@]}" --no-discovery \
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
    # (a) with five times the lines, so that the 10 ms step of the CPU time
    # read is about 1 % of the whole.
    "a-off 100 10 100000 --window 50"
    "a-on 100 10 100000 --window 50"
    "a-asked 100 10 100000 --window 50"
    "c-off 100 10 5000 --rate 1000"
    "c-on 100 10 5000 --rate 1000"
    "c-asked 100 10 5000 --rate 1000"
)

results="$work/results"
: >"$results"
run_scenario() { # "label clients senders messages mode-arguments..."
    local label clients senders messages mode name port protocol extra line
    read -r label clients senders messages mode <<<"$1"
    [[ -n ${ONLY:-} && " $ONLY " != *" $label "* ]] && return
    case $label in
    *-tls) servers=(tramella-tls) ;;
    *-tcp | *-ws) servers=(tramella-web) ;;
    *-off) servers=(tramella-off) ;;
    *-on | *-asked) servers=(tramella-on) ;;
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
        [[ $label == *-asked ]] && extra=(--scrollback)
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
        echo "server=$name scenario=$label round=$round $line" | tee -a "$results"
    done
}

for ((round = 1; round <= ${ROUNDS:-1}; ++round)); do
    for scenario in "${scenarios[@]}"; do
        run_scenario "$scenario"
    done
done

echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
awk -v rounds="${ROUNDS:-1}" '
function value(key,   i, pair) {
    for (i = 1; i <= NF; ++i) { split($i, pair, "="); if (pair[1] == key) return pair[2] }
    return "-"
}
# The median of the n numbers in list[1..n], which it sorts.
function median(list, n,   i, j, held) {
    for (i = 2; i <= n; ++i) {
        held = list[i]
        for (j = i - 1; j >= 1 && list[j] > held; --j) list[j + 1] = list[j]
        list[j + 1] = held
    }
    return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
}
BEGIN { printf "%-8s %-12s %10s %9s %9s %9s %9s %8s %9s %s\n", "scen", "server", "deliv/s", "p50_ms", "p99_ms",
        "max_ms", "cpu_us/d", "lost", "peak_kb", "note" }
{
    lost = value("missing") + value("duplicated") + value("reordered") + value("disconnected") \
        + value("bad_ids") + value("wrong_replays")
    note = value("received") == "-" ? $0 : ""
    printf "%-8s %-12s %10s %9s %9s %9s %9s %8s %9s %s\n", value("scenario"), value("server"),
        value("deliveries_per_s"), value("p50_ms"), value("p99_ms"), value("max_ms"),
        value("cpu_us_per_delivery"), (note == "" ? lost : "-"), value("server_peak_kb"), note
}
value("received") != "-" {
    scenario = value("scenario")
    key = scenario " " value("server")
    if (!(key in runs)) order[++keys] = key
    n = ++runs[key]
    cpu[key, n] = value("cpu_us_per_delivery")
    p99[key, n] = value("p99_ms")
    round[key, n] = value("round")
    cpuInRound[scenario, value("round")] = cpu[key, n]
}
# After several rounds, the medians; vs_off is the median over the rounds of
# the CPU per delivery against the "-off" scenario of the same round.
END {
    if (rounds < 2) exit
    printf "\n%-8s %-12s %5s %15s %17s %11s %7s\n", "scen", "server", "runs", "median_cpu_us/d", "cpu_us/d_min-max",
        "median_p99", "vs_off"
    for (k = 1; k <= keys; ++k) {
        key = order[k]
        n = runs[key]
        split(key, names, " ")
        base = names[1]
        paired = 0
        if (sub(/-(on|asked)$/, "-off", base)) {
            for (i = 1; i <= n; ++i) {
                if ((base, round[key, i]) in cpuInRound && cpuInRound[base, round[key, i]] > 0)
                    r[++paired] = cpu[key, i] / cpuInRound[base, round[key, i]]
            }
        }
        for (i = 1; i <= n; ++i) { c[i] = cpu[key, i]; p[i] = p99[key, i] }
        m = median(c, n)
        printf "%-8s %-12s %5d %15.3f %17s %11.3f %7s\n", names[1], names[2], n, m, c[1] "-" c[n], median(p, n),
            paired ? sprintf("%.3f", median(r, paired)) : "-"
    }
}' "$results"
