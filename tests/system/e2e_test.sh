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
#   accounts    two accounts print on one computer: the login the first one's
#               earlier uploader left in the shared configs folder moves into
#               its own folder; the second ticks the box and scans; each then
#               uploads without a scan with its own token, and neither can
#               read or replace the other's file. What one account plants in
#               the other's places (its configs and logs folders before its
#               first job, its spool folder) is moved aside by the backend,
#               and the owner's job goes through; two accounts whose names
#               differ only in case each print as themselves
#   duplex      a table of jobs with the PPD's Duplex, IPP's sides and both,
#               each uploaded with the two-sidedness it asked for (the first
#               one scanned with the box ticked, the others remembered)
#   writer      LibreOffice Writer, headless, as the test user, prints a
#               document of three pages with Chinese text and a title to the
#               queue: the PDF goes up whole (pages and text by pdftotext),
#               named by the title, through the QR code and the scan, and
#               two-sided as the Duplex that Writer sends reads
# Jobs are named by their titles (lp -t), as the ticket's "name" line keeps
# them: in the "name" field and in every window text.
# Every scenario ends with a search of every log for the token.
#
# From the build (tests/system/CMakeLists.txt), in the environment:
#   E2E_DIR (the backend's fixed folder), E2E_BACKEND, TAVIMO, PRINTSIM_BIN,
#   SCREEN_WM_CLOSE, E2E_PPD, E2E_ARTIFACTS
# Root only (cupsd runs a 0700 backend as root only when it is root itself);
# otherwise exit 77 (skip).
set -euo pipefail
export LC_ALL=C.UTF-8

SCENARIO=${1:?usage: e2e_test.sh print|remembered|clash|accounts|duplex|writer}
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
case $SCENARIO in print | remembered | clash | accounts | duplex | writer) ;; *) fail "no scenario $SCENARIO" ;; esac
if [[ $SCENARIO == writer ]]; then
    # The full Writer: its core prints through libcups; the -nogui build has
    # no printing and still exits 0.
    command -v soffice >/dev/null || skip "LibreOffice is not installed (libreoffice-writer)"
    dpkg-query -W -f='${Status}' libreoffice-core 2>/dev/null | grep -q 'install ok installed' \
        || skip "LibreOffice's core with printing (libreoffice-core) is not installed"
    for tool in pdfinfo pdftotext; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
fi

QUEUE=TolvoPrinter
ARTIFACTS=$E2E_ARTIFACTS/$SCENARIO
TOKEN=e2e-token-$$-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
PRINT_USER=tolvo-e2e-$$
# Every account the scenario adds; the cleanup removes them with what they run.
USERS=()
CUPS_DIR=$E2E_DIR/cups
SPOOL=$E2E_DIR/spool
USER_DIR=$SPOOL/$PRINT_USER
DATA=$E2E_DIR/data
LOGS_DIR=$DATA/QORVPrint/logs
SHARED_CONFIGS=$DATA/QORVPrint/configs
SETTINGS=$E2E_DIR/pagewell.conf
SYSLOG=

