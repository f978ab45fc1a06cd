#!/usr/bin/env bash
# tavimo itself under a real X server, against the print-service simulator
# over TLS with a throwaway CA. Everything is judged from outside the program:
# screenshots (ImageMagick), the QR code read back by zbarimg, the simulator's
# record, the files it leaves.
#
#   run 1: connecting -> QR code (byte for byte the binding address) -> the
#          remember-me box ticked -> the scan played -> upload, user lookup,
#          notification -> success text and a ticking countdown -> the quit
#          30 s later, with the job's files left in place
#   run 2: the remembered login uploads the next job without a scan; closing
#          the window deletes that job's ticket and PDF
#   run 3: the service offers a newer version of this package: the notice
#          takes the QR code's place
#   then:  no log line anywhere holds the token
#
# usage: screen_test.sh <tavimo> <tolvo-printsim> <tolvo_wm_close> <artifacts dir>
# The screenshots of each state stay in <artifacts dir>.
set -euo pipefail
export LC_ALL=C.UTF-8

TAVIMO=${1:?usage: screen_test.sh <tavimo> <tolvo-printsim> <tolvo_wm_close> <artifacts dir>}
export PRINTSIM_BIN=${2:?}
export SCREEN_WM_CLOSE=${3:?}
ARTIFACTS=${4:?}
HERE=$(cd "$(dirname "$0")" && pwd)
SOURCE=$(cd "$HERE/../../.." && pwd)
SUPPORT=$SOURCE/tests/support
# shellcheck source=../../support/printsim.sh
source "$SUPPORT/printsim.sh"
# shellcheck source=../../support/screen.sh
source "$SUPPORT/screen.sh"
# shellcheck source=../../support/checks.sh
source "$SUPPORT/checks.sh"

step() { echo "== $*"; }
for tool in Xvfb import convert zbarimg xdotool curl jq openssl cupsfilter sha1sum; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

