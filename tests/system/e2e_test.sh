#!/usr/bin/env bash
# The whole road of a print job through real parts: lp as an ordinary user ->
# a private cupsd and the TolvoPrinter queue -> the tolvopdf backend (a build
# whose fixed paths point into the test folder) -> the spool files -> the
# session launcher's privilege drop -> tavimo under Xvfb -> the QR code read
# off the screen by zbarimg -> the scan played by the simulator -> upload,
# user lookup, notification -> countdown and quit. Judged from outside: the
# simulator's record, the spool files, screenshots, the logs.
#
# usage: e2e_test.sh <scenario>
#   print       the road above; the countdown's quit leaves the job's files;
#               closing the window of the next job deletes its ticket and PDF
#   remembered  "保持登录状态" ticked on the first job: the second uploads
#               without a scan
#   clash       the job id's PDF is left from an earlier run: the new PDF goes
#               up, the old one stays untouched
# Every scenario ends with a search of every log for the token.
#
# From the build (tests/system/CMakeLists.txt), in the environment:
#   E2E_DIR (the backend's fixed folder), E2E_BACKEND, TAVIMO, PRINTSIM_BIN,
#   SCREEN_WM_CLOSE, E2E_PPD, E2E_ARTIFACTS
# Root only (cupsd runs a 0700 backend as root only when it is root itself);
# otherwise exit 77 (skip).
set -euo pipefail
export LC_ALL=C.UTF-8

SCENARIO=${1:?usage: e2e_test.sh print|remembered|clash}
HERE=$(cd "$(dirname "$0")" && pwd)
SUPPORT=$(cd "$HERE/../support" && pwd)
SOURCE=$(cd "$HERE/../.." && pwd)
# shellcheck source=../support/printsim.sh
source "$SUPPORT/printsim.sh"
# shellcheck source=../support/screen.sh
source "$SUPPORT/screen.sh"
# shellcheck source=../support/checks.sh
source "$SUPPORT/checks.sh"

step() { echo "== $*"; }
skip() { echo "SKIP: $*"; exit 77; }

[[ $(id -u) -eq 0 ]] || skip "runs a private cupsd with a root backend and prints as a test user: run as root"
for tool in cupsd lpadmin lp lpstat cupsfilter useradd userdel runuser pgrep Xvfb import convert zbarimg \
    xdotool curl jq sha1sum; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
for var in E2E_DIR E2E_BACKEND TAVIMO PRINTSIM_BIN SCREEN_WM_CLOSE E2E_PPD E2E_ARTIFACTS; do
    [[ -n ${!var:-} ]] || fail "$var is not set"
done
case $SCENARIO in print | remembered | clash) ;; *) fail "no scenario $SCENARIO" ;; esac

QUEUE=TolvoPrinter
ARTIFACTS=$E2E_ARTIFACTS/$SCENARIO
TOKEN=e2e-token-$$-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
PRINT_USER=tolvo-e2e-$$
CUPS_DIR=$E2E_DIR/cups
SPOOL=$E2E_DIR/spool
USER_DIR=$SPOOL/$PRINT_USER
DATA=$E2E_DIR/data
LOGS_DIR=$DATA/QORVPrint/logs
CONFIGS=$DATA/QORVPrint/configs/app_configs.json
SETTINGS=$E2E_DIR/pagewell.conf
SYSLOG=

