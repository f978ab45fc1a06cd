#!/usr/bin/env bash
# Start-up and idle of tavimo under Xvfb against the simulator on loopback:
#   start-up  exec of tavimo to its WebSocket connected event (its log), the
#             median of RUNS (default 20), against a bare Qt Widgets program
#             that shows one window (exec to its first paint); goal <= 1.5 x;
#             and, for comparison, against the same window with one line of
#             Chinese text in a CJK face (what fonts cost any such window)
#   idle      CPU and RSS of tavimo while connected and idle for IDLE_S
#             seconds (default 60)
#
#   bash bench/perf/startup-idle.sh [build dir] [runs] [idle seconds]
source "$(dirname "$0")/../faults/lib.sh"
RUNS=${2:-20}
IDLE_S=${3:-60}
bench_need Xvfb

bench_build tavimo tolvo-printsim bench_bare_window
bench_sim || fail "the simulator did not start"
bench_settings
screen_start_xvfb "$BENCH_TMP/x" || fail "Xvfb did not start"
BARE=$BENCH_BUILD/bench/perf/bench_bare_window

# One run of each first, so that both find their libraries in the page cache.
DISPLAY=$SCREEN_DISPLAY QT_QPA_PLATFORM=xcb "$BARE" >/dev/null
DISPLAY=$SCREEN_DISPLAY QT_QPA_PLATFORM=xcb "$BARE" --text >/dev/null
bare=()
text=()
for ((i = 0; i < RUNS; i++)); do
    t0=$(now_ms)
    t1=$(DISPLAY=$SCREEN_DISPLAY QT_QPA_PLATFORM=xcb "$BARE")
    bare+=($((t1 - t0)))
    t0=$(now_ms)
    t1=$(DISPLAY=$SCREEN_DISPLAY QT_QPA_PLATFORM=xcb "$BARE" --text)
    text+=($((t1 - t0)))
done

connected() { (($(bench_logged "SocketClient 已连接") >= 1)); }
ups=()
for ((i = 0; i <= RUNS; i++)); do
    rm -rf "$LOGS_DIR"
    t0=$(now_ms)
    bench_tavimo 1 bench
    bench_wait 30 connected || fail "run $i: tavimo never connected"
    t1=$(bench_log_ms "SocketClient 已连接")
    ((i == 0)) || ups+=($((t1 - t0)))
    if ((i < RUNS)); then
        kill "$TAVIMO_PID"
        wait "$TAVIMO_PID" 2>/dev/null || true
        TAVIMO_PID=
    fi
done
m_bare=$(printf '%s\n' "${bare[@]}" | median)
m_text=$(printf '%s\n' "${text[@]}" | median)
m_up=$(printf '%s\n' "${ups[@]}" | median)
echo "bare window: ${bare[*]}"
echo "with text:   ${text[*]}"
echo "tavimo:      ${ups[*]}"

# The last tavimo stays for the idle figures.
sleep 2
hz=$(getconf CLK_TCK)
c0=$(cpu_ticks "$TAVIMO_PID")
t0=$(now_ms)
sleep "$IDLE_S"
c1=$(cpu_ticks "$TAVIMO_PID")
t1=$(now_ms)
rss=$(awk '/VmRSS/ {print $2}' "/proc/$TAVIMO_PID/status")

bench_row "start-up: exec -> connected (median of $RUNS)" "<= 1.5 x bare window" \
    "$m_up ms vs $m_bare ms = $(awk -v a="$m_up" -v b="$m_bare" 'BEGIN {printf "%.2f", a / b}') x"
bench_row "start-up vs the bare window with one line of CJK text (exec -> first paint)" "-" \
    "$m_up ms vs $m_text ms = $(awk -v a="$m_up" -v b="$m_text" 'BEGIN {printf "%.2f", a / b}') x"
bench_row "idle while connected, $IDLE_S s: CPU" "-" \
    "$(awk -v t=$((c1 - c0)) -v hz="$hz" -v ms=$((t1 - t0)) 'BEGIN {printf "%.3f %% of a core", 100 * t / hz / (ms / 1000)}')"
bench_row "idle while connected: RSS" "-" "$((rss / 1024)) MiB"
