#!/usr/bin/env bash
# Garbage on the WebSocket: FRAMES (default 10,000) frames of random bytes
# and random JSON, HUGE_MIB (default 16) MiB frames, deep nesting and every
# wrong type for each member of "uploadInfo", sent to a real tavimo under
# Xvfb. Then: tavimo still runs, every frame is in its log (text) or logged
# and dropped (binary), a ping still gets its pong, a protocol ping too, and
# the QR code is back on the screen (no state left stuck).
#
#   bash bench/faults/garbage.sh [build dir] [frames] [huge MiB]
source "$(dirname "$0")/lib.sh"
FRAMES=${2:-10000}
HUGE_MIB=${3:-16}
bench_need Xvfb import zbarimg jq curl python3

bench_build tavimo tolvo-printsim
# No periodic pings of the service: its pongs would blur the count.
bench_sim --ping-ms 0 || fail "the simulator did not start"
bench_settings
screen_start_xvfb "$BENCH_TMP/x" || fail "Xvfb did not start"
mkdir -p "$SPOOL/bench"
printf '%%PDF-1.4\ngarbage run\n' >"$SPOOL/bench/3.pdf"
bench_tavimo 3 bench
screen_wait_qr 30 "$BENCH_TMP/qr.png" >/dev/null || fail "no QR code on the screen"

events() { bench_logged "SocketClient 接收到事件：$1"; }
garbage() {
    python3 "$(dirname "$0")/garbage_frames.py" "$PRINTSIM_API" "$PRINTSIM_CA" "$FRAMES" "$HUGE_MIB" \
        "https://127.0.0.1:1/Upload/index" "${BENCH_SEED:-5}" "$1" "$2"
}
t0=$(now_ms)
counts=$(garbage small -) || fail "the garbage could not be sent"
t1=$(now_ms)
texts=$(jq .text <<<"$counts")
binaries=$(jq .binary <<<"$counts")
echo "sent $texts text and $binaries binary frames in $((t1 - t0)) ms"
kill -0 "$TAVIMO_PID" 2>/dev/null || fail "tavimo is gone"
bench_wait 120 eval '(($(events "text(") >= texts && $(events "binary(") >= binaries))' \
    || fail "logged $(events "text(") of $texts text and $(events "binary(") of $binaries binary frames"

# The huge frames, each with a marker. A 16 MiB line fills the log files'
# 20 MiB quota, so the roll deletes the lines before it (the object frame's
# own among them, logged twice): the last frame's line is what must be there,
# and the pong below shows that all three were read in order.
marker=huge-$$-$RANDOM
t0=$(now_ms)
garbage huge "$marker" >/dev/null || fail "the huge frames could not be sent"
kill -0 "$TAVIMO_PID" 2>/dev/null || fail "tavimo is gone after the huge frames"
bench_wait 120 eval '(($(events "binary($((HUGE_MIB * 1048576)) bytes)") >= 1))' \
    || fail "the huge binary frame was not logged"
t1=$(now_ms)
kept=$(cat "$LOGS_DIR"/*.log | grep -a "SocketClient 接收到事件：" | grep -acF "$marker" || true)
echo "3 frames of $HUGE_MIB MiB handled in $((t1 - t0)) ms; $((kept + 1)) of their event lines left after the roll"
connects=$(jq -s 'map(select(.kind == "ws" and .event == "connect")) | length' "$PRINTSIM_RECORD")
((connects == 1)) || echo "note: the session was connected $connects times"

seq=$(jq -s 'map(.seq) | max' "$PRINTSIM_RECORD")
printsim_control socket '{"action":"ping"}' >/dev/null
printsim_control socket '{"action":"protocolPing","text":"after"}' >/dev/null
bench_wait 20 eval '[[ -n $(jq -c --argjson a $seq "select(.seq > \$a and .dir == \"in\" and (.text // \"\" | test(\"\\\"type\\\":\\\"pong\\\"\")))" "$PRINTSIM_RECORD") ]]' \
    || fail "no pong to a ping after the garbage"
bench_wait 20 eval '[[ -n $(jq -c --argjson a $seq "select(.seq > \$a and .event == \"pong\")" "$PRINTSIM_RECORD") ]]' \
    || fail "no answer to a protocol ping after the garbage"
# The uploadInfo runs with bad members end with their texts cleared.
screen_wait_qr 60 "$BENCH_TMP/qr-after.png" >/dev/null || fail "the QR code did not come back"
rss=$(awk '/VmHWM/ {print $2}' "/proc/$TAVIMO_PID/status")

bench_row "garbage frames: tavimo alive, every frame logged" "all" "$texts text + $binaries binary, all logged; 3 of $HUGE_MIB MiB read (the log quota rolls them away); no crash"
bench_row "after the garbage: ping -> pong, protocol ping -> pong, QR back" "yes" "yes"
bench_row "peak RSS of tavimo through the garbage (${HUGE_MIB} MiB frames)" "-" "$((rss / 1024)) MiB"
