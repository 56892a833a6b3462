#!/usr/bin/env bash
# The facility, run on one machine: a Tango database host (MariaDB and DataBaseds), server
# hosts of OrvexSupply devices, a host of simulated supplies and a client host with an
# archiver-like subscriber, each a network namespace of its own with a host name of its own,
# joined by a bridge in a namespace of its own. The addresses (10.213.0.0/16 for the hosts,
# 10.214.0.0/16 for the supplies) exist only inside these namespaces: nothing has a route out,
# and nothing in the machine's own namespace changes.
#
# It runs for a bounded time, then the faults (a server killed and started again, the database
# stopped and started again, a server host cut off for 30 s), and reports what the subscriber
# saw, each server's CPU and memory and the database's load, to stdout and to a results file.
# Everything it starts it stops, and it removes its namespaces, also when interrupted.
#
# Usage: scripts/facility.sh [--smoke] [--servers N] [--devices N] [--seconds S] [--no-faults]
#                            [--keep] [--out FILE]
#   --smoke       one server of 20 devices for 60 s, with the faults (what a developer runs)
#   --servers N   server processes, one per host (default 4)
#   --devices N   devices per server (default 500)
#   --seconds S   the steady run before the faults (default 600)
#   --no-faults   the steady run only
#   --keep        keep the work folder (logs, database files, the subscriber's summary)
#   --out FILE    the results file (default bench/results/facility.md, facility-smoke.md with --smoke)
# Needs root (namespaces) and what `scripts/deps.sh --facility` installs.
# KESTRANE_BUILD_DIR: a build with OrvexSupply and kestrane-sim (default: build-facility, built here).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

servers=4
per_server=500
seconds=600
faults=1
keep=0
smoke=0
out=""
while [ $# -gt 0 ]; do
    case "$1" in
    --smoke) smoke=1; servers=1; per_server=20; seconds=60 ;;
    --servers) servers="$2"; shift ;;
    --devices) per_server="$2"; shift ;;
    --seconds) seconds="$2"; shift ;;
    --no-faults) faults=0 ;;
    --keep) keep=1 ;;
    --out) out="$2"; shift ;;
    -h | --help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "facility.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
[ -n "$out" ] || out="$root/bench/results/facility$([ "$smoke" -eq 1 ] && echo -smoke).md"
[ "$(id -u)" -eq 0 ] || { echo "facility.sh: needs root for its network namespaces" >&2; exit 2; }
[ "$servers" -ge 1 ] && [ "$servers" -le 9 ] || { echo "facility.sh: --servers is 1 to 9" >&2; exit 2; }

"$root/scripts/deps.sh" --facility
build="${KESTRANE_BUILD_DIR:-$root/build-facility}"
if [ -z "${KESTRANE_BUILD_DIR:-}" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)" --target OrvexSupply kestrane-sim >/dev/null
fi
server_bin="$build/tango/OrvexSupply"
sim_bin="$build/sim/kestrane-sim"
python=/usr/bin/python3 # Debian's, with python3-tango
here="$root/scripts/facility"

work="$(mktemp -d /tmp/kestrane-facility.XXXXXX)"
prefix="kf$$"
namespaces=()
log() { printf '%s  %s\n' "$(date +%H:%M:%S)" "$*"; }