TMP=$(mktemp -d)
TOKEN=screen-token-$$-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
TAVIMO_PIDS=()
cleanup() {
    local rc=$?
    set +e
    local pid
    for pid in "${TAVIMO_PIDS[@]}"; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    # A simulator stopped for the connecting screenshot would never end.
    [[ -n ${PRINTSIM_PID-} ]] && kill -CONT "$PRINTSIM_PID" 2>/dev/null
    printsim_stop
    screen_stop_xvfb
    syslog_release
    if ((rc != 0)); then
        show_logs_tail 40 "$TMP/data/QORVPrint/logs/"*/*.log "$TMP"/tavimo-*.out
        if [[ -n ${PRINTSIM_RECORD-} && -f $PRINTSIM_RECORD ]]; then
            echo "--- the simulator's last 30 records" >&2
            jq -c '{seq, time, kind, server, path, event, answer, refused, why}' "$PRINTSIM_RECORD" | tail -n 30 >&2
        fi
    fi
    # The program's own logs go with the screenshots (they hold no token).
    mkdir -p "$ARTIFACTS/logs"
    cp "$TMP/data/QORVPrint/logs/"*/*.log "$TMP"/tavimo-*.out "$ARTIFACTS/logs/" 2>/dev/null
    rm -rf "$TMP"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

rm -rf "$ARTIFACTS"
mkdir -p "$ARTIFACTS"
shot() {
    screen_shot "$ARTIFACTS/$1.png" || fail "no screenshot $1"
    echo "screenshot: $ARTIFACTS/$1.png"
}
alive() { kill -0 "$1" 2>/dev/null; }
gone() { ! alive "$1"; }

step "simulator, X server, settings, a job in the spool"
printsim_start "$TMP/sim" --token "$TOKEN" >/dev/null || fail "the simulator did not start"
screen_start_xvfb "$TMP/x" || fail "Xvfb did not start"
echo "display $SCREEN_DISPLAY, simulator $PRINTSIM_API"
SYSLOG=$TMP/syslog.txt
syslog_capture "$SYSLOG" || SYSLOG=

uploader_run_folders "$TMP" "$SOURCE"

make_pdf "$USER_DIR/42.pdf" "Tolvo Pagewell screen test, first job"
# A job name of two Chinese words (the escaped space of CUPS options) and
# single-sided printing.
printf 'dmCopies:1\nname:quarterly\nOthers:job-uuid=urn:uuid:0 sides=one-sided com.apple.print.JobInfo.PMJobName=季度\\ 报告' \
    >"$USER_DIR/42.job"

start_tavimo() {
    TOLVO_SETTINGS=$SETTINGS DISPLAY=$SCREEN_DISPLAY QT_QPA_PLATFORM=xcb \
        "$TAVIMO" "$@" >"$TMP/tavimo-$1.out" 2>&1 &
    TAVIMO_PIDS+=($!)
}
window_geometry() {
    eval "$(DISPLAY=$SCREEN_DISPLAY xdotool getwindowgeometry --shell "$1")"
}

step "run 1: connecting"
# With the simulator stopped, the TLS handshake waits, so the window holds
# its connecting state for as long as the screenshot takes.
kill -STOP "$PRINTSIM_PID"
start_tavimo 42 tester
PID1=${TAVIMO_PIDS[-1]}
WIN=$(screen_wait_window 20 Tolvo) || { kill -CONT "$PRINTSIM_PID"; cat "$TMP/tavimo-42.out" >&2; fail "no window titled Tolvo"; }
window_geometry "$WIN"
[[ $WIDTH == 640 && $HEIGHT == 420 ]] || { kill -CONT "$PRINTSIM_PID"; fail "window is ${WIDTH}x$HEIGHT, not 640x420"; }
echo "window $WIN at $X,$Y, ${WIDTH}x$HEIGHT"
painted() {
    screen_shot "$TMP/probe.png" &&
        [[ $(convert "$TMP/probe.png" -crop "640x420+$X+$Y" -format '%[fx:mean>0.1]' info:) == 1 ]]
}
screen_wait 20 painted || { kill -CONT "$PRINTSIM_PID"; fail "the window was never painted"; }
shot 01-connecting
if screen_qr "$ARTIFACTS/01-connecting.png" >/dev/null; then
    kill -CONT "$PRINTSIM_PID"
    fail "a QR code shows before the session is connected"
fi
kill -CONT "$PRINTSIM_PID"

step "run 1: the QR code once connected"
QR=$(screen_wait_qr 30 "$ARTIFACTS/02-qr.png") || fail "no QR code on the screen"
echo "screenshot: $ARTIFACTS/02-qr.png"
DEVICE_ID=$(cat "$DATA/QORVPrint/configs/$(id -u)/.deviceId")
[[ $DEVICE_ID =~ ^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$ ]] || fail "device id: $DEVICE_ID"
EXPECTED_QR="$PRINTSIM_API/weixin/miniprogram/?id=$DEVICE_ID&type=bind"
cmp <(printf '%s' "$QR") <(printf '%s' "$EXPECTED_QR") \
    || fail "QR code reads '$QR', the binding address is '$EXPECTED_QR'"
echo "QR code: $QR"

step "run 1: the update check asks for this package, which has no newer version"
# The simulator offers a newer version of the macOS package only: asked for
# that one, the notice would take the QR code's place for the whole run.
CHECK=$(record_line 20 0 '.path == "/Index/Api/check_version"') || fail "no update check reached the simulator"
PLATFORM=$(jq -r '.form.platform' <<<"$CHECK")
[[ -n $PLATFORM && $PLATFORM != qorv.driver.macOS ]] || fail "the update check asked for the platform '$PLATFORM'"
screen_wait 20 logged 'AppUpdater 无需更新' 1 || fail "the update check found an update for '$PLATFORM'"
shot 02-qr-after-check
screen_qr "$ARTIFACTS/02-qr-after-check.png" >/dev/null || fail "the QR code is gone after the update check"
echo "asked for $PLATFORM: no update, the QR code stays"

step "run 1: ticking 保持登录状态"
# The box is centred at the foot of the right panel (0.4 of the width goes
# to the left panel; 20 points of margin below it).
screen_click "$WIN" 448 387
CONFIGS=$DATA/QORVPrint/configs/$(id -u)/app_configs.json
screen_wait 10 jq -e 'has("logonToken")' "$CONFIGS" >/dev/null 2>&1 \
    || fail "clicking the box stored nothing in $CONFIGS"
shot 03-remember-me

step "run 1: the scan"
# The file server holds its answer for 3 s, so the upload's progress text
# stays on screen long enough to be seen.
printsim_control answer '{"path":"/Upload/index","delayMs":3000,"times":1}' >/dev/null
SEQ=$(record_last_seq)
printsim_control bind "$(jq -nc --arg q "$QR" '{qr: $q}')" >/dev/null || fail "the simulator could not play the scan"
screen_wait 20 logged '正在上传 季度 报告' 1 || fail "no progress text was logged"
shot 04-uploading
screen_qr "$ARTIFACTS/04-uploading.png" >/dev/null && fail "the QR code still shows during the upload"

expect_upload "$SEQ" 42.pdf "季度 报告" 0

step "run 1: success, countdown, quit"
screen_wait 20 logged '文件上传成功，请在小程序查看已上传的文件。' 1 || fail "no success text"
SUCCESS_AT=$SECONDS
shot 05-success
# The countdown label in the header's right end changes once a second.
HEADER="140x70+$((X + 500))+$Y"
FIRST=$(screen_region_sum "$ARTIFACTS/05-success.png" "$HEADER")
ticked() { screen_shot "$TMP/tick.png" && [[ $(screen_region_sum "$TMP/tick.png" "$HEADER") != "$FIRST" ]]; }
screen_wait 5 ticked || fail "the countdown label does not change"
cp "$TMP/tick.png" "$ARTIFACTS/06-countdown.png"
echo "screenshot: $ARTIFACTS/06-countdown.png"
[[ $(stat -c %a "$CONFIGS") == 600 && $(stat -c %a "${CONFIGS%/*}") == 700 ]] || fail "$CONFIGS is not 0600 in a 0700 folder"
jq -e --arg t "$TOKEN" '.logonToken == $t' "$CONFIGS" >/dev/null || fail "the token was not remembered"

screen_wait 45 gone "$PID1" || fail "tavimo did not quit after the countdown"
status=0
wait "$PID1" || status=$?
[[ $status == 0 ]] || fail "tavimo ended with status $status after the countdown"
elapsed=$((SECONDS - SUCCESS_AT))
((elapsed >= 25)) || fail "tavimo quit $elapsed s after the success text, before its 30 s countdown"
echo "quit $elapsed s after the success text"
[[ -f $USER_DIR/42.pdf && -f $USER_DIR/42.job ]] || fail "the countdown's quit removed the job's files"

step "run 2: the remembered login uploads without a scan"
make_pdf "$USER_DIR/43.pdf" "Tolvo Pagewell screen test, second job"
printf 'dmCopies:2\nname:second\nOthers:job-uuid=urn:uuid:1' >"$USER_DIR/43.job"
SEQ=$(record_last_seq)
start_tavimo 43 tester
PID2=${TAVIMO_PIDS[-1]}
UPLOAD=$(record_line 30 "$SEQ" '.kind == "http" and .server == "files" and .path == "/Upload/index"') \
    || { record_show ".seq > $SEQ"; fail "the remembered login uploaded nothing"; }
SHA1=$(sha1sum "$USER_DIR/43.pdf" | cut -d' ' -f1)
expect_json "$UPLOAD" ".file.filename == \"43.pdf\" and .file.sha1 == \"$SHA1\"" "second upload's file"
# No PMJobName in this ticket: the name line names the job, as on Linux.
expect_json "$UPLOAD" '.form.name == "second" and .form.token == $t and .form.is_double == "1"' "second upload's fields"
expect_no_scan "$SEQ"
screen_wait 20 logged '文件上传成功，请在小程序查看已上传的文件。' 2 || fail "no success text in run 2"
shot 07-remembered-success

step "run 2: closing the window"
WIN=$(screen_window Tolvo) || fail "run 2 has no window"
screen_close "$WIN" || fail "could not send the close"
screen_wait 10 gone "$PID2" || fail "closing the window did not end tavimo"
status=0
wait "$PID2" || status=$?
[[ $status == 0 ]] || fail "tavimo ended with status $status after the close"
[[ ! -e $USER_DIR/43.job && ! -e $USER_DIR/43.pdf ]] || fail "closing left $(ls "$USER_DIR")"
[[ -f $USER_DIR/42.pdf && -f $USER_DIR/42.job ]] || fail "closing run 2 touched job 42's files"

step "run 3: a newer version of this package shows the notice"
printsim_control config "$(jq -nc --arg p "$PLATFORM" '{versions: {($p): "99.0.0"}}')" >/dev/null \
    || fail "the simulator took no version for $PLATFORM"
make_pdf "$USER_DIR/44.pdf" "Tolvo Pagewell screen test, third job"
printf 'dmCopies:1\nname:third\nOthers:job-uuid=urn:uuid:2' >"$USER_DIR/44.job"
start_tavimo 44 tester
PID3=${TAVIMO_PIDS[-1]}
screen_wait 30 logged '需升级到 99.0.0' 1 || fail "the update check did not see the newer version"
WIN=$(screen_wait_window 20 Tolvo) || fail "run 3 has no window"
no_qr() { screen_shot "$TMP/notice.png" && ! screen_qr "$TMP/notice.png" >/dev/null; }
screen_wait 10 no_qr || fail "the QR code still shows beside the update notice"
cp "$TMP/notice.png" "$ARTIFACTS/08-update-notice.png"
echo "screenshot: $ARTIFACTS/08-update-notice.png"
screen_close "$WIN" || fail "could not send the close"
screen_wait 10 gone "$PID3" || fail "closing the window did not end tavimo"
wait "$PID3" || fail "tavimo ended with status $? after the close"

step "no log line holds the token"
grep -qF -- "$TOKEN" "$PRINTSIM_RECORD" || fail "the token never reached the simulator: the grep below proves nothing"
logs=("$LOGS_DIR/"*.log "$TMP"/tavimo-*.out)
[[ -n $SYSLOG ]] && logs+=("$SYSLOG")
hits=$(token_hits "${logs[@]}")
[[ $hits == 0 ]] || fail "$hits log lines hold the token"
echo "searched ${#logs[@]} log files${SYSLOG:+ (with the system log)}: no token"

step "Qt found nothing wrong with the start-up"
# What Qt says about a broken set-up (a connection to a missing object, the
# application object on another thread) goes to standard error only, which a
# desktop session hands to its journal.
if grep -hE 'QObject::connect|not created in the main\(\) thread' "$TMP"/tavimo-*.out; then
    fail "tavimo's standard error has Qt warnings about its set-up"
fi
echo "PASS"
