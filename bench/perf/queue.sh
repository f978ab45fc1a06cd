#!/usr/bin/env bash
# Through the real queue: a private cupsd with the test backend (its fixed
# paths in the build's test runtime folder, as the end-to-end tests use them:
# do not run it while those run), lp as a throwaway user, tavimo under Xvfb,
# the simulator on loopback.
#   jobs      JOBS (default 20) jobs in a row: each captured with its own
#             ticket, none lost or overwritten; two of them meet a planted
#             PDF of their job id and take the clash names Clash-1, Clash-2
#   QR wait   lp returning -> the QR code read off the screen by zbarimg,
#             median of RUNS (default 10); goal <= 1 s
#   QR shown  lp returning -> the first frame of the screen that holds the
#             QR code, grabbed every 10 ms by bench_screen_frames and read by
#             zbarimg afterwards: the wait without a screenshot program's
#             start-up and zbarimg's reading; median of RUNS; goal <= 0.3 s
#   remembered  with a remembered login, lp returning (1 MB PDF) -> the
#             simulator receiving the notification, median of RUNS; goal <= 1 s
#
#   bash bench/perf/queue.sh [build dir] [jobs] [runs]      (as root)
source "$(dirname "$0")/../faults/lib.sh"
JOBS=${2:-20}
RUNS=${3:-10}
[[ $(id -u) -eq 0 ]] || { echo "SKIP: runs a private cupsd with a root backend: run as root"; exit 77; }
bench_need cupsd lpadmin lp lpstat cupsfilter useradd userdel runuser pgrep Xvfb import zbarimg jq
source "$SUPPORT/checks.sh"

bench_build tavimo tolvo-printsim tolvopdf_e2e bench_screen_frames
RUNTIME=$(sed -n 's/^TOLVO_TEST_RUNTIME_DIR:PATH=//p' "$BENCH_BUILD/CMakeCache.txt")
E2E=$RUNTIME/e2e
BACKEND=$BENCH_BUILD/tests/system/tolvopdf_e2e
QUEUE=TolvoPrinter
PRINT_USER=tolvo-bench-$$
CUPS_DIR=$E2E/cups
USER_DIR=$E2E/spool/$PRINT_USER
TOKEN=bench-token-$$

queue_cleanup() {
    if id "$PRINT_USER" >/dev/null 2>&1; then
        pkill -u "$PRINT_USER" 2>/dev/null
        screen_wait 5 eval '! pgrep -u "$PRINT_USER" >/dev/null'
        pkill -KILL -u "$PRINT_USER" 2>/dev/null
        rm -rf "/tmp/runtime-$PRINT_USER"
        screen_wait 15 userdel "$PRINT_USER" 2>/dev/null
    fi
    bash "$SUPPORT/cupsd-harness.sh" stop "$CUPS_DIR" 2>/dev/null
    rm -rf "$E2E"
}
BENCH_CLEANUPS+=(queue_cleanup)

rm -rf "$E2E"
install -d -m 0755 "$RUNTIME" "$E2E" "$E2E/bin" "$E2E/package" "$E2E/package/images" "$E2E/spool"
DATA=$E2E/data
install -d -m 1777 "$DATA" "$DATA/QORVPrint" "$DATA/QORVPrint/logs" "$DATA/QORVPrint/configs"
install -m 0755 "$BENCH_BUILD/uploader/tavimo" "$E2E/bin/tavimo"
install -m 0644 "$BENCH_BUILD/uploader/libtavimo-curl.so" "$E2E/bin/"
install -m 0644 "$BENCH_SOURCE/images/PDFfolder.png" "$E2E/package/"
install -m 0644 "$BENCH_SOURCE/images/ic_logo.png" "$BENCH_SOURCE/images/device.png" "$E2E/package/images/"
bench_sim --token "$TOKEN" || fail "the simulator did not start"
screen_wait 15 useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$PRINT_USER" \
    || fail "could not add the user $PRINT_USER"
# The printing user's own X server: without systemd the backend opens a
# window only on a server of the printing account.
screen_start_xvfb "$BENCH_TMP/x" "$PRINT_USER" || fail "Xvfb did not start"
SETTINGS=$E2E/pagewell.conf
simulator_settings "$SETTINGS" "$DATA" "$E2E/spool" "$E2E/package"
SOCK=$(bash "$SUPPORT/cupsd-harness.sh" start "$CUPS_DIR" "$BACKEND" "$SCREEN_DISPLAY" "TOLVO_SETTINGS=$SETTINGS") \
    || fail "cupsd did not start"
