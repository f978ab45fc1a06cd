#!/usr/bin/env bash
# The main job, on this machine, against the local print-service simulator:
# installs what it needs, builds, makes a throwaway CA, starts the simulator
# on loopback, installs the built package and so the TolvoPrinter queue
# (starting cupsd when none runs), points the uploader at the simulator,
# starts Xvfb when there is no display, prints a sample PDF with
# `lp -d TolvoPrinter`, reads the QR code off the screen as a phone would,
# has the simulator play that scan, follows the upload to the end and prints
# a report. Screenshots of each stage go to build/demo/<time>/.
#
# usage (as root): bash scripts/demo.sh [--keep]   (or: sudo bash scripts/demo.sh)
#   --keep   leave the package installed afterwards (the settings are put
#            back all the same)
# Everything it started or changed is put back when it ends, also on failure
# or Ctrl-C: the simulator, Xvfb, a cupsd it started, the package it
# installed, /etc/tolvo/pagewell.conf, the print user it made.
set -euo pipefail
export LC_ALL=C.UTF-8
cd "$(dirname "$0")/.."
ROOT=$PWD

KEEP=0
for arg in "$@"; do
    case $arg in
        --keep) KEEP=1 ;;
        -h | --help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "demo: unknown option $arg (see --help)" >&2; exit 2 ;;
    esac
done
if [[ $(id -u) -ne 0 ]]; then
    echo "demo: installs a package and prints through CUPS; run it as root: sudo bash scripts/demo.sh, or bash scripts/demo.sh in a root shell" >&2
    exit 1
fi

PACKAGE=tolvo-pagewell
QUEUE=TolvoPrinter
SETTINGS=/etc/tolvo/pagewell.conf
SPOOL=/var/spool/tolvopdf
WORK_ROOT=/var/lib/QORVPrint
BUILD=$ROOT/build/release
SHOTS=$ROOT/build/demo/$(date -u +%Y%m%d-%H%M%S)
SUCCESS='文件上传成功，请在小程序查看已上传的文件。'

say() { echo "demo: $*"; }
stage() { echo; echo "== $*"; }

stage "installing what the build and the demo need"
bash scripts/bootstrap.sh

# shellcheck source=../tests/support/printsim.sh
source "$ROOT/tests/support/printsim.sh"
# shellcheck source=../tests/support/screen.sh
source "$ROOT/tests/support/screen.sh"
# shellcheck source=../tests/support/checks.sh
source "$ROOT/tests/support/checks.sh"
# shellcheck source=../tests/support/print-job.sh
source "$ROOT/tests/support/print-job.sh"

stage "building (the plain build in build/release)"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

