#!/usr/bin/env bash
# A half-open connection: the simulator stops reading and writing on tavimo's
# socket without closing it (as after a laptop sleeps or a network changes).
# A real tavimo (offscreen, the production ping interval and time-out) must
# notice it through its own pings and reconnect within 45 s; the service's
# own pings, message and protocol level, are answered on the new connection.
# ROUNDS (default 3) half-opens in a row, each at a random time after the
# last connection.
#
#   bash bench/faults/half-open.sh [build dir] [rounds]
source "$(dirname "$0")/lib.sh"
ROUNDS=${2:-3}
RANDOM=${BENCH_SEED:-11}

bench_need jq
bench_build tavimo tolvo-printsim
bench_sim --ping-ms 5000 || fail "the simulator did not start"
bench_settings
bench_tavimo 1 bench
connected() { (($(bench_logged "SocketClient 已连接") >= $1)); }
bench_wait 20 connected 1 || fail "tavimo never connected"

control() { printsim_control "$@" >/dev/null; }
newest_client() { printsim_control devices | jq '[.clients[] | select(.halfOpen | not) | .client] | max'; }
record_after() { jq -c --argjson a "$1" "select(.seq > \$a and ($2))" "$PRINTSIM_RECORD" | head -n 1; }
last_seq() { jq -s 'map(.seq) | max // 0' "$PRINTSIM_RECORD"; }

worst=0
for ((round = 1; round <= ROUNDS; round++)); do
    sleep "$(awk -v r=$RANDOM 'BEGIN {printf "%.2f", 1 + 14 * r / 32767}')"
    client=$(newest_client)
    t0=$(now_ms)
    control socket "{\"client\":$client,\"action\":\"halfOpen\"}"
    bench_wait 60 connected $((round + 1)) || fail "round $round: no reconnection within 60 s"
    noticed=$(bench_log_ms "no answer to a ping within")
    up=$(bench_log_ms "SocketClient 已连接")
    took=$((up - t0))
    ((took > worst)) && worst=$took
    printf 'round %d: noticed after %5d ms, connected again after %5d ms\n' "$round" $((noticed - t0)) "$took"

    # The service's pings on the new connection.
    seq=$(last_seq)
    fresh=$(newest_client)
    ((fresh != client)) || fail "round $round: no new client"
    control socket "{\"client\":$fresh,\"action\":\"ping\"}"
    control socket "{\"client\":$fresh,\"action\":\"protocolPing\",\"text\":\"r$round\"}"
    bench_wait 10 eval '[[ -n $(record_after "$seq" ".client == $fresh and .event == \"frame\" and .dir == \"in\" and (.text | test(\"\\\"type\\\":\\\"pong\\\"\"))") ]]' \
        || fail "round $round: no pong message to the service's ping"
    bench_wait 10 eval '[[ -n $(record_after "$seq" ".client == $fresh and .event == \"pong\"") ]]' \
        || fail "round $round: no answer to the service's protocol ping"
done
bench_row "half-open noticed and reconnected (worst of $ROUNDS)" "<= 45000 ms" "$worst ms"
bench_row "service pings answered on the new connection" "every round" "$ROUNDS of $ROUNDS"
((worst <= 45000)) || bench_goal_missed "a half-open connection took $worst ms to mend"