bash "$SUPPORT/cupsd-harness.sh" add-queue "$CUPS_DIR" "$BENCH_BUILD/packaging/generated/ppd/TolvoPrinter.ppd" >/dev/null \
    || fail "could not add $QUEUE"

# print TITLE FILE: as the test user; sets JOB.
print() {
    local request
    request=$(runuser -u "$PRINT_USER" -- env CUPS_SERVER="$SOCK" lp -d "$QUEUE" -t "$1" "$2") || fail "lp refused the job"
    JOB=${request#request id is "$QUEUE"-}
    JOB=${JOB%% *}
}
stop_uploaders() {
    pkill -u "$PRINT_USER" -x tavimo 2>/dev/null || true
    screen_wait 10 eval '! pgrep -u "$PRINT_USER" -x tavimo >/dev/null' || fail "a tavimo did not end"
}
PDF=$E2E/job.pdf
make_pdf "$PDF" "Tolvo Pagewell queue benchmark"
chmod 0644 "$PDF"

# --- jobs in a row -------------------------------------------------------
print "First" "$PDF"
FIRST=$JOB
screen_wait 30 test -s "$USER_DIR/$FIRST.job" || fail "the first job was not captured"
# Two of the coming job ids find a PDF of their name in place.
CLASH1=$((FIRST + 5))
CLASH2=$((FIRST + 10))
printf 'planted\n' >"$USER_DIR/$CLASH1.pdf"
printf 'planted\n' >"$USER_DIR/$CLASH2.pdf"
for ((i = 1; i <= JOBS; i++)); do
    n=$((FIRST + i))
    if ((n == CLASH1 || n == CLASH2)); then print "Clash" "$PDF"; else print "Job $i" "$PDF"; fi
    ((JOB == n)) || fail "job $i got id $JOB, expected $n"
done
for ((i = 1; i <= JOBS; i++)); do
    n=$((FIRST + i))
    screen_wait 60 test -s "$USER_DIR/$n.job" || fail "job $n: no ticket"
    case $n in
    "$CLASH1") want=Clash-1.pdf name=Clash ;;
    "$CLASH2") want=Clash-2.pdf name=Clash ;;
    *) want=$n.pdf name="Job $i" ;;
    esac
    screen_wait 30 cmp -s "$PDF" "$USER_DIR/$want" || fail "job $n: $want is not the printed PDF ($(ls "$USER_DIR" | tr '\n' ' '))"
    [[ $(sed -n 2p "$USER_DIR/$n.job") == "name:$name" ]] || fail "job $n: ticket $(tr '\n' '|' <"$USER_DIR/$n.job")"
done
for f in "$CLASH1" "$CLASH2"; do
    [[ $(cat "$USER_DIR/$f.pdf") == planted ]] || fail "the planted $f.pdf was overwritten"
done
files=$(find "$USER_DIR" -type f | wc -l)
# the first job's two, each job's two, the two planted files
((files == 2 + 2 * JOBS + 2)) || fail "$files files in the spool, expected $((2 + 2 * JOBS + 2))"
bench_row "$JOBS jobs in a row through the queue" "each captured, own ticket, none lost" "$JOBS of $JOBS, $files files as expected"
bench_row "name clashes on a planted job-id PDF" "Clash-1.pdf, Clash-2.pdf" "Clash-1.pdf, Clash-2.pdf; planted files kept"
stop_uploaders

# --- lp -> QR code on the screen ----------------------------------------
qr_read() { import -display "$SCREEN_DISPLAY" -window root "$BENCH_TMP/shot.png" 2>/dev/null && zbarimg -q --raw "$BENCH_TMP/shot.png" >/dev/null 2>&1; }
waits=()
for ((i = 0; i < RUNS; i++)); do
    print "Wait $i" "$PDF"
    t0=$(now_ms)
    bench_wait 30 qr_read || fail "run $i: no QR code"
    waits+=($(($(now_ms) - t0)))
    stop_uploaders