cleanup() {
    set +e
    for ns in "${namespaces[@]}"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null; done
    done
    sleep 2
    for ns in "${namespaces[@]}"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
        ip netns delete "$ns" 2>/dev/null
    done
    if [ "$keep" -eq 1 ]; then echo "facility.sh: work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- The network -------------------------------------------------------------------------
switch="$prefix-sw"
ip netns add "$switch"
namespaces+=("$switch")
ip -n "$switch" link set lo up
ip -n "$switch" link add br0 type bridge
ip -n "$switch" link set br0 up

# add_host NAME ADDRESS: a namespace with its loopback and one link to the bridge.
add_host() {
    local ns="$prefix-$1"
    ip netns add "$ns"
    namespaces+=("$ns")
    ip -n "$ns" link set lo up
    ip -n "$switch" link add "v-$1" type veth peer name eth0 netns "$ns"
    ip -n "$switch" link set "v-$1" master br0 up
    ip -n "$ns" addr add "$2/16" dev eth0
    ip -n "$ns" link set eth0 up
}
# on HOST COMMAND...: runs a command on a host, under the host's own name (a UTS namespace).
on() {
    local host="$1"
    shift
    ip netns exec "$prefix-$host" unshare --uts sh -c 'hostname "$0"; exec "$@"' "kf-$host" "$@"
}

db_addr=10.213.0.2
sim_addr=10.213.0.21
client_addr=10.213.0.30
add_host db "$db_addr"
add_host sim "$sim_addr"
add_host client "$client_addr"
for k in $(seq 1 "$servers"); do add_host "srv$k" "10.213.0.1$k"; done
# The supplies' addresses are all local on the supplies' host, and reached through it.
ip -n "$prefix-sim" route add local 10.214.0.0/16 dev lo
for host in client $(seq -f 'srv%g' 1 "$servers"); do ip -n "$prefix-$host" route add 10.214.0.0/16 via "$sim_addr"; done
log "network: $((servers + 3)) hosts on a bridge of their own"

# Supply N's address: 10.214.0.1 and upwards, one after the other (as the simulator's --supplies takes them).
supply_address() { echo "10.214.$((($1 + 1) / 256)).$((($1 + 1) % 256))"; }
total=$((servers * per_server))

# --- The database host -------------------------------------------------------------------
mariadb-install-db --no-defaults --datadir="$work/db" --user=root --auth-root-authentication-method=normal \
    --skip-test-db >"$work/db-install.log" 2>&1
start_mariadb() {
    on db mariadbd --no-defaults --datadir="$work/db" --socket="$work/db.sock" --port=3306 \
        --bind-address="$db_addr" --user=root --pid-file="$work/db.pid" --skip-log-bin \
        --max-connections=1000 >>"$work/mariadb.log" 2>&1 &
    for _ in $(seq 1 100); do
        mariadb --no-defaults -S "$work/db.sock" -uroot -e 'select 1' >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    echo "facility.sh: MariaDB did not start (see $work/mariadb.log)" >&2
    return 1
}
sql() { mariadb --no-defaults -S "$work/db.sock" -uroot "$@"; }
start_mariadb
db_password="$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')"
sql -e "CREATE DATABASE tango; CREATE USER 'tango'@'%' IDENTIFIED BY '$db_password';
        GRANT ALL ON tango.* TO 'tango'@'%';"
# The schema as Debian's tango-db package loads it.
sql tango </usr/share/dbconfig-common/data/tango-db/install/mysql >"$work/schema.log" 2>&1
export TANGO_HOST="$db_addr:10000"
start_databaseds() {
    on db env MYSQL_HOST="$db_addr:3306" MYSQL_USER=tango MYSQL_PASSWORD="$db_password" MYSQL_DATABASE=tango \
        /usr/lib/tango/DataBaseds 2 -ORBendPoint "giop:tcp:$db_addr:10000" >>"$work/databaseds.log" 2>&1 &
    for _ in $(seq 1 100); do
        on client tango_admin --ping-database 1 >/dev/null 2>&1 && return 0
        sleep 0.3
    done
    echo "facility.sh: DataBaseds did not start (see $work/databaseds.log)" >&2
    return 1
}
start_databaseds
log "database: MariaDB and DataBaseds on $db_addr"

# --- The supplies ------------------------------------------------------------------------
: >"$work/devices"
: >"$work/register"
for k in $(seq 1 "$servers"); do
    for i in $(seq 1 "$per_server"); do
        n=$(((k - 1) * per_server + i - 1))
        name="$(printf 'hall/ps%d/%04d' "$k" "$i")"
        echo "srv$k $name" >>"$work/devices"
        echo "srv$k $name $(supply_address "$n")" >>"$work/register"
    done
done
if "$sim_bin" --help | grep -q -- '--supplies'; then
    on sim "$sim_bin" --address "$(supply_address 0)" --supplies "$total" --no-module --noise 0.2 --seed 1 \
        </dev/null >"$work/sim.log" 2>&1 &
    log "supplies: $total in one simulator process"
else
    [ "$total" -le 100 ] || { echo "facility.sh: this simulator hosts one supply a process; more than 100 needs --supplies" >&2; exit 2; }
    for n in $(seq 0 $((total - 1))); do
        on sim "$sim_bin" --address "$(supply_address "$n")" --no-module --noise 0.2 --seed "$n" \
            </dev/null >"$work/sim$n.log" 2>&1 &
    done
    log "supplies: $total simulator processes"
fi

# Under a Starter a server gets its instance name and nothing else. What binds it to its host's
# address, its CORBA port and both event ports alike, is the executable the Starter finds: on each
# host a small wrapper that adds the host's end point.
mkdir -p "$work/starter-logs"
for k in $(seq 1 "$servers"); do
    mkdir -p "$work/bin-srv$k"
    printf '#!/bin/sh\nexec %s "$@" -ORBendPoint giop:tcp:10.213.0.1%d:0\n' "$server_bin" "$k" >"$work/bin-srv$k/OrvexSupply"
    chmod 755 "$work/bin-srv$k/OrvexSupply"
done
on client "$python" "$here/register.py" "$work/register" 100 "$work/bin-{server}" "$work/starter-logs" |
    tee -a "$work/report.log"

# --- The servers -------------------------------------------------------------------------
# start_server K: starts server K and prints the seconds until it was ready (a log of each start).
start_server() {
    local k="$1" started log
    log="$work/srv$k.$(date +%s%N).log"
    started=$(date +%s.%N)
    on "srv$k" "$server_bin" "srv$k" -ORBendPoint "giop:tcp:10.213.0.1$k:0" >"$log" 2>&1 &
    for _ in $(seq 1 1200); do
        grep -q "Ready to accept request" "$log" 2>/dev/null && break
        sleep 0.1
    done
    grep -q "Ready to accept request" "$log" || { echo "facility.sh: srv$k did not start (see $log)" >&2; return 1; }
    echo "$(date +%s.%N) - $started" | bc
}
for k in $(seq 1 "$servers"); do
    t=$(start_server "$k")
    log "server srv$k: $per_server devices, ready in $(printf '%.2f' "$t") s"
    echo "start srv$k $t" >>"$work/times"
done
# The process of each server, started by hand or by the Starter.
server_process() { pgrep -f "^$server_bin srv$1( |$)" | head -1; }

# A Starter on each server host, bound to its host by an omniORB configuration of its own.
for k in $(seq 1 "$servers"); do
    printf 'endPoint = giop:tcp:10.213.0.1%d:\n' "$k" >"$work/omniORB-srv$k.cfg"
    on "srv$k" env OMNIORB_CONFIG="$work/omniORB-srv$k.cfg" /usr/lib/tango/Starter "kf-srv$k" \
        >"$work/starter-srv$k.log" 2>&1 &
done

on client "$python" "$here/prepare.py" "$work/devices" 120 | tee -a "$work/report.log"

# --- The steady run ----------------------------------------------------------------------
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
queries() { sql -N -e "SHOW GLOBAL STATUS LIKE 'Questions'" 2>/dev/null | awk '{print $2}'; }

# The archiver-like client: one subscriber process per server's devices (as an archiver spreads
# its subscriptions over threads), all on the client host.
subscriber_processes=()
for k in $(seq 1 "$servers"); do
    grep "^srv$k " "$work/devices" >"$work/devices-srv$k"
    on client "$python" "$here/subscriber.py" "$work/devices-srv$k" "$work/summary-srv$k.json" \
        >"$work/subscriber-srv$k.log" 2>&1 &
done
for k in $(seq 1 "$servers"); do
    for _ in $(seq 1 900); do grep -q "subscribed in" "$work/subscriber-srv$k.log" && break; sleep 0.2; done
    cat "$work/subscriber-srv$k.log"
    subscriber_processes+=("$(pgrep -f "subscriber.py $work/devices-srv$k " | head -1)")
done

declare -A ticks0
for k in $(seq 1 "$servers"); do ticks0[$k]=$(cpu_ticks "$(server_process "$k")"); done
db_process=$(pgrep -f "^mariadbd --no-defaults --datadir=$work/db" | head -1)
dbds_process=$(pgrep -f "DataBaseds 2 -ORBendPoint giop:tcp:$db_addr:10000" | head -1)
db_ticks0=$(cpu_ticks "$db_process")
dbds_ticks0=$(cpu_ticks "$dbds_process")
queries0=$(queries)
steady_start=$(date +%s)
log "steady run: $seconds s"
sleep "$seconds"
steady_end=$(date +%s)
hz=$(getconf CLK_TCK)
elapsed=$((steady_end - steady_start))
{
    echo "| server | devices | CPU (% of a core) | resident (MiB) | per device (MiB) |"
    echo "|---|---|---|---|---|"
    for k in $(seq 1 "$servers"); do
        p=$(server_process "$k")
        t=$(cpu_ticks "$p")
        r=$(rss_kb "$p")
        printf '| srv%d | %d | %.1f | %.1f | %.3f |\n' "$k" "$per_server" \
            "$(echo "($t - ${ticks0[$k]}) * 100 / $hz / $elapsed" | bc -l)" "$(echo "$r / 1024" | bc -l)" \
            "$(echo "$r / 1024 / $per_server" | bc -l)"
    done
    printf '\nThe database over the steady run: MariaDB %.1f %% of a core, DataBaseds %.1f %%, %s queries (%.1f a second).\n' \
        "$(echo "($(cpu_ticks "$db_process") - $db_ticks0) * 100 / $hz / $elapsed" | bc -l)" \
        "$(echo "($(cpu_ticks "$dbds_process") - $dbds_ticks0) * 100 / $hz / $elapsed" | bc -l)" \
        "$(($(queries) - queries0))" "$(echo "($(queries) - $queries0) / $elapsed" | bc -l)"
} >"$work/steady.md"
cat "$work/steady.md"

# --- The faults --------------------------------------------------------------------------
: >"$work/faults"
mark() { echo "$1 $(date +%s.%N)" >>"$work/faults"; log "$1"; }
if [ "$faults" -eq 1 ]; then
    # A server killed and started again by hand.
    victim=1
    mark "kill-server"
    kill -KILL "$(server_process "$victim")"
    sleep 5
    mark "restart-server"
    t=$(start_server "$victim")
    echo "restart srv$victim $t" >>"$work/times"
    sleep 40
    mark "after-restart"

    # The same server killed again, and started again by its host's Starter.
    mark "kill-server-2"
    kill -KILL "$(server_process "$victim")"
    sleep 5
    mark "starter-start"
    on client "$python" -c "
import tango, time
starter = tango.DeviceProxy('tango/admin/kf-srv$victim')
started = time.time()
starter.command_inout('DevStart', 'OrvexSupply/srv$victim')
print('starter: DevStart accepted in %.2f s' % (time.time() - started))
" 2>&1 | tail -1 | tee "$work/starter-start"
    # Where the server the Starter started listens: its host's address only, for the CORBA port and
    # both event ports alike.
    for _ in $(seq 1 100); do [ -n "$(server_process "$victim")" ] && break; sleep 0.1; done
    sleep 3
    ip netns exec "$prefix-srv$victim" ss -Htlnp 2>/dev/null | grep "pid=$(server_process "$victim")," |
        awk '{print $4}' | sort | tr '\n' ' ' >"$work/starter-bound"
    log "under the Starter, srv$victim listens on: $(cat "$work/starter-bound")"
    sleep 37
    mark "after-starter"

    # The database stopped and started again; the running servers go on.
    mark "stop-database"
    kill -TERM "$(pgrep -f "DataBaseds 2 -ORBendPoint giop:tcp:$db_addr:10000" | head -1)"
    kill -TERM "$(cat "$work/db.pid")"
    sleep 2
    db_down_probe="$(on client "$python" -c "
import tango, sys
try:
    tango.DeviceProxy('$(sed -n 2p "$work/devices" | cut -d' ' -f2)').state()
    print('a new client reached a device while the database was down')
except tango.DevFailed as e:
    print('a new client could not reach a device: ' + e.args[0].reason)
" 2>&1 | tail -1)"
    echo "$db_down_probe" >"$work/db-down-probe"
    sleep 28
    mark "start-database"
    start_mariadb
    start_databaseds
    sleep 20
    mark "after-database"

    # A server host cut off for 30 s.
    cut_host=$(( servers >= 3 ? 3 : servers ))
    mark "cut-host"
    ip netns exec "$prefix-srv$cut_host" nft -f - <<'NFT'
table inet kfcut {
    chain in { type filter hook input priority 0; policy drop; iif "lo" accept; }
    chain out { type filter hook output priority 0; policy drop; oif "lo" accept; }
}
NFT
    sleep 30
    mark "restore-host"
    ip netns exec "$prefix-srv$cut_host" nft delete table inet kfcut
    sleep 60
    mark "after-cut"
fi

kill -TERM "${subscriber_processes[@]}"
for k in $(seq 1 "$servers"); do
    for _ in $(seq 1 600); do [ -e "$work/summary-srv$k.json" ] && break; sleep 0.2; done
    [ -e "$work/summary-srv$k.json" ] || { echo "facility.sh: the subscriber of srv$k wrote no summary" >&2; exit 1; }
    tail -1 "$work/subscriber-srv$k.log"
done

# --- The report --------------------------------------------------------------------------
"$python" "$here/report.py" "$work" "$servers" "$per_server" "$seconds" "$steady_start" "$steady_end" \
    "$faults" "${cut_host:-0}" >"$work/report.md"
{
    echo "# The facility run of $(date -u +%Y-%m-%d)"
    echo
    echo "$servers server(s) of $per_server devices ($total supplies), each device at 10 Hz; $(nproc) cores."
    echo
    cat "$work/report.md"
    echo
    echo "## Servers and database"
    echo
    cat "$work/steady.md"
} >"$out"
cat "$out"
log "results: $out"