cleanup() {
    local rc=$?
    set +e
    # What the backend started as a test user goes with the user.
    local user
    for user in "${USERS[@]}"; do
        id "$user" >/dev/null 2>&1 || continue
        local -a pids
        mapfile -t pids < <(pgrep -u "$user")
        ((${#pids[@]} == 0)) || kill "${pids[@]}" 2>/dev/null
        screen_wait 5 no_user_processes "$user"
        mapfile -t pids < <(pgrep -u "$user")
        ((${#pids[@]} == 0)) || kill -KILL "${pids[@]}" 2>/dev/null
        # Qt's stand-in for a missing XDG_RUNTIME_DIR, made by the uploader.
        local runtime=/tmp/runtime-$user
        [[ -d $runtime && $(stat -c %U "$runtime") == "$user" ]] && rm -rf -- "$runtime"
        screen_wait 15 userdel "$user" 2>/dev/null
    done
    bash "$SUPPORT/cupsd-harness.sh" stop "$CUPS_DIR"
    printsim_stop
    screen_stop_xvfb
    syslog_release
    mkdir -p "$ARTIFACTS/logs"
    cp "$LOGS_DIR"/*/*.log "$CUPS_DIR"/log/error_log "$ARTIFACTS/logs/" 2>/dev/null
    [[ -n $SYSLOG ]] && cp "$SYSLOG" "$ARTIFACTS/logs/"
    [[ $rc == 0 ]] || echo "artifacts: $ARTIFACTS"
    exit "$rc"
}
no_user_processes() { ! pgrep -u "$1" >/dev/null; }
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
# The uploaders' shared working root, as the package makes it: root's, and
# each account's own folders in it are made by the backend.
install -d -m 0755 "$DATA" "$DATA/QORVPrint" "$LOGS_DIR" "$DATA/QORVPrint/configs"
install -m 0755 "$TAVIMO" "$E2E_DIR/bin/tavimo"
# Its HTTP client goes where it looks for it: beside itself.
install -m 0644 "$(dirname "$TAVIMO")/libtavimo-curl.so" "$E2E_DIR/bin/"
install -m 0644 "$SOURCE/images/PDFfolder.png" "$E2E_DIR/package/"
install -m 0644 "$SOURCE/images/ic_logo.png" "$SOURCE/images/device.png" "$E2E_DIR/package/images/"

printsim_start "$E2E_DIR/sim" --token "$TOKEN" >/dev/null || fail "the simulator did not start"
# add_user NAME: a throwaway account without a home or a login. Retried:
# another test adding or removing its user at the same moment holds the lock
# on the user database for a little while. --badname: names with capitals,
# as directory services hand them out.
add_user() {
    USERS+=("$1")
    screen_wait 15 useradd --system --badname --no-create-home --home-dir /nonexistent \
        --shell /usr/sbin/nologin "$1" || fail "could not add the user $1"
}
add_user "$PRINT_USER"
# The printing account's own X server, as on a desktop without systemd,
# where the backend opens a window only on a server of the printing user.
screen_start_xvfb "$E2E_DIR/x" "$PRINT_USER" || fail "Xvfb did not start"
SYSLOG=$E2E_DIR/syslog.txt
syslog_capture "$SYSLOG" || SYSLOG=
simulator_settings "$SETTINGS" "$DATA" "$SPOOL" "$E2E_DIR/package"
# cupsd hands DISPLAY and TOLVO_SETTINGS to the backend, whose launcher
# passes them on to the uploader.
SOCK=$(bash "$SUPPORT/cupsd-harness.sh" start "$CUPS_DIR" "$E2E_BACKEND" "$SCREEN_DISPLAY" \
    "TOLVO_SETTINGS=$SETTINGS") || fail "cupsd did not start"
bash "$SUPPORT/cupsd-harness.sh" add-queue "$CUPS_DIR" "$E2E_PPD" || fail "could not add $QUEUE"
echo "display $SCREEN_DISPLAY, simulator $PRINTSIM_API, cupsd $SOCK, printing as $PRINT_USER"

# as_user NAME: the following steps print, look and judge as NAME.
as_user() {
    PRINT_USER=$1
    # The screen becomes NAME's: its window opens only on its own server.
    screen_serve_as "$1" || fail "Xvfb as $1 did not start"
    USER_DIR=$SPOOL/$1
    CONFIGS=$SHARED_CONFIGS/$(id -u "$1")/app_configs.json
}
as_user "$PRINT_USER"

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
    device=$(cat "$SHARED_CONFIGS/$(id -u "$PRINT_USER")/.deviceId")
    local expected="$PRINTSIM_API/weixin/miniprogram/?id=$device&type=bind"
    cmp -s <(printf '%s' "$QR") <(printf '%s' "$expected") \
        || fail "QR code reads '$QR', the binding address is '$expected'"
    echo "QR code: $QR"
}
# scan: the phone binds with the QR code read last; the service hands out $TOKEN.
scan() {
    printsim_control bind "$(jq -nc --arg q "$QR" --arg t "$TOKEN" '{qr: $q, uploadInfo: {token: $t}}')" >/dev/null \
        || fail "the simulator could not play the scan"
}
# tick_remember_me: the box, centred at the foot of the right panel of the
# 640 x 420 window; its store goes to the account's own file.
tick_remember_me() {
    screen_click "$WIN" 448 387
    screen_wait 10 jq -e 'has("logonToken")' "$CONFIGS" >/dev/null 2>&1 || fail "clicking the box stored nothing in $CONFIGS"
}
# expect_remembered: the account's own file holds $TOKEN, owner-only in an
# owner-only folder.
expect_remembered() {
    jq -e --arg t "$TOKEN" '.logonToken == $t' "$CONFIGS" >/dev/null || fail "$PRINT_USER's token was not remembered"
    [[ $(stat -c '%U %a' "$CONFIGS") == "$PRINT_USER 600" ]] || fail "$CONFIGS: $(stat -c '%U %a' "$CONFIGS")"
    [[ $(stat -c '%U %a %F' "${CONFIGS%/*}") == "$PRINT_USER 700 directory" ]] \
        || fail "${CONFIGS%/*}: $(stat -c '%U %a %F' "${CONFIGS%/*}")"
}
# expect_named NAME: the window's texts of an upload named NAME (the log
# carries each text the window shows, in the same words).
expect_named() {
    local text
    for text in "开始上传文件 $1 ..." "上传文件 $1 成功，请稍后..."; do
        screen_wait 20 logged "$text" 1 || fail "the window never said: $text"
    done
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
    print "Quarterly Report.pdf" "$E2E_DIR/report.pdf" -o sides=one-sided
    FIRST=$JOB
    expect_captured "$E2E_DIR/report.pdf" "$JOB.pdf"
    ticket=$(cat "$USER_DIR/$JOB.job")
    [[ $(sed -n 1p <<<"$ticket") == dmCopies:1 && $(sed -n 2p <<<"$ticket") == "name:Quarterly Report" ]] \
        || fail "ticket: $ticket"
    [[ $(sed -n 3p <<<"$ticket") == Others:*sides=one-sided* ]] || fail "ticket's options: $ticket"
    echo "captured: $USER_DIR/$JOB.pdf and $USER_DIR/$JOB.job"

    step "print: the launcher started tavimo as $PRINT_USER; QR code; scan"
    PID=$(screen_wait 30 tavimo_pid >/dev/null && tavimo_pid) || fail "the backend started no tavimo as $PRINT_USER"
    expect_qr 01-qr
    scan
    expect_upload "$SEQ" "$JOB.pdf" "Quarterly Report" 0
    expect_named "Quarterly Report"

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
    print "Quarterly/Plan.odt" "$E2E_DIR/report.pdf"
    expect_captured "$E2E_DIR/report.pdf" "$JOB.pdf"
    [[ $(sed -n 2p "$USER_DIR/$JOB.job") == name:Quarterly:Plan ]] || fail "ticket: $(cat "$USER_DIR/$JOB.job")"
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
    tick_remember_me
    shot 02-remember-me
    scan
    expect_upload "$SEQ" "$JOB.pdf" First 0
    screen_wait 20 logged "$SUCCESS" 1 || fail "no success text"
    expect_remembered
    close_window "$PID"

    step "remembered: the second job uploads without a scan"
    SEQ=$(record_last_seq)
    print "Second" "$E2E_DIR/second.pdf"
    expect_captured "$E2E_DIR/second.pdf" "$JOB.pdf"
    PID=$(screen_wait 30 tavimo_pid >/dev/null && tavimo_pid) || fail "no tavimo for job $JOB"
    expect_upload "$SEQ" "$JOB.pdf" Second 1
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
    expect_upload "$SEQ" "Clash report-1.pdf" "Clash report" 0
    screen_wait 20 logged "$SUCCESS" 1 || fail "no success text"
    shot 02-success

    step "clash: closing deletes the ticket and the new PDF, not the old one"
    close_window "$PID"
    [[ ! -e $USER_DIR/1.job && ! -e "$USER_DIR/Clash report-1.pdf" ]] || fail "closing left: $(ls "$USER_DIR")"
    cmp -s "$E2E_DIR/old.pdf" "$USER_DIR/1.pdf" || fail "closing touched the old 1.pdf"
    ;;

accounts)
    ALPHA=$PRINT_USER ALPHA_TOKEN=$TOKEN
    BETA=tolvo-e2e-b-$$ BETA_TOKEN=e2e-token-b-$$-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
    add_user "$BETA"
    make_pdf "$E2E_DIR/alpha.pdf" "Tolvo Pagewell end-to-end test: account alpha"
    make_pdf "$E2E_DIR/beta.pdf" "Tolvo Pagewell end-to-end test: account beta"
    chmod 0644 "$E2E_DIR/alpha.pdf" "$E2E_DIR/beta.pdf"
    # uploads_unscanned TITLE PDF IS_DOUBLE: the current account's job goes up
    # with its own remembered token, no QR code scanned; the window closed.
    uploads_unscanned() {
        local seq
        seq=$(record_last_seq)
        print "$1.pdf" "$2"
        expect_captured "$2" "$JOB.pdf"
        PID=$(screen_wait 30 tavimo_pid >/dev/null && tavimo_pid) || fail "no tavimo for job $JOB"
        expect_upload "$seq" "$JOB.pdf" "$1" "$3"
        expect_no_scan "$seq"
        expect_named "$1"
        screen_wait 20 logged "$SUCCESS" "$((++SUCCESSES))" || fail "no success text for $1"
        close_window "$PID"
    }
    SUCCESSES=0

    step "accounts: $ALPHA's earlier uploader left its login in the shared configs folder"
    # As an earlier package left that folder (1777) in a data folder that no
    # upgrade went over: the uploader moves the login itself. The package's
    # upgrade moves it as root (the package test).
    chmod 1777 "$SHARED_CONFIGS"
    printf '{"logonToken":"%s"}' "$ALPHA_TOKEN" >"$SHARED_CONFIGS/app_configs.json"
    chown "$ALPHA:" "$SHARED_CONFIGS/app_configs.json"
    chmod 0600 "$SHARED_CONFIGS/app_configs.json"

    step "accounts: $ALPHA's job goes up without a scan; the login moved into its own folder"
    as_user "$ALPHA"
    TOKEN=$ALPHA_TOKEN
    uploads_unscanned "Alpha Report" "$E2E_DIR/alpha.pdf" 1
    [[ ! -e $SHARED_CONFIGS/app_configs.json ]] || fail "the login was left in the shared folder"
    expect_remembered
    logged "AppConfigs 配置文件已移入本账户文件夹：$SHARED_CONFIGS/app_configs.json -> $CONFIGS" 1 \
        || fail "no line of the move"
    echo "moved: $SHARED_CONFIGS/app_configs.json -> $CONFIGS"
    chmod 0755 "$SHARED_CONFIGS"

    step "accounts: before $BETA's first job, $ALPHA plants $BETA's configs and logs folders"
    # In the shared folders as an earlier package left them (1777), so that
    # the other account plants as itself; the backend moves each aside.
    shared_modes=$(stat -c %a "$SHARED_CONFIGS" "$LOGS_DIR")
    chmod 1777 "$SHARED_CONFIGS" "$LOGS_DIR"
    BETA_UID=$(id -u "$BETA")
    ALPHA_UID=$(id -u "$ALPHA")
    install -d -o "$ALPHA" -g "$ALPHA" -m 0700 "$E2E_DIR/alpha-home"
    plants=(
        "$SHARED_CONFIGS/$BETA_UID|mkdir -m 0777 '$SHARED_CONFIGS/$BETA_UID'|a folder"
        "$LOGS_DIR/$BETA_UID|ln -s '$E2E_DIR/alpha-home' '$LOGS_DIR/$BETA_UID'|a link"
    )
    for row in "${plants[@]}"; do
        IFS='|' read -r path plant what <<<"$row"
        runuser -u "$ALPHA" -- sh -c "$plant" || fail "$ALPHA could not plant $path"
    done

    step "accounts: $BETA has no login of its own: QR code, box ticked, scan"
    as_user "$BETA"
    TOKEN=$BETA_TOKEN
    SEQ=$(record_last_seq)
    print "Beta Report.pdf" "$E2E_DIR/beta.pdf" -o sides=one-sided
    expect_captured "$E2E_DIR/beta.pdf" "$JOB.pdf"
    for row in "${plants[@]}"; do
        IFS='|' read -r path plant what <<<"$row"
        grep -qF "[Job $JOB] Moved $path ($what of uid $ALPHA_UID) aside to $path.moved-aside-" \
            "$CUPS_DIR/log/error_log" || fail "no line of moving $path aside"
        [[ $(stat -c '%U %a %F' "$path") == "$BETA 700 directory" ]] || fail "$path: $(stat -c '%U %a %F' "$path")"
        aside=("$path".moved-aside-*)
        [[ ${#aside[@]} == 1 && $(stat -c %U "${aside[0]}") == "$ALPHA" ]] || fail "not moved aside whole: ${aside[*]}"
        echo "moved aside: $path ($what of $ALPHA's) -> ${aside[0]}"
    done
    read -r -d '' configs_mode logs_mode <<<"$shared_modes" || true
    chmod "$configs_mode" "$SHARED_CONFIGS"
    chmod "$logs_mode" "$LOGS_DIR"
    PID=$(screen_wait 30 tavimo_pid >/dev/null && tavimo_pid) || fail "no tavimo for job $JOB"
    expect_qr 01-beta-qr
    tick_remember_me
    scan
    expect_upload "$SEQ" "$JOB.pdf" "Beta Report" 0
    expect_named "Beta Report"
    screen_wait 20 logged "$SUCCESS" "$((++SUCCESSES))" || fail "no success text for $BETA"
    shot 02-beta-success
    expect_remembered
    close_window "$PID"
    [[ -z $(ls -A "$E2E_DIR/alpha-home") ]] || fail "$BETA's uploader wrote into $ALPHA's folder: $(ls -A "$E2E_DIR/alpha-home")"

    step "accounts: each account's next job goes up with its own token"
    uploads_unscanned "Beta Again" "$E2E_DIR/beta.pdf" 1
    expect_remembered
    as_user "$ALPHA"
    TOKEN=$ALPHA_TOKEN
    step "accounts: $ALPHA's spool folder belongs to $BETA (a uid used again) when $ALPHA prints"
    chown -R "$BETA:" "$USER_DIR"
    printf 'export SECRET=%s\n' "$$" >"$E2E_DIR/alpha-home/.bashrc"
    chown "$ALPHA:" "$E2E_DIR/alpha-home/.bashrc"
    chmod 0600 "$E2E_DIR/alpha-home/.bashrc"
    seq=$(record_last_seq)
    print "Alpha Again.pdf" "$E2E_DIR/alpha.pdf"
    expect_captured "$E2E_DIR/alpha.pdf" "$JOB.pdf"
    grep -qF "[Job $JOB] Moved $USER_DIR (a folder of uid $BETA_UID) aside to $USER_DIR.moved-aside-" \
        "$CUPS_DIR/log/error_log" || fail "no line of moving $USER_DIR aside"
    [[ $(stat -c '%U %a' "$USER_DIR") == "$ALPHA 700" ]] || fail "$USER_DIR: $(stat -c '%U %a' "$USER_DIR")"
    # What the other account did to the PDF before; now it cannot get in.
    if runuser -u "$BETA" -- ln -sfn "$E2E_DIR/alpha-home/.bashrc" "$USER_DIR/$JOB.pdf" 2>/dev/null; then
        fail "$BETA replaced $ALPHA's PDF by a link"
    fi
    PID=$(screen_wait 30 tavimo_pid >/dev/null && tavimo_pid) || fail "no tavimo for job $JOB"
    expect_upload "$seq" "$JOB.pdf" "Alpha Again" 1
    expect_no_scan "$seq"
    screen_wait 20 logged "$SUCCESS" "$((++SUCCESSES))" || fail "no success text for Alpha Again"
    close_window "$PID"
    expect_remembered
    echo "$BETA's folder moved aside; $ALPHA's job went up from a folder of its own"

    step "accounts: neither can read or replace the other's file"
    for pair in "$ALPHA $BETA $BETA_TOKEN" "$BETA $ALPHA $ALPHA_TOKEN"; do
        read -r me other TOKEN <<<"$pair"
        as_user "$other"
        theirs=$CONFIGS
        before=$(sha1sum "$theirs")
        folder=${theirs%/*}
        decoy=$SHARED_CONFIGS/decoy-$me
        attempts=(
            "cat '$theirs'"
            "printf x >'$theirs'"
            "printf x >'$folder/planted.json'"
            "mv '$folder' '$SHARED_CONFIGS/taken-$me'"
            "rm -rf '$folder'"
            "ln -sfn /tmp '$decoy' && mv -T '$decoy' '$folder'"
        )
        for attempt in "${attempts[@]}"; do
            if runuser -u "$me" -- sh -c "$attempt" >/dev/null 2>&1; then
                fail "$me could: $attempt"
            fi
        done
        rm -f -- "$decoy"
        [[ $(sha1sum "$theirs") == "$before" ]] || fail "$other's file changed"
        expect_remembered
        echo "$me: cannot read, write, move, delete or swap $other's $theirs"
    done
    TOKEN=$ALPHA_TOKEN

    step "accounts: two accounts whose names differ only in case print as themselves"
    UPPER=SecUpper$$ LOWER=secupper$$
    add_user "$LOWER"
    add_user "$UPPER"
    make_pdf "$E2E_DIR/lower.pdf" "Tolvo Pagewell end-to-end test: account $LOWER"
    make_pdf "$E2E_DIR/upper.pdf" "Tolvo Pagewell end-to-end test: account $UPPER"
    chmod 0644 "$E2E_DIR/lower.pdf" "$E2E_DIR/upper.pdf"
    for row in "$LOWER lower" "$UPPER upper"; do
        read -r who pdf <<<"$row"
        as_user "$who"
        print "$who's memo" "$E2E_DIR/$pdf.pdf"
        expect_captured "$E2E_DIR/$pdf.pdf" "$JOB.pdf"
        [[ $(stat -c '%U %a' "$USER_DIR") == "$who 700" ]] || fail "$USER_DIR: $(stat -c '%U %a' "$USER_DIR")"
        PID=$(screen_wait 30 tavimo_pid >/dev/null && tavimo_pid) || fail "the backend started no tavimo as $who"
        screen_wait 10 logged "\"$JOB\", \"$who\"]" 1 || fail "tavimo was not told the account $who"
        expect_qr "03-$pdf-qr"
        close_window "$PID"
        echo "$who: captured in $USER_DIR, tavimo ran as $who"
    done
    ;;
duplex)
    make_pdf "$E2E_DIR/sides.pdf" "Tolvo Pagewell end-to-end test: one or two sides"
    chmod 0644 "$E2E_DIR/sides.pdf"
    # options | is_double. A desktop dialog on this PPD sends Duplex alone;
    # lp -o sides gets Duplex added by cupsd; sides decides over Duplex.
    rows=(
        "-o Duplex=None|0"
        "-o Duplex=DuplexNoTumble|1"
        "-o Duplex=DuplexTumble|1"
        "-o sides=one-sided|0"
        "-o sides=two-sided-long-edge|1"
        "-o sides=two-sided-short-edge -o Duplex=None|1"
        "-o sides=one-sided -o Duplex=DuplexNoTumble|0"
        "|1"
        # Copies reach the ticket's dmCopies only: the upload has no field
        # for them (measured here, not judged).
        "-n 2 -o Duplex=None|0"
    )
    TABLE=$ARTIFACTS/duplex.txt
    printf '%-48s | %-9s | %-8s | %s\n' "lp options" is_double dmCopies "options cupsd passed (sides, Duplex)" >"$TABLE"
    SUCCESSES=0
    n=0
    for row in "${rows[@]}"; do
        IFS='|' read -r options double <<<"$row"
        title="Sides $((++n))"
        step "duplex: ${options:-no option} -> is_double $double"
        SEQ=$(record_last_seq)
        # shellcheck disable=SC2086 # the options are words
        print "$title" "$E2E_DIR/sides.pdf" $options
        expect_captured "$E2E_DIR/sides.pdf" "$JOB.pdf"
        # Read before the window's close deletes the ticket.
        passed=$(sed -n 's/^Others://p' "$USER_DIR/$JOB.job" | tr ' ' '\n' | grep -E '^(sides|Duplex)=' | paste -sd ' ') || true
        copies=$(sed -n 's/^dmCopies://p' "$USER_DIR/$JOB.job")
        PID=$(screen_wait 30 tavimo_pid >/dev/null && tavimo_pid) || fail "no tavimo for job $JOB"
        if ((n == 1)); then
            expect_qr 01-qr
            tick_remember_me
            scan
        fi
        expect_upload "$SEQ" "$JOB.pdf" "$title" "$double"
        ((n == 1)) || expect_no_scan "$SEQ"
        screen_wait 20 logged "$SUCCESS" "$((++SUCCESSES))" || fail "no success text for $title"
        close_window "$PID"
        printf '%-48s | %-9s | %-8s | %s\n' "${options:-(none)}" "$double" "$copies" "${passed:-(none)}" >>"$TABLE"
    done
    cat "$TABLE"
    ;;

writer)
    step "writer: soffice --headless --pt $QUEUE as $PRINT_USER, through the private cupsd"
    TITLE="季度报告 Quarterly Report"
    LO_HOME=$E2E_DIR/writer-home
    install -d -o "$PRINT_USER" -g "$PRINT_USER" -m 0700 "$LO_HOME"
    # Writer names the job by the document's file name (its title property
    # stays out of the job), which the backend keeps without the extension.
    DOC=$E2E_DIR/$TITLE.fodt
    install -m 0644 "$HERE/fixtures/writer-report.fodt" "$DOC"
    # What an administrator's queue default makes every dialog send: Writer
    # asks the queue for its PPD and sends its Duplex choice (no sides).
    CUPS_SERVER=$SOCK lpadmin -p "$QUEUE" -o Duplex=None || fail "could not set the queue's Duplex default"
    SEQ=$(record_last_seq)
    started=$SECONDS
    runuser -u "$PRINT_USER" -- env -i PATH=/usr/bin:/bin HOME="$LO_HOME" LC_ALL=C.UTF-8 CUPS_SERVER="$SOCK" \
        timeout 120 soffice --headless --norestore "-env:UserInstallation=file://$LO_HOME/profile" \
        --pt "$QUEUE" "$DOC" >"$ARTIFACTS/soffice.log" 2>&1 \
        || { cat "$ARTIFACTS/soffice.log"; fail "soffice --pt failed"; }
    echo "soffice printed in $((SECONDS - started)) s"
    # The job came in on the private cupsd's socket, from the test user.
    screen_wait 60 compgen -G "$USER_DIR/*.job" >/dev/null \
        || { cat "$ARTIFACTS/soffice.log"; lpstat -h "$SOCK" -W all -o; fail "no job from soffice reached $SOCK"; }
    JOB=$(basename "$(compgen -G "$USER_DIR/*.job" | head -n 1)" .job)
    grep -qE " $PRINT_USER .*\"POST /printers/$QUEUE HTTP/1.1\" 200 .* (Print-Job|Send-Document) successful-ok" \
        "$CUPS_DIR/log/access_log" || { cat "$CUPS_DIR/log/access_log"; fail "the private cupsd has no job of $PRINT_USER"; }
    screen_wait 30 test -s "$USER_DIR/$JOB.pdf" || fail "no PDF $USER_DIR/$JOB.pdf"
    ticket=$(cat "$USER_DIR/$JOB.job")
    echo "ticket: $ticket"
    [[ $(sed -n 2p <<<"$ticket") == "name:$TITLE" ]] || fail "the job is not named by the document's title: $ticket"
    options=$(sed -n 's/^Others://p' <<<"$ticket")
    [[ " $options " == *" Duplex=None "* && " $options " != *" sides="* ]] \
        || fail "Writer sent no Duplex=None without sides: $options"

    step "writer: QR code, scan, upload"
    PID=$(screen_wait 30 tavimo_pid >/dev/null && tavimo_pid) || fail "the backend started no tavimo as $PRINT_USER"
    expect_qr 01-qr
    scan
    expect_upload "$SEQ" "$JOB.pdf" "$TITLE" 0
    expect_named "$TITLE"
    screen_wait 20 logged "$SUCCESS" 1 || fail "no success text"
    shot 02-success
    # What the service received: every page and line of the document.
    uploaded=$(find "$PRINTSIM_UPLOADS" -type f -newer "$DOC" | head -n 1)
    [[ -n $uploaded ]] || fail "no uploaded file in $PRINTSIM_UPLOADS"
    pages=$(pdfinfo "$uploaded" | awk '$1 == "Pages:" { print $2 }')
    [[ $pages == 3 ]] || fail "the uploaded PDF has ${pages:-no} pages, the document 3"
    text=$(pdftotext -layout "$uploaded" -)
    page=0
    for line in "第一页：云打印测试 Page one" "第二页：二维码扫描 Page two" "第三页：上传完成 Page three"; do
        ((++page))
        pdftotext -f "$page" -l "$page" "$uploaded" - | grep -qF "$line" || { echo "$text"; fail "page $page lacks: $line"; }
    done
    echo "uploaded: $pages pages, each with its line of text"
    close_window "$PID"
    ;;
esac

step "no log line holds a token"
logs=("$LOGS_DIR"/*/*.log "$CUPS_DIR"/log/*)
[[ -n $SYSLOG ]] && logs+=("$SYSLOG")
for TOKEN in "$TOKEN" ${BETA_TOKEN:+"$BETA_TOKEN"}; do
    grep -qF -- "$TOKEN" "$PRINTSIM_RECORD" || fail "a token never reached the simulator: the search proves nothing"
    hits=$(token_hits "${logs[@]}")
    [[ $hits == 0 ]] || fail "$hits log lines hold a token"
done
echo "searched ${#logs[@]} log files${SYSLOG:+ and the system log}: no token"
echo "PASS ($SCENARIO)"
