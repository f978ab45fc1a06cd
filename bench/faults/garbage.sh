#!/usr/bin/env bash
# Garbage on the WebSocket: FRAMES (default 10,000) frames of random bytes
# and random JSON, HUGE_MIB (default 16) MiB frames, deep nesting and every
# wrong type for each member of "uploadInfo", sent to a real tavimo under
# Xvfb. Then: tavimo still runs, every frame is in its log (text) or logged
# and dropped (binary), each huge frame ended its connection before it was
# whole (the session's bound is 1 MiB) and a new one opened, a ping still
# gets its pong, a protocol ping too, and the QR code is back on the screen
# (no state left stuck).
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

rss_small=$(awk '/VmHWM/ {print $2}' "/proc/$TAVIMO_PID/status")

# The huge frames, each with a marker: the text object and the binary in
# 512 KiB frames (cut by the session past 1 MiB), the text array in one frame
# (refused by QWebSocket at its header). Each ends its connection with 1009
# before it is whole; the sender waits for the next connection each time.
marker=huge-$$-$RANDOM
t0=$(now_ms)
garbage huge "$marker" >/dev/null || fail "the huge frames could not be sent"
kill -0 "$TAVIMO_PID" 2>/dev/null || fail "tavimo is gone after the huge frames"
cuts() { echo $(($(bench_logged "SocketClient 消息过大，已丢弃并断开重连") + $(bench_logged "SocketClient 断开：Maximum framesize exceeded. -- 1009"))); }
bench_wait 60 eval '(($(cuts) >= 3))' || fail "$(cuts) of the 3 huge frames were cut"
t1=$(now_ms)
read_whole=$(cat "$LOGS_DIR"/*.log | grep -a "SocketClient 接收到事件：" | grep -acF "$marker" || true)
((read_whole == 0)) || fail "$read_whole huge frames were read whole"
connects=$(jq -s 'map(select(.kind == "ws" and .event == "connect")) | length' "$PRINTSIM_RECORD")
((connects == 4)) || fail "the session was connected $connects times, not once and again after each huge frame"
echo "3 frames of $HUGE_MIB MiB cut and the session back after each in $((t1 - t0)) ms"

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

bench_row "garbage frames: tavimo alive, every frame logged" "all" "$texts text + $binaries binary, all logged; no crash"
bench_row "frames of $HUGE_MIB MiB: cut at 1 MiB, connection closed, session back" "3 of 3" "$(cuts) of 3, $connects connections"
bench_row "after the garbage: ping -> pong, protocol ping -> pong, QR back" "yes" "yes"
bench_row "peak RSS of tavimo before the huge frames" "-" "$((rss_small / 1024)) MiB"
bench_row "peak RSS of tavimo through the garbage (${HUGE_MIB} MiB frames)" "< 80 MiB" "$((rss / 1024)) MiB"