done
# What one look costs: the screenshot and zbarimg on a screen with a code.
print "Probe" "$PDF"
bench_wait 30 qr_read || fail "no QR code"
p0=$(now_ms); qr_read; look=$(($(now_ms) - p0))
stop_uploaders
echo "lp -> QR: ${waits[*]} ms (one look: $look ms)"
bench_row "lp returning -> QR code read by zbarimg (median of $RUNS)" "<= 1000 ms" \
    "$(printf '%s\n' "${waits[@]}" | median) ms (one screenshot + zbarimg: $look ms)"

# --- lp -> QR code on the screen, the looks' own cost left out ------------
FRAMES=$BENCH_BUILD/bench/perf/bench_screen_frames
FRAMES_PID=
frames_stop() {
    [[ -n $FRAMES_PID ]] || return 0
    kill "$FRAMES_PID" 2>/dev/null
    wait "$FRAMES_PID" 2>/dev/null || true
    FRAMES_PID=
}
BENCH_CLEANUPS+=(frames_stop)
# first_qr_frame DIR AFTER: the time of the first kept frame after AFTER that
# holds a QR code; fails when none does yet.
first_qr_frame() {
    local f at
    for f in $(ls "$1" | grep -E '^[0-9]+\.ppm$' | sort -n); do
        at=${f%.ppm}
        ((at > $2)) || continue
        if zbarimg -q --raw "$1/$f" >/dev/null 2>&1; then
            echo "$at"
            return 0
        fi
        # Read once: a frame without a code keeps none.
        rm -f "$1/$f"
    done
    return 1
}
shown=()
for ((i = 0; i < RUNS; i++)); do
    frames=$BENCH_TMP/frames-$i
    mkdir -p "$frames"
    DISPLAY=$SCREEN_DISPLAY QT_QPA_PLATFORM=xcb "$FRAMES" "$frames" >"$frames.out" 2>&1 &
    FRAMES_PID=$!
    bench_wait 10 grep -qx ready "$frames.out" || fail "bench_screen_frames did not start: $(cat "$frames.out")"
    ! first_qr_frame "$frames" 0 >/dev/null || fail "run $i: a QR code on the screen before lp"
    before=$(now_ms)
    print "Shown $i" "$PDF"
    t0=$(now_ms)
    bench_wait 30 eval 'at=$(first_qr_frame "$frames" "$before")' || fail "run $i: no frame with a QR code"
    # A window that came up before lp returned counts as no wait at all.
    shown+=($((at > t0 ? at - t0 : 0)))
    frames_stop
    rm -rf "$frames"
    stop_uploaders
done
echo "lp -> QR on screen: ${shown[*]} ms"
m_shown=$(printf '%s\n' "${shown[@]}" | median)
bench_row "lp returning -> QR code on screen, no screenshot program's cost (median of $RUNS)" "<= 300 ms" \
    "$m_shown ms (the screen grabbed every 10 ms)"

# --- remembered login: lp -> notification --------------------------------
# Each account keeps its own in a folder named by its uid, made by the runs above.
CONFIGS=$DATA/QORVPrint/configs/$(id -u "$PRINT_USER")/app_configs.json
BIG=$E2E/big.pdf
{ cat "$PDF"; head -c $((1024 * 1024 - $(stat -c %s "$PDF"))) /dev/urandom; } >"$BIG"
chmod 0644 "$BIG"
iso_ms() { echo $(($(date -d "$1" +%s%3N))); }
notes=()
for ((i = 0; i < RUNS; i++)); do
    printf '{"logonToken":"%s"}' "$TOKEN" >"$CONFIGS"
    chmod 0666 "$CONFIGS"
    seq=$(record_last_seq)
    print "Remembered $i" "$BIG"
    t0=$(now_ms)
    line=$(record_line 30 "$seq" '.kind == "http" and .path == "/miniprogram/Minapi/sendclient"') \
        || fail "run $i: no notification"
    notes+=($(($(iso_ms "$(jq -r .time <<<"$line")") - t0)))
    stop_uploaders
done
echo "lp -> notification: ${notes[*]} ms"
bench_row "remembered login: lp returning -> notification, 1 MB PDF (median of $RUNS)" "<= 1000 ms" \
    "$(printf '%s\n' "${notes[@]}" | median) ms"