# The undo stack: each step that changes the machine pushes the command that
# takes the change back (before the step when it can fail half-way), and
# cleanup() runs them last first, each one whatever became of the others, on
# success, failure or Ctrl-C alike.
UNDO=()
undo() { UNDO+=("$(printf '%q ' "$@")"); }
cleanup() {
    local rc=$? i
    set +e
    echo
    echo "== cleaning up"
    for ((i = ${#UNDO[@]} - 1; i >= 0; i--)); do
        eval "${UNDO[i]}" || say "could not undo: ${UNDO[i]}"
    done
    ((rc == 0)) || echo "demo: FAILED (status $rc); screenshots so far in $SHOTS"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

WORK=$(mktemp -d /tmp/tolvo-demo.XXXXXX)
undo rm -rf -- "$WORK"
chmod 0755 "$WORK"
mkdir -p "$SHOTS"
TOKEN=demo-token-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
# Set once this run has installed the package (not upgraded one that was there).
INSTALLED=0
PRINT_USER=
RUN_CUPS_EXISTED=0
[[ -e /run/cups ]] && RUN_CUPS_EXISTED=1
# What a cupsd started here writes: its state (printers.conf, job.cache, ...)
# and its job files; new ones go with it, so a machine without a running CUPS
# is found again as it was. A queue of a package kept with --keep stays.
cups_files() { find "$@" -maxdepth 1 -type f 2>/dev/null | sort; }
cups_files /etc/cups /var/cache/cups >"$WORK/cups-state.before"
cups_files /var/spool/cups >"$WORK/cups-jobs.before"

# The inverses the steps push.
stop_tavimo() {
    if kill -0 "$1" 2>/dev/null; then
        kill "$1" && say "stopped tavimo ($1)"
    fi
    return 0
}
remove_print_user() {
    local user=$1 runtime=/tmp/runtime-$1
    local -a pids
    mapfile -t pids < <(pgrep -u "$user")
    ((${#pids[@]} == 0)) || kill "${pids[@]}" 2>/dev/null
    screen_wait 5 eval '! pgrep -u "$user" >/dev/null'
    # Qt's stand-in for a missing XDG_RUNTIME_DIR, made by the uploader.
    if [[ -d $runtime && $(stat -c %U "$runtime") == "$user" ]]; then
        rm -rf -- "$runtime"
    fi
    userdel "$user" >/dev/null 2>&1 && say "removed the print user $user"
}
purge_package() {
    # Purged while cupsd still runs, so that the queue goes with it.
    dpkg --purge "$PACKAGE" >"$WORK/purge.log" 2>&1 && say "purged $PACKAGE" \
        || { cat "$WORK/purge.log"; say "could not purge $PACKAGE"; return 1; }
}
put_back() {
    rm -rf -- "$1"
    mv -- "$1.before-demo" "$1" && say "put back $1"
}
restore_settings() {
    mkdir -p "$(dirname "$SETTINGS")"
    cp -p "$1" "$SETTINGS" && say "put back $2"
}
stop_cupsd() {
    kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    ((RUN_CUPS_EXISTED)) || rm -rf /run/cups
    comm -13 "$WORK/cups-jobs.before" <(cups_files /var/spool/cups) | xargs -r -d '\n' rm -f --
    if ((INSTALLED && !KEEP)); then
        comm -13 "$WORK/cups-state.before" <(cups_files /etc/cups /var/cache/cups) | xargs -r -d '\n' rm -f --
    fi
    say "stopped the cupsd it started ($1)"
}
stop_simulator() { printsim_stop && say "stopped the simulator"; }
stop_xvfb() {
    [[ -z ${SCREEN_XVFB_PID-} ]] || { screen_stop_xvfb && say "stopped Xvfb"; }
}

stage "a throwaway CA and the simulator on loopback"
export PRINTSIM_BIN=$BUILD/tools/simulator/tolvo-printsim
undo stop_simulator
printsim_start "$WORK/sim" --token "$TOKEN" >/dev/null || fail "the simulator did not start"
say "simulator at $PRINTSIM_API (WebSocket $PRINTSIM_WSS), CA $PRINTSIM_CA"

stage "the print user and a display"
MADE_USER=
if [[ -n ${DISPLAY:-} && -n ${SUDO_USER:-} && $SUDO_USER != root ]]; then
    PRINT_USER=$SUDO_USER
else
    # An ordinary account of its own, so the backend's privilege drop runs
    # for real; it goes at the end.
    MADE_USER=tolvo-demo-$$
    undo remove_print_user "$MADE_USER"
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$MADE_USER"
    PRINT_USER=$MADE_USER
fi
say "printing as $PRINT_USER"
if [[ -z $MADE_USER ]]; then
    # Without systemd the window opens there only when that desktop's server
    # runs as $PRINT_USER, as a desktop's own X server or Xwayland does.
    SCREEN_DISPLAY=$DISPLAY
    say "using the display $DISPLAY"
    DISPLAY_NOTE="the desktop's display $DISPLAY"
else
    # Served as the print user, as a desktop's own server runs as its user:
    # without systemd the backend opens the window only on such a server.
    undo stop_xvfb
    screen_start_xvfb "$WORK/x" "$MADE_USER" || fail "Xvfb did not start"
    say "started Xvfb on $SCREEN_DISPLAY as $MADE_USER"
    DISPLAY_NOTE="Xvfb on $SCREEN_DISPLAY as $MADE_USER, started by the demo"
fi

stage "cupsd"
scheduler_running() { [[ $(lpstat -r 2>/dev/null) == "scheduler is running" ]]; }
if scheduler_running; then
    CUPSD_NOTE="the cupsd that was running"
    say "cupsd is running; the queue goes there"
    if [[ -n $MADE_USER ]]; then
        fail "a cupsd runs already, and it cannot hand the new Xvfb display to the backend; run the demo from the desktop (DISPLAY set) or with cupsd stopped"
    fi
else
    # The machine's own configuration, plus the display for the backend,
    # which hands it on to the uploader it starts.
    cp /etc/cups/cups-files.conf "$WORK/cups-files.conf" 2>/dev/null || : >"$WORK/cups-files.conf"
    echo "SetEnv DISPLAY $SCREEN_DISPLAY" >>"$WORK/cups-files.conf"
    cupsd -f -s "$WORK/cups-files.conf" >"$WORK/cupsd.log" 2>&1 &
    STARTED_CUPSD=$!
    undo stop_cupsd "$STARTED_CUPSD"
    screen_wait 30 scheduler_running || { cat "$WORK/cupsd.log"; fail "cupsd did not come up"; }
    CUPSD_NOTE="cupsd started by the demo (pid $STARTED_CUPSD)"
    say "started cupsd (pid $STARTED_CUPSD)"
fi

stage "the package"
cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/out" >"$WORK/cpack.log" 2>&1 || { cat "$WORK/cpack.log"; fail "cpack failed"; }
DEB=$(find "$WORK/out" -maxdepth 1 -name "${PACKAGE}_*.deb" | head -n 1)
[[ -n $DEB ]] || fail "cpack made no ${PACKAGE}_*.deb"
mkdir -p "$ROOT/build/demo"
cp "$DEB" "$ROOT/build/demo/"
DEB_NAME=$(basename "$DEB")
PREINSTALLED=0
dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -q 'ok installed' && PREINSTALLED=1
# The settings as they were come back after the purge (or over the kept
# package); a package that was there without the file gets none.
if [[ -f $SETTINGS ]]; then
    cp -p "$SETTINGS" "$WORK/settings.before"
    undo restore_settings "$WORK/settings.before" "$SETTINGS"
elif ((PREINSTALLED)); then
    undo rm -f -- "$SETTINGS"
fi
if ((PREINSTALLED)); then
    say "$PACKAGE is installed already; it is upgraded to this build and stays installed"
else
    # What stands at the package's data paths without the package waits
    # beside them until the purge at the end is done.
    for path in "$SPOOL" "$WORK_ROOT"; do
        [[ -e $path || -L $path ]] || continue
        [[ ! -e $path.before-demo ]] || fail "$path.before-demo is left from an earlier run; look at it first"
        mv -- "$path" "$path.before-demo"
        undo put_back "$path"
        say "$path stood without the package; set aside until the end"
    done
fi
# Whatever dpkg got done of an install goes again, unless the package stays.
if ((!PREINSTALLED)); then
    INSTALLED=1
    ((KEEP)) || undo purge_package
fi
dpkg -i --force-confnew "$DEB" 2>&1 | tee "$WORK/install.log"
dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -q 'ok installed' || fail "dpkg did not install $PACKAGE"
cp -p "$SETTINGS" "$WORK/settings.package"
if ((INSTALLED && KEEP)) && [[ ! -f $WORK/settings.before ]]; then
    undo restore_settings "$WORK/settings.package" "the package's $SETTINGS"
fi
# A package that stays keeps only what was in its spool before this run.
KEPT=0
((INSTALLED && !KEEP)) || KEPT=1
lpstat -p "$QUEUE" >/dev/null 2>&1 || fail "the package did not register the $QUEUE queue"
QUEUE_DEVICE=$(lpstat -v "$QUEUE")

stage "pointing the uploader at the simulator ($SETTINGS)"
# For this run only; the earlier file comes back at the end.
simulator_settings "$SETTINGS"
cat "$SETTINGS"

stage "printing a sample PDF"
if [[ -n ${MADE_USER-} ]]; then
    ((!KEPT)) || undo rm -rf -- "${SPOOL:?}/$MADE_USER"
fi
# Each account logs into a folder of its own and has its own device id.
PRINT_UID=$(id -u "$PRINT_USER")
LOGS_DIR=$WORK_ROOT/logs/$PRINT_UID
SAMPLE=$WORK/sample.pdf
make_pdf "$SAMPLE" "Tolvo Pagewell demo: this page goes from lp to the print service.
Printed $(date -u '+%Y-%m-%d %H:%M:%S UTC') on $(hostname)."
chmod 0644 "$SAMPLE"
SAMPLE_SHA=$(sha1sum "$SAMPLE" | cut -d' ' -f1)
SAMPLE_SIZE=$(stat -c %s "$SAMPLE")
SEQ=$(record_last_seq)
print_job "$PRINT_USER" "$QUEUE" "$SPOOL" "$SAMPLE" -t "Tolvo Pagewell demo" -o sides=one-sided
REQUEST=$PRINT_REQUEST
echo "$REQUEST"
TICKET=$PRINT_TICKET
PDF=$PRINT_PDF
((!KEPT)) || undo rm -f -- "$PDF" "$TICKET"
cmp -s "$SAMPLE" "$PDF" || fail "$PDF differs from the PDF that was printed"
say "captured $PDF and $TICKET"

stage "the uploader's window and its QR code"
find_tavimo() { pgrep -n -u "$PRINT_USER" -x tavimo; }
TAVIMO_PID=$(screen_wait 30 find_tavimo >/dev/null && find_tavimo) || fail "the backend started no tavimo"
undo stop_tavimo "$TAVIMO_PID"
say "tavimo runs as $PRINT_USER (pid $TAVIMO_PID)"
WIN=$(screen_wait_window 30 Tolvo) || fail "no window titled Tolvo"
eval "$(DISPLAY=$SCREEN_DISPLAY xdotool getwindowgeometry --shell "$WIN")"
# Where the countdown label sits: the right end of the window's header.
HEADER="140x70+$((X + 500))+$Y"
screen_shot "$SHOTS/01-window.png"
QR=$(screen_wait_qr 30 "$SHOTS/02-qr-code.png") || fail "no QR code on the screen"
DEVICE_ID=$(cat "$WORK_ROOT/configs/$PRINT_UID/.deviceId")
BINDING="$PRINTSIM_API/weixin/miniprogram/?id=$DEVICE_ID&type=bind"
[[ $QR == "$BINDING" ]] || fail "the QR code reads $QR, the binding address is $BINDING"
say "zbarimg read: $QR"

stage "the phone's scan, played by the simulator"
printsim_control bind "$(jq -nc --arg q "$QR" '{qr: $q}')" | masked | jq -r '.sent[]' | sed 's/^/sent to the device: /'

stage "following the upload"
UPLOAD=$(record_line 60 "$SEQ" '.kind == "http" and .server == "files" and .path == "/Upload/index"') \
    || fail "no upload arrived"
RECEIVED_SHA=$(jq -r '.file.sha1' <<<"$UPLOAD")
RECEIVED_SIZE=$(jq -r '.file.size' <<<"$UPLOAD")
[[ $RECEIVED_SHA == "$SAMPLE_SHA" && $RECEIVED_SIZE == "$SAMPLE_SIZE" ]] || fail "the simulator received other bytes than were printed"
jq -e --arg t "$TOKEN" '.form.token == $t' <<<"$UPLOAD" >/dev/null || fail "the upload carried another token"
LOOKUP=$(record_line 30 "$SEQ" '.kind == "http" and .path == "/index/api/get_user_info"') || fail "no user lookup"
NOTIFY=$(record_line 30 "$SEQ" '.kind == "http" and .path == "/miniprogram/Minapi/sendclient"') || fail "no notification"
screen_wait 30 logged "$SUCCESS" 1 || fail "the window never said the upload succeeded"
SUCCESS_AT=$SECONDS
screen_shot "$SHOTS/03-success-countdown.png"
HEADER_FIRST=$(screen_region_sum "$SHOTS/03-success-countdown.png" "$HEADER")
ticked() { screen_shot "$WORK/tick.png" && [[ $(screen_region_sum "$WORK/tick.png" "$HEADER") != "$HEADER_FIRST" ]]; }
screen_wait 5 ticked && cp "$WORK/tick.png" "$SHOTS/04-countdown.png" || fail "the countdown does not tick"
say "the window shows the success text and counts down; waiting for it to quit"
gone() { ! kill -0 "$TAVIMO_PID" 2>/dev/null; }
screen_wait 45 gone || fail "tavimo did not quit after its countdown"
QUIT_AFTER=$((SECONDS - SUCCESS_AT))
screen_shot "$SHOTS/05-after-quit.png"
[[ -f $PDF && -f $TICKET ]] || fail "the countdown's quit removed the job's files"
LOG_FILES=("$LOGS_DIR"/*.log)
TOKEN_HITS=$(token_hits "${LOG_FILES[@]}")
((TOKEN_HITS == 0)) || fail "$TOKEN_HITS log lines hold the token"

field() { jq -r --arg k "$2" '.form[$k] // "(none)"' <<<"$1"; }
cat <<EOF

================ Tolvo Pagewell demo: report ================
package       $DEB_NAME installed with dpkg (a copy stays in build/demo/)
queue         $QUEUE in $CUPSD_NOTE; $QUEUE_DEVICE
simulator     $PRINTSIM_API on loopback, TLS with a throwaway CA
display       $DISPLAY_NOTE
printed       lp -d $QUEUE -t "Tolvo Pagewell demo" -o sides=one-sided sample.pdf
              as $PRINT_USER: ${REQUEST}
job captured  $PDF ($(stat -c '%s bytes, owner %U, mode %a' "$PDF"))
              $TICKET: $(tr '\n' '|' <"$TICKET" | sed 's/|/ | /g')
QR code       $QR
              = the binding address (device id from $WORK_ROOT/configs/$PRINT_UID/.deviceId)
scan          the simulator sent "bind" and "uploadInfo" to the device's WebSocket
file received $(jq -r '.file.filename' <<<"$UPLOAD"), field "$(jq -r '.file.field' <<<"$UPLOAD")", $(jq -r '.file.contentType' <<<"$UPLOAD"), $RECEIVED_SIZE bytes, sha1 $RECEIVED_SHA
              the printed PDF: $SAMPLE_SIZE bytes, sha1 $SAMPLE_SHA (equal)
form fields   order_type=$(field "$UPLOAD" order_type) source=$(field "$UPLOAD" source) name=$(field "$UPLOAD" name)
              server_id=$(field "$UPLOAD" server_id) is_double=$(field "$UPLOAD" is_double) is_colour=$(field "$UPLOAD" is_colour)
              domain=$(field "$UPLOAD" domain)
              token=****** (the one the simulator handed out)
notification  get_user_info with the token ($(jq -e --arg t "$TOKEN" '.form.token == $t' <<<"$LOOKUP" >/dev/null && echo "the same one" || echo "ANOTHER one")), then
              sendclient user_id=$(field "$NOTIFY" user_id) message=$(field "$NOTIFY" message) type=$(field "$NOTIFY" type)
window        "$SUCCESS", then the countdown label (ticking on screen)
quit          tavimo ended by itself $QUIT_AFTER s after the success text; the job's files stay
logs          ${#LOG_FILES[@]} file(s) in $LOGS_DIR, $(cat "${LOG_FILES[@]}" | wc -l) lines, the token in none
screenshots   $SHOTS
$(cd "$SHOTS" && ls -1 | sed 's/^/              /')
=============================================================
EOF
