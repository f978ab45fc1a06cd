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
#
# BENCH_REF=OTHER_BUILD_DIR also starts that build's tavimo (an earlier
# checkout's, say) in turns with this one's and the bare window, and prints
# its start-up figure as well; that build is used as it is.
source "$(dirname "$0")/../faults/lib.sh"
RUNS=${2:-20}
IDLE_S=${3:-60}
bench_need Xvfb

bench_build tavimo tolvo-printsim bench_bare_window
bench_sim || fail "the simulator did not start"
bench_settings
screen_start_xvfb "$BENCH_TMP/x" || fail "Xvfb did not start"
BARE=$BENCH_BUILD/bench/perf/bench_bare_window

connected() { (($(bench_logged "SocketClient 已连接") >= 1)); }
# exec -> connected of one tavimo run into STARTUP_MS; its process stays
# (TAVIMO_PID).
startUp() {
    rm -rf "$LOGS_DIR"
    local t0 t1
    t0=$(now_ms)
    TAVIMO=$1 bench_tavimo 1 bench
    bench_wait 30 connected || fail "$1 never connected"
    t1=$(bench_log_ms "SocketClient 已连接")
    STARTUP_MS=$((t1 - t0))
}
stopTavimo() {
    kill "$TAVIMO_PID"
    wait "$TAVIMO_PID" 2>/dev/null || true
    TAVIMO_PID=
}
TAVIMO_BIN=$BENCH_BUILD/uploader/tavimo
REF_BIN=
if [[ -n ${BENCH_REF-} ]]; then
    REF_BIN=$(cd "$BENCH_REF" && pwd)/uploader/tavimo
    [[ -x $REF_BIN ]] || fail "no tavimo in $BENCH_REF"
fi

# All of them in turns, so that each meets the same moments of the machine;
# round 0 only fills the page cache.
bare=()
text=()
ups=()
refs=()
for ((i = 0; i <= RUNS; i++)); do
    t0=$(now_ms)
    t1=$(DISPLAY=$SCREEN_DISPLAY QT_QPA_PLATFORM=xcb "$BARE")
    ((i == 0)) || bare+=($((t1 - t0)))
    t0=$(now_ms)
    t1=$(DISPLAY=$SCREEN_DISPLAY QT_QPA_PLATFORM=xcb "$BARE" --text)
    ((i == 0)) || text+=($((t1 - t0)))
    # The two builds take turns at going first: the second start after a
    # stopped one is a few milliseconds slower, whichever build it is. This
    # build's comes last in the last round, and stays.
    if [[ -n $REF_BIN ]] && (((RUNS - i) % 2 == 0)); then
        startUp "$REF_BIN"
        stopTavimo
        ((i == 0)) || refs+=("$STARTUP_MS")
    fi
    startUp "$TAVIMO_BIN"
    ((i == 0)) || ups+=("$STARTUP_MS")
    if [[ -n $REF_BIN ]] && (((RUNS - i) % 2 == 1)); then
        stopTavimo
        startUp "$REF_BIN"
        ((i == 0)) || refs+=("$STARTUP_MS")
    fi
    # The last one stays for the idle figures.
    ((i == RUNS)) || stopTavimo
done
m_bare=$(printf '%s\n' "${bare[@]}" | median)
m_text=$(printf '%s\n' "${text[@]}" | median)
m_up=$(printf '%s\n' "${ups[@]}" | median)
echo "bare window: ${bare[*]}"
echo "with text:   ${text[*]}"
echo "tavimo:      ${ups[*]}"
if [[ -n $REF_BIN ]]; then
    m_ref=$(printf '%s\n' "${refs[@]}" | median)
    echo "reference:   ${refs[*]}"
fi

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
if [[ -n $REF_BIN ]]; then
    bench_row "start-up of $BENCH_REF, in turns with this build's" "-" \
        "$m_ref ms vs $m_bare ms = $(awk -v a="$m_ref" -v b="$m_bare" 'BEGIN {printf "%.2f", a / b}') x"
fi
bench_row "start-up vs the bare window with one line of CJK text (exec -> first paint)" "-" \
    "$m_up ms vs $m_text ms = $(awk -v a="$m_up" -v b="$m_text" 'BEGIN {printf "%.2f", a / b}') x"
bench_row "idle while connected, $IDLE_S s: CPU" "-" \
    "$(awk -v t=$((c1 - c0)) -v hz="$hz" -v ms=$((t1 - t0)) 'BEGIN {printf "%.3f %% of a core", 100 * t / hz / (ms / 1000)}')"
bench_row "idle while connected: RSS" "-" "$((rss / 1024)) MiB"
