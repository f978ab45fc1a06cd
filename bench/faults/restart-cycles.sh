#!/usr/bin/env bash
# The service goes away and comes back CYCLES times (default 20): the
# simulator is killed and started again on the same ports after a random
# time down (0.2 to 7 s, so that every step of the back-off is met), while a
# real tavimo (offscreen) keeps its session. Figures: reconnected every time;
# time from the port being back to tavimo's connected event, beside the
# back-off in force then (the pause tavimo was in: how long, and how much of
# it was still to run when the port came back), and how far the connection
# came after that pause ended; tavimo's CPU and log lines per minute while
# down.
#
#   bash bench/faults/restart-cycles.sh [build dir] [cycles]
# BENCH_NO_GOALS=1 prints the figures without failing on a missed goal.
source "$(dirname "$0")/lib.sh"
CYCLES=${2:-20}
RANDOM=${BENCH_SEED:-7}

bench_build tavimo tolvo-printsim
bench_sim || fail "the simulator did not start"
bench_settings
bench_tavimo 1 bench
connected() { (($(bench_logged "SocketClient 已连接") >= $1)); }
bench_wait 20 connected 1 || fail "tavimo never connected"

late=0
excess=()
worst_took=-1
worst_took_text=
cpu_down=0
ms_down=0
lines_down=0
hz=$(getconf CLK_TCK)
for ((cycle = 1; cycle <= CYCLES; cycle++)); do
    printsim_stop
    t0=$(now_ms)
    c0=$(cpu_ticks "$TAVIMO_PID")
    l0=$(cat "$LOGS_DIR"/*.log | wc -l)
    sleep "$(awk -v r=$RANDOM 'BEGIN {printf "%.2f", 0.2 + 6.8 * r / 32767}')"
    c1=$(cpu_ticks "$TAVIMO_PID")
    l1=$(cat "$LOGS_DIR"/*.log | wc -l)
    t1=$(now_ms)
    bench_sim || fail "cycle $cycle: the simulator did not come back on its ports"
    # The simulator listens on all three ports before it writes its ready
    # line: the port is back at the latest now.
    back=$(now_ms)
    bench_wait 30 connected $((cycle + 1)) || fail "cycle $cycle: tavimo did not reconnect"
    up=$(bench_log_ms "SocketClient 已连接")
    # The pause tavimo was in when the port came back: the last one it began
    # before it connected, logged as it began.
    pause=$(cat "$LOGS_DIR"/*.log | grep -F "SocketClient 重连等待 " | tail -n 1)
    wait_ms=$(sed 's/.*重连等待 \([0-9]*\) ms.*/\1/' <<<"$pause")
    paused=$(bench_log_ms "SocketClient 重连等待 ")
    pause_end=$((paused + wait_ms))
    took=$((up - back))
    # Connected while the ready line was on its way to us: no wait.
    ((took < 0)) && took=0
    # What was left of that pause when the port came back: no connection
    # can come before it ends.
    left=$((pause_end > back ? pause_end - back : 0))
    over=$((took - left))
    excess+=("$over")
    ((over <= 100)) || late=$((late + 1))
    if ((took > worst_took)); then
        worst_took=$took
        worst_took_text="$took ms, in a back-off of $wait_ms ms with $left ms of it left"
    fi
    cpu_down=$((cpu_down + c1 - c0))
    ms_down=$((ms_down + t1 - t0))
    lines_down=$((lines_down + l1 - l0))
    printf 'cycle %2d: down %5d ms, port back -> connected %5d ms, back-off in force %4d ms (%4d ms left), beyond it %4d ms\n' \
        "$cycle" $((t1 - t0)) "$took" "$wait_ms" "$left" "$over"
    sleep "$(awk -v r=$RANDOM 'BEGIN {printf "%.2f", 0.5 + 1.5 * r / 32767}')"
done

worst=$(printf '%s\n' "${excess[@]}" | sort -n | tail -n 1)
bench_row "reconnected after restarts" "$CYCLES of $CYCLES" "$CYCLES of $CYCLES"
bench_row "port back -> connected (worst), with the back-off in force then" "-" "$worst_took_text"
bench_row "port back -> connected, beyond the back-off in force (worst)" "<= 100 ms" "$worst ms ($late late)"
bench_row "CPU while down" "<= 1 % of a core" \
    "$(awk -v t="$cpu_down" -v hz="$hz" -v ms="$ms_down" 'BEGIN {printf "%.2f %%", 100 * t / hz / (ms / 1000)}')"
bench_row "log lines per minute while down" "-" \
    "$(awk -v n="$lines_down" -v ms="$ms_down" 'BEGIN {printf "%.0f", n * 60000 / ms}')"
((late == 0)) || bench_goal_missed "$late reconnections took longer than the back-off + 100 ms"
