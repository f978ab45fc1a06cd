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

stage "building (the plain build in build/release)"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

# From here on, everything started or changed is undone by cleanup().
WORK=$(mktemp -d /tmp/tolvo-demo.XXXXXX)
chmod 0755 "$WORK"
mkdir -p "$SHOTS"
TOKEN=demo-token-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
LOGS_DIR=$WORK_ROOT/logs
STARTED_CUPSD=
INSTALLED=0
PREINSTALLED=0
SETTINGS_SAVED=0
SET_ASIDE=()
MADE_USER=
PRINT_USER=
DEMO_FILES=()
TAVIMO_PID=
RUN_CUPS_EXISTED=0
[[ -e /run/cups ]] && RUN_CUPS_EXISTED=1
# What a cupsd started here writes: its state (printers.conf, job.cache, ...)
# and its job files; new ones go with it, so a machine without a running CUPS
# is found again as it was. A queue of a package kept with --keep stays.
cups_files() { find "$@" -maxdepth 1 -type f 2>/dev/null | sort; }
cups_files /etc/cups /var/cache/cups >"$WORK/cups-state.before"
cups_files /var/spool/cups >"$WORK/cups-jobs.before"

cleanup() {
    local rc=$?
    set +e
    echo
    echo "== cleaning up"
    if [[ -n $TAVIMO_PID ]] && kill -0 "$TAVIMO_PID" 2>/dev/null; then
        kill "$TAVIMO_PID" && say "stopped tavimo ($TAVIMO_PID)"
    fi
    if [[ -n $MADE_USER ]]; then
        local -a pids
        mapfile -t pids < <(pgrep -u "$MADE_USER")
        ((${#pids[@]} == 0)) || kill "${pids[@]}" 2>/dev/null
        screen_wait 5 eval '! pgrep -u "$MADE_USER" >/dev/null'
    fi
    if ((INSTALLED && !KEEP)); then
        # Purged while cupsd still runs, so that the queue goes with it.
        dpkg --purge "$PACKAGE" >"$WORK/purge.log" 2>&1 && say "purged $PACKAGE" \
            || { cat "$WORK/purge.log"; say "could not purge $PACKAGE"; }
    else
        # The package stays: only what this run added to the spool goes.
        ((${#DEMO_FILES[@]} == 0)) || rm -f -- "${DEMO_FILES[@]}"
        [[ -z $MADE_USER ]] || rm -rf -- "${SPOOL:?}/$MADE_USER"
    fi
    if [[ -n $MADE_USER ]]; then
        # Qt's stand-in for a missing XDG_RUNTIME_DIR, made by the uploader.
        local runtime=/tmp/runtime-$MADE_USER
        [[ -d $runtime && $(stat -c %U "$runtime") == "$MADE_USER" ]] && rm -rf -- "$runtime"
        userdel "$MADE_USER" >/dev/null 2>&1 && say "removed the print user $MADE_USER"
    fi
    for path in "${SET_ASIDE[@]}"; do
        rm -rf -- "$path"
        mv -- "$path.before-demo" "$path" && say "put back $path"
    done
    if ((SETTINGS_SAVED)); then
        mkdir -p "$(dirname "$SETTINGS")"
        cp -p "$WORK/settings.before" "$SETTINGS" && say "put back $SETTINGS"
    elif ((INSTALLED && KEEP)); then
        cp -p "$WORK/settings.package" "$SETTINGS" && say "put back the package's $SETTINGS"
    elif ((PREINSTALLED)); then
        rm -f "$SETTINGS"
    fi
    if [[ -n $STARTED_CUPSD ]]; then
        kill "$STARTED_CUPSD" 2>/dev/null
        wait "$STARTED_CUPSD" 2>/dev/null
        ((RUN_CUPS_EXISTED)) || rm -rf /run/cups
        comm -13 "$WORK/cups-jobs.before" <(cups_files /var/spool/cups) | xargs -r -d '\n' rm -f --
        if ((INSTALLED && !KEEP)); then
            comm -13 "$WORK/cups-state.before" <(cups_files /etc/cups /var/cache/cups) | xargs -r -d '\n' rm -f --
        fi
        say "stopped the cupsd it started ($STARTED_CUPSD)"
    fi
    printsim_stop && say "stopped the simulator"
    if [[ -n ${SCREEN_XVFB_PID-} ]]; then
        screen_stop_xvfb && say "stopped Xvfb"
    fi
    rm -rf "$WORK"
    ((rc == 0)) || echo "demo: FAILED (status $rc); screenshots so far in $SHOTS"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

stage "a throwaway CA and the simulator on loopback"
export PRINTSIM_BIN=$BUILD/tools/simulator/tolvo-printsim
printsim_start "$WORK/sim" --token "$TOKEN" >/dev/null || fail "the simulator did not start"
say "simulator at $PRINTSIM_API (WebSocket $PRINTSIM_WSS), CA $PRINTSIM_CA"

stage "a display"
if [[ -n ${DISPLAY:-} ]]; then
    SCREEN_DISPLAY=$DISPLAY
    say "using the display $DISPLAY"
    DISPLAY_NOTE="the desktop's display $DISPLAY"
else
    screen_start_xvfb "$WORK/x" || fail "Xvfb did not start"
    say "started Xvfb on $SCREEN_DISPLAY"
    DISPLAY_NOTE="Xvfb on $SCREEN_DISPLAY, started by the demo"
fi

stage "cupsd"
scheduler_running() { [[ $(lpstat -r 2>/dev/null) == "scheduler is running" ]]; }
if scheduler_running; then
    CUPSD_NOTE="the cupsd that was running"
    say "cupsd is running; the queue goes there"
    if [[ -z ${DISPLAY:-} ]]; then
        fail "a cupsd runs already, and it cannot hand the new Xvfb display to the backend; run the demo from the desktop (DISPLAY set) or with cupsd stopped"
    fi
else
    # The machine's own configuration, plus the display for the backend,
    # which hands it on to the uploader it starts.
    cp /etc/cups/cups-files.conf "$WORK/cups-files.conf" 2>/dev/null || : >"$WORK/cups-files.conf"
    echo "SetEnv DISPLAY $SCREEN_DISPLAY" >>"$WORK/cups-files.conf"
    cupsd -f -s "$WORK/cups-files.conf" >"$WORK/cupsd.log" 2>&1 &
    STARTED_CUPSD=$!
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
if [[ -f $SETTINGS ]]; then
    cp -p "$SETTINGS" "$WORK/settings.before"
    SETTINGS_SAVED=1
fi
if dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -q 'ok installed'; then
    PREINSTALLED=1
    say "$PACKAGE is installed already; it is upgraded to this build and stays installed"
else
    # What stands at the package's data paths without the package waits
    # beside them until the purge at the end is done.
    for path in "$SPOOL" "$WORK_ROOT"; do
        [[ -e $path || -L $path ]] || continue
        [[ ! -e $path.before-demo ]] || fail "$path.before-demo is left from an earlier run; look at it first"
        mv -- "$path" "$path.before-demo"
        SET_ASIDE+=("$path")
        say "$path stood without the package; set aside until the end"
    done
fi
dpkg -i --force-confnew "$DEB" 2>&1 | tee "$WORK/install.log"
dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -q 'ok installed' || fail "dpkg did not install $PACKAGE"
((PREINSTALLED)) || INSTALLED=1
cp -p "$SETTINGS" "$WORK/settings.package"
lpstat -p "$QUEUE" >/dev/null 2>&1 || fail "the package did not register the $QUEUE queue"
QUEUE_DEVICE=$(lpstat -v "$QUEUE")

stage "pointing the uploader at the simulator ($SETTINGS)"
# For this run only; the earlier file comes back at the end.
simulator_settings "$SETTINGS"
cat "$SETTINGS"

stage "printing a sample PDF"
if [[ -n ${DISPLAY:-} && -n ${SUDO_USER:-} && $SUDO_USER != root ]]; then
    PRINT_USER=$SUDO_USER
else
    # An ordinary account of its own, so the backend's privilege drop runs
    # for real; it goes at the end.
    MADE_USER=tolvo-demo-$$
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$MADE_USER"
    PRINT_USER=$MADE_USER
fi
SAMPLE=$WORK/sample.pdf
make_pdf "$SAMPLE" "Tolvo Pagewell demo: this page goes from lp to the print service.
Printed $(date -u '+%Y-%m-%d %H:%M:%S UTC') on $(hostname)."
chmod 0644 "$SAMPLE"
SAMPLE_SHA=$(sha1sum "$SAMPLE" | cut -d' ' -f1)
SAMPLE_SIZE=$(stat -c %s "$SAMPLE")
SEQ=$(record_last_seq)
REQUEST=$(runuser -u "$PRINT_USER" -- lp -d "$QUEUE" -t "Tolvo Pagewell demo" -o sides=one-sided "$SAMPLE")
echo "$REQUEST"
JOB=${REQUEST#request id is "$QUEUE"-}
JOB=${JOB%% *}
[[ $JOB =~ ^[0-9]+$ ]] || fail "no job number in: $REQUEST"
USER_DIR=$SPOOL/$PRINT_USER
# The job's PDF: its id's name, or the clash name when that was taken.
screen_wait 60 test -s "$USER_DIR/$JOB.job" || { lpstat -l -p "$QUEUE"; fail "no ticket $USER_DIR/$JOB.job"; }
TICKET=$USER_DIR/$JOB.job
PDF=$(find "$USER_DIR" -maxdepth 1 -name '*.pdf' -newer "$SAMPLE" -printf '%p\n' | head -n 1)
[[ -n $PDF ]] || fail "no PDF in $USER_DIR"
DEMO_FILES=("$PDF" "$TICKET")
cmp -s "$SAMPLE" "$PDF" || fail "$PDF differs from the PDF that was printed"
say "captured $PDF and $TICKET"

stage "the uploader's window and its QR code"
find_tavimo() { pgrep -n -u "$PRINT_USER" -x tavimo; }
TAVIMO_PID=$(screen_wait 30 find_tavimo >/dev/null && find_tavimo) || fail "the backend started no tavimo"
say "tavimo runs as $PRINT_USER (pid $TAVIMO_PID)"
WIN=$(screen_wait_window 30 Tolvo) || fail "no window titled Tolvo"
eval "$(DISPLAY=$SCREEN_DISPLAY xdotool getwindowgeometry --shell "$WIN")"
# Where the countdown label sits: the right end of the window's header.
HEADER="140x70+$((X + 500))+$Y"
screen_shot "$SHOTS/01-window.png"
QR=$(screen_wait_qr 30 "$SHOTS/02-qr-code.png") || fail "no QR code on the screen"
DEVICE_ID=$(cat "$WORK_ROOT/.deviceId")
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
              = the binding address (device id from $WORK_ROOT/.deviceId)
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