cleanup() {
    local rc=$?
    set +e
    # What the backend started as the test user goes with the user.
    if id "$PRINT_USER" >/dev/null 2>&1; then
        local -a pids
        mapfile -t pids < <(pgrep -u "$PRINT_USER")
        ((${#pids[@]} == 0)) || kill "${pids[@]}" 2>/dev/null
        screen_wait 5 no_user_processes
        mapfile -t pids < <(pgrep -u "$PRINT_USER")
        ((${#pids[@]} == 0)) || kill -KILL "${pids[@]}" 2>/dev/null
        # Qt's stand-in for a missing XDG_RUNTIME_DIR, made by the uploader.
        local runtime=/tmp/runtime-$PRINT_USER
        [[ -d $runtime && $(stat -c %U "$runtime") == "$PRINT_USER" ]] && rm -rf -- "$runtime"
        screen_wait 15 userdel "$PRINT_USER" 2>/dev/null
    fi
    bash "$SUPPORT/cupsd-harness.sh" stop "$CUPS_DIR"
    printsim_stop
    screen_stop_xvfb
    syslog_release
    mkdir -p "$ARTIFACTS/logs"
    cp "$LOGS_DIR"/*.log "$CUPS_DIR"/log/error_log "$ARTIFACTS/logs/" 2>/dev/null
    [[ -n $SYSLOG ]] && cp "$SYSLOG" "$ARTIFACTS/logs/"
    [[ $rc == 0 ]] || echo "artifacts: $ARTIFACTS"
    exit "$rc"
}
no_user_processes() { ! pgrep -u "$PRINT_USER" >/dev/null; }
trap cleanup EXIT
trap 'exit 143' TERM INT

shot() {
    screen_shot "$ARTIFACTS/$1.png" || fail "no screenshot $1"
    echo "screenshot: $ARTIFACTS/$1.png"
}

step "the backend's folder, the simulator, the X server, cupsd and the queue"
rm -rf "$ARTIFACTS" "$E2E_DIR"
mkdir -p "$ARTIFACTS"
# Everything the test user and cupsd's lp user must reach: world-traversable.
install -d -m 0755 "$E2E_DIR" "$E2E_DIR/bin" "$E2E_DIR/package" "$E2E_DIR/package/images"
install -d -m 0755 "$SPOOL"
# The uploaders' shared working root, as the package makes it.
install -d -m 1777 "$DATA" "$DATA/QORVPrint" "$LOGS_DIR" "$DATA/QORVPrint/configs"
install -m 0755 "$TAVIMO" "$E2E_DIR/bin/tavimo"
install -m 0644 "$SOURCE/images/PDFfolder.png" "$E2E_DIR/package/"
install -m 0644 "$SOURCE/images/ic_logo.png" "$SOURCE/images/device.png" "$E2E_DIR/package/images/"

printsim_start "$E2E_DIR/sim" --token "$TOKEN" >/dev/null || fail "the simulator did not start"
screen_start_xvfb "$E2E_DIR/x" || fail "Xvfb did not start"
SYSLOG=$E2E_DIR/syslog.txt
syslog_capture "$SYSLOG" || SYSLOG=
simulator_settings "$SETTINGS" "$DATA" "$SPOOL" "$E2E_DIR/package"
# cupsd hands DISPLAY and TOLVO_SETTINGS to the backend, whose launcher
# passes them on to the uploader.
SOCK=$(bash "$SUPPORT/cupsd-harness.sh" start "$CUPS_DIR" "$E2E_BACKEND" "$SCREEN_DISPLAY" \
    "TOLVO_SETTINGS=$SETTINGS") || fail "cupsd did not start"
bash "$SUPPORT/cupsd-harness.sh" add-queue "$CUPS_DIR" "$E2E_PPD" || fail "could not add $QUEUE"
# Retried: another test adding or removing its user at the same moment holds
# the lock on the user database for a little while.
screen_wait 15 useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
    "$PRINT_USER" || fail "could not add the user $PRINT_USER"
echo "display $SCREEN_DISPLAY, simulator $PRINTSIM_API, cupsd $SOCK, printing as $PRINT_USER"

# print TITLE FILE [lp options...]: prints as the test user, sets JOB.
print() {
    local title=$1 file=$2
    shift 2
    local request
    request=$(runuser -u "$PRINT_USER" -- env CUPS_SERVER="$SOCK" lp -d "$QUEUE" -t "$title" "$@" "$file") \
        || fail "lp refused the job"
    JOB=${request#request id is "$QUEUE"-}
    JOB=${JOB%% *}
    [[ $JOB =~ ^[0-9]+$ ]] || fail "no job number in: $request"
    echo "$request"
}
# The uploader the backend started for the newest job, as the test user.
tavimo_pid() {
    local pid
    pid=$(pgrep -n -u "$PRINT_USER" -x tavimo) || return 1
    printf '%s\n' "$pid"
}
gone() { ! kill -0 "$1" 2>/dev/null; }
# Waits for the job's ticket, checks the captured files; prints nothing.
expect_captured() {
    local printed=$1 pdf=$2
    screen_wait 60 test -s "$USER_DIR/$JOB.job" || { lpstat -h "$SOCK" -l -o; fail "no ticket $USER_DIR/$JOB.job"; }
    [[ $(stat -c '%U %a' "$USER_DIR/$JOB.job") == "$PRINT_USER 600" ]] || fail "ticket owner/mode: $(stat -c '%U %a' "$USER_DIR/$JOB.job")"
    [[ $(stat -c '%U %a' "$USER_DIR/$pdf") == "$PRINT_USER 600" ]] || fail "PDF owner/mode: $(stat -c '%U %a' "$USER_DIR/$pdf")"
    cmp -s "$printed" "$USER_DIR/$pdf" || fail "the captured $pdf differs from the printed PDF"
}
# Waits for the window of the newest tavimo and its QR code; sets WIN, QR.
expect_qr() {
    local name=$1
    WIN=$(screen_wait_window 30 Tolvo) || fail "no window titled Tolvo"
    QR=$(screen_wait_qr 30 "$ARTIFACTS/$name.png") || fail "no QR code on the screen"
    echo "screenshot: $ARTIFACTS/$name.png"
    local device
    device=$(cat "$DATA/QORVPrint/.deviceId")
    local expected="$PRINTSIM_API/weixin/miniprogram/?id=$device&type=bind"
    cmp -s <(printf '%s' "$QR") <(printf '%s' "$expected") \
        || fail "QR code reads '$QR', the binding address is '$expected'"
    echo "QR code: $QR"
}
scan() {
    printsim_control bind "$(jq -nc --arg q "$QR" '{qr: $q}')" >/dev/null || fail "the simulator could not play the scan"
}
close_window() {
    local pid=$1
    WIN=$(screen_window Tolvo) || fail "no window to close"
    screen_close "$WIN" || fail "could not send the close"
    screen_wait 15 gone "$pid" || fail "closing the window did not end tavimo"
}
SUCCESS='文件上传成功，请在小程序查看已上传的文件。'

case $SCENARIO in
print)
    step "print: lp -> backend -> spool"
    make_pdf "$E2E_DIR/report.pdf" "Tolvo Pagewell end-to-end test: the road of one job"
    chmod 0644 "$E2E_DIR/report.pdf"
    SEQ=$(record_last_seq)
    print "Quarterly/Report.odt" "$E2E_DIR/report.pdf" -o sides=one-sided
    FIRST=$JOB
    expect_captured "$E2E_DIR/report.pdf" "$JOB.pdf"
    ticket=$(cat "$USER_DIR/$JOB.job")
    [[ $(sed -n 1p <<<"$ticket") == dmCopies:1 && $(sed -n 2p <<<"$ticket") == name:Quarterly:Report ]] \
        || fail "ticket: $ticket"
    [[ $(sed -n 3p <<<"$ticket") == Others:*sides=one-sided* ]] || fail "ticket's options: $ticket"
    echo "captured: $USER_DIR/$JOB.pdf and $USER_DIR/$JOB.job"

    step "print: the launcher started tavimo as $PRINT_USER; QR code; scan"
    PID=$(screen_wait 30 tavimo_pid >/dev/null && tavimo_pid) || fail "the backend started no tavimo as $PRINT_USER"
    expect_qr 01-qr
    scan
    expect_upload "$SEQ" "$JOB.pdf" "$JOB.pdf" 0

    step "print: notification, countdown, quit"
    screen_wait 20 logged "$SUCCESS" 1 || fail "no success text"
    SUCCESS_AT=$SECONDS
    shot 02-success-countdown
    screen_wait 45 gone "$PID" || fail "tavimo did not quit after its countdown"
    elapsed=$((SECONDS - SUCCESS_AT))
    ((elapsed >= 25)) || fail "tavimo quit $elapsed s after the success text, before its 30 s countdown"
    echo "quit $elapsed s after the success text"
    [[ -f $USER_DIR/$JOB.pdf && -f $USER_DIR/$JOB.job ]] || fail "the countdown's quit removed the job's files"

    step "print: closing the window of the next job deletes its files"
    print "Second" "$E2E_DIR/report.pdf"
    expect_captured "$E2E_DIR/report.pdf" "$JOB.pdf"
    PID=$(screen_wait 30 tavimo_pid >/dev/null && tavimo_pid) || fail "no tavimo for job $JOB"
    expect_qr 03-second-qr
    close_window "$PID"
    [[ ! -e $USER_DIR/$JOB.job && ! -e $USER_DIR/$JOB.pdf ]] || fail "closing left: $(ls "$USER_DIR")"
    [[ -f $USER_DIR/$FIRST.pdf && -f $USER_DIR/$FIRST.job ]] || fail "closing job $JOB touched job $FIRST"
    echo "closed: $JOB.job and $JOB.pdf deleted, job $FIRST's files kept"
    ;;

remembered)
    step "remembered: first job, box ticked, scan"
    make_pdf "$E2E_DIR/first.pdf" "Tolvo Pagewell end-to-end test: first job"
    make_pdf "$E2E_DIR/second.pdf" "Tolvo Pagewell end-to-end test: second job, no scan"
    chmod 0644 "$E2E_DIR/first.pdf" "$E2E_DIR/second.pdf"
    SEQ=$(record_last_seq)
    print "First" "$E2E_DIR/first.pdf" -o sides=one-sided
    expect_captured "$E2E_DIR/first.pdf" "$JOB.pdf"
    PID=$(screen_wait 30 tavimo_pid >/dev/null && tavimo_pid) || fail "no tavimo for job $JOB"
    expect_qr 01-qr
    # The box is centred at the foot of the right panel of the 640 x 420 window.
    screen_click "$WIN" 448 387
    screen_wait 10 jq -e 'has("logonToken")' "$CONFIGS" >/dev/null 2>&1 || fail "clicking the box stored nothing"
    shot 02-remember-me
    scan
    expect_upload "$SEQ" "$JOB.pdf" "$JOB.pdf" 0
    screen_wait 20 logged "$SUCCESS" 1 || fail "no success text"
    jq -e --arg t "$TOKEN" '.logonToken == $t' "$CONFIGS" >/dev/null || fail "the token was not remembered"
    [[ $(stat -c '%U %a' "$CONFIGS") == "$PRINT_USER 600" ]] || fail "$CONFIGS: $(stat -c '%U %a' "$CONFIGS")"
    close_window "$PID"

    step "remembered: the second job uploads without a scan"
    SEQ=$(record_last_seq)
    print "Second" "$E2E_DIR/second.pdf"
    expect_captured "$E2E_DIR/second.pdf" "$JOB.pdf"
    PID=$(screen_wait 30 tavimo_pid >/dev/null && tavimo_pid) || fail "no tavimo for job $JOB"
    expect_upload "$SEQ" "$JOB.pdf" "$JOB.pdf" 1
    expect_no_scan "$SEQ"
    screen_wait 20 logged "$SUCCESS" 2 || fail "no success text for the second job"
    shot 03-second-success
    close_window "$PID"
    ;;

clash)
    step "clash: the job id's PDF is left from an earlier run"
    make_pdf "$E2E_DIR/old.pdf" "Tolvo Pagewell end-to-end test: the OLD job, must not go up"
    make_pdf "$E2E_DIR/new.pdf" "Tolvo Pagewell end-to-end test: the NEW job"
    chmod 0644 "$E2E_DIR/new.pdf"
    # A fresh scheduler numbers its first job 1.
    install -d -o "$PRINT_USER" -g "$PRINT_USER" -m 0700 "$USER_DIR"
    install -o "$PRINT_USER" -g "$PRINT_USER" -m 0600 "$E2E_DIR/old.pdf" "$USER_DIR/1.pdf"
    SEQ=$(record_last_seq)
    print "Clash report" "$E2E_DIR/new.pdf" -o sides=one-sided
    [[ $JOB == 1 ]] || fail "the fresh cupsd numbered the job $JOB, not 1"
    expect_captured "$E2E_DIR/new.pdf" "Clash report-1.pdf"
    cmp -s "$E2E_DIR/old.pdf" "$USER_DIR/1.pdf" || fail "the old 1.pdf was overwritten"
    echo "captured: $USER_DIR/Clash report-1.pdf beside the old 1.pdf"
    PID=$(screen_wait 30 tavimo_pid >/dev/null && tavimo_pid) || fail "no tavimo for job $JOB"
    expect_qr 01-qr
    screen_wait 10 logged "\"1\", \"$PRINT_USER\", \"Clash report-1.pdf\"]" 1 || fail "tavimo was not told the clash name"
    scan
    expect_upload "$SEQ" "Clash report-1.pdf" "Clash report-1.pdf" 0
    screen_wait 20 logged "$SUCCESS" 1 || fail "no success text"
    shot 02-success

    step "clash: closing deletes the ticket and the new PDF, not the old one"
    close_window "$PID"
    [[ ! -e $USER_DIR/1.job && ! -e "$USER_DIR/Clash report-1.pdf" ]] || fail "closing left: $(ls "$USER_DIR")"
    cmp -s "$E2E_DIR/old.pdf" "$USER_DIR/1.pdf" || fail "closing touched the old 1.pdf"
    ;;
esac

step "no log line holds the token"
grep -qF -- "$TOKEN" "$PRINTSIM_RECORD" || fail "the token never reached the simulator: the search proves nothing"
logs=("$LOGS_DIR"/*.log "$CUPS_DIR"/log/*)
[[ -n $SYSLOG ]] && logs+=("$SYSLOG")
hits=$(token_hits "${logs[@]}")
[[ $hits == 0 ]] || fail "$hits log lines hold the token"
echo "searched ${#logs[@]} log files${SYSLOG:+ and the system log}: no token"
echo "PASS ($SCENARIO)"
