#!/usr/bin/env bash
# Start-up and idle-CPU figures of the client, measured under the current display.
#   startup_idle.sh <build dir> [runs]
# Start-up: process start to the first frame of the shown window, median of <runs>, against a bare Qt
# Quick window with the same style started the same way, interleaved in the same run.
# Idle CPU: the client's CPU time over 10 s on its first screen, and over 30 s on the home screen connected
# on the automatic choice (the stand-in backend and core running, the 2 s node poll going), as a share of one
# core. Run it inside a private session (./dev bench does): the client keeps its stores in HOME.
set -euo pipefail
BUILD="$1"
RUNS="${2:-21}"
CLIENT="$BUILD/src/app/varazoz"
BARE="$BUILD/tests/bench/varazoz-bench-bare-window"
SHOT="$BUILD/tools/screenshot/varazoz-screenshot"
CORE="$BUILD/src/app/data/varazoz_assets/assets/bin/linux/sing-box"
[ -x "$CORE" ] || CORE="$BUILD/tools/fake_core/varazoz-fake-core"

# Everything the client could ask for stays on loopback: the stand-in backend answers every endpoint.
coproc BACKEND { exec "$BUILD/tools/fake_backend/varazoz-fake-backend" --port 0 --host 127.0.0.1 --quiet; }
backend_pid=$BACKEND_PID
trap 'kill "$backend_pid" 2>/dev/null || true' EXIT
read -r line <&"${BACKEND[0]}"
read -r code_line <&"${BACKEND[0]}"
url="${line#listening on }"
code="${code_line##*: }"
export VARAZOZ_API_PRIMARY="$url" VARAZOZ_API_FALLBACK="$url" VARAZOZ_BOT_URL="$url/bot" \
    VARAZOZ_DELAY_TEST_URL="$url/generate_204"

first_frame_ms() {
    local start end
    start=$(date +%s%3N)
    end=$(VARAZOZ_REPORT_FIRST_FRAME=1 "$@" 2>/dev/null | awk '/^first-frame/ {print $2}')
    echo $((end - start))
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Warm the page cache once for both.
first_frame_ms "$CLIENT" >/dev/null; first_frame_ms "$BARE" >/dev/null
client=(); bare=()
for _ in $(seq "$RUNS"); do
    client+=("$(first_frame_ms "$CLIENT")")
    bare+=("$(first_frame_ms "$BARE")")
done
c=$(printf '%s\n' "${client[@]}" | median)
b=$(printf '%s\n' "${bare[@]}" | median)
echo "start-up to first frame (median of $RUNS): client ${c} ms, bare Qt Quick window ${b} ms, ratio $(awk -v c="$c" -v b="$b" 'BEGIN {printf "%.2f", c / b}')x"

"$CLIENT" >/dev/null 2>&1 &
pid=$!
sleep 3
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks); s0=$(date +%s%N)
sleep 10
t1=$(ticks); s1=$(date +%s%N)
kill "$pid"; wait "$pid" 2>/dev/null || true
awk -v t="$((t1 - t0))" -v hz="$hz" -v ns="$((s1 - s0))" \
    'BEGIN {printf "idle CPU over %.1f s on the first screen: %.2f %% of one core\n", ns / 1e9, 100 * (t / hz) / (ns / 1e9)}'

echo -n "home screen connected on the automatic choice, "
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-xcb}" "$SHOT" --screen HomeScreen --state connected --settle 3000 --idle-seconds 30 \
    --backend "$url" --code "$code" --core "$CORE" | grep '^idle CPU'
