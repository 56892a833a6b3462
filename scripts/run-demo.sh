#!/usr/bin/env bash
# Builds Kestrane and its simulator, starts the simulator on 127.0.0.1 and the
# console against it. The console's settings live in .demo/config, so the
# user's own settings are never touched. Extra arguments go to kestrane-sim
# (see kestrane-sim --help), e.g.: scripts/run-demo.sh --password secret
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
extra=()
[ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && extra+=(xvfb xauth)
"$root/scripts/deps.sh" "${extra[@]}"

build="${KESTRANE_BUILD_DIR:-$root/build-demo}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRANE_BUILD_TESTS=OFF -DKESTRANE_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target kestrane kestrane-sim

demo="$root/.demo"
mkdir -p "$demo/config/Brelloc"
settings="$demo/config/Brelloc/Kestrane.conf"
if [ ! -f "$settings" ]; then
    cat > "$settings" <<CONF
[General]
ip_address=127.0.0.1
ip_port=10001
CONF
fi

cd "$build"   # the window icon Logo_Icon.png is read from the working directory
run=(./kestrane)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: running the console under Xvfb."
    run=(xvfb-run -a ./kestrane)
fi
XDG_CONFIG_HOME="$demo/config" "${run[@]}" &
console_pid=$!

echo "Simulator on 127.0.0.1:10001; press CONNECT in the console."
echo "Type 'help' here for the simulator's fault controls; it stops when the console closes."
# The simulator keeps this terminal for its control commands; it ends with the console.
exec 3<&0
"$build/sim/kestrane-sim" --address 127.0.0.1 --port 10001 "$@" <&3 &
sim_pid=$!
trap 'kill "$sim_pid" "$console_pid" 2>/dev/null || true' EXIT INT TERM
wait "$console_pid" || true
