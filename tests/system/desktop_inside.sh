#!/usr/bin/env bash
# The part of desktop_test.sh that runs inside the desktop root, as its root,
# with the package installed: one compositor (gnome or kwin) headless as the
# user desk, and the backend run as cupsd runs it, with the display variables
# a print system's environment would hold in each case:
#   x11       DISPLAY (Xwayland), its XAUTHORITY and WAYLAND_DISPLAY: the
#             window is an X11 one, kept above, centred, its QR code on the
#             compositor's screenshot; a window opened after it stays below
#   nodisplay WAYLAND_DISPLAY only: the window comes up on Wayland
#   badauth   DISPLAY with an XAUTHORITY whose cookie the server refuses:
#             on Wayland too
#   nothing   DISPLAY and WAYLAND_DISPLAY naming no server: one ERROR line
#             (no desktop session), status 5, the PDF and the ticket kept,
#             nothing started
# Timings go to OUT/timings.txt, pictures and logs to OUT.
#
# usage: desktop_inside.sh SHARE COMPOSITOR EXPECTED_QR_PREFIX
set -euo pipefail
export LC_ALL=C.UTF-8
SHARE=$1
WM=$2
OUT=$SHARE/$WM
# shellcheck source=../support/screen.sh
source "$SHARE/support/screen.sh"
# shellcheck source=../support/checks.sh
source "$SHARE/support/checks.sh"
SCREEN_PY=$SHARE/support/compositor_screen.py
BACKEND=/usr/lib/cups/backend/tolvopdf
SPOOL=/var/spool/tolvopdf
USER_NAME=desk
mkdir -p "$OUT"
step() { echo "== [$WM] $*"; }
ms_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%d", (b - a) * 1000 }'; }
timing() { printf '%-10s %-8s %s\n' "$WM" "$1" "$2" | tee -a "$OUT/timings.txt"; }

useradd -m -s /bin/bash "$USER_NAME"
UID_=$(id -u "$USER_NAME")
GID_=$(id -g "$USER_NAME")
XRD=/run/user/$UID_
# The account's own log folder and device id.
LOGS=/var/lib/QORVPrint/logs/$UID_
DEVICE_ID=/var/lib/QORVPrint/configs/$UID_/.deviceId
install -d -m 0700 -o "$UID_" -g "$GID_" "$XRD"
install -m 0644 "$SHARE/pagewell.conf" /etc/tolvo/pagewell.conf
BUS=unix:path=$XRD/bus

as_user() {
    setpriv --reuid="$UID_" --regid="$GID_" --init-groups -- env -i PATH=/usr/bin:/bin HOME="/home/$USER_NAME" \
        USER="$USER_NAME" LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$XRD" DBUS_SESSION_BUS_ADDRESS="$BUS" \
        KWIN_LOG="$OUT/compositor.log" "$@"
}
PIDS=()
cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    cp "$LOGS"/*.log "$OUT/" 2>/dev/null || true
}
trap cleanup EXIT

chown "$UID_:$GID_" "$OUT"

step "system and session bus, $WM headless"
# The X sockets' folder, as the system's tmpfiles makes it at boot.
install -d -m 1777 /tmp/.X11-unix
# GNOME Shell's start stops half-way without a system bus (its power menu).
install -d -m 0755 /run/dbus
dbus-daemon --system --nofork --nopidfile >"$OUT/system-dbus.log" 2>&1 &
PIDS+=($!)
screen_wait 10 test -S /run/dbus/system_bus_socket || fail "no system bus"
as_user dbus-daemon --session --address="$BUS" --nofork --nopidfile >"$OUT/dbus.log" 2>&1 &
PIDS+=($!)
screen_wait 10 test -S "$XRD/bus" || fail "no session bus"
started=$EPOCHREALTIME
case $WM in
gnome)
    as_user env XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland GSETTINGS_BACKEND=memory \
        gnome-shell --headless --unsafe-mode --wayland --virtual-monitor 1280x800 --wayland-display=wayland-0 \
        >"$OUT/compositor.log" 2>&1 &
    PIDS+=($!)
    AUTH_PATTERN="$XRD/.mutter-Xwaylandauth.*"
    ;;
kwin)
    # Its file capability keeps it from running as a user here; a copy runs,
    # found first on the PATH by Plasma's own starter, kwin_wayland_wrapper,
    # which (as in a Plasma session) makes the sockets and Xwayland's cookie.
    install -m 0755 "$(command -v kwin_wayland)" /usr/local/bin/kwin_wayland
    as_user env PATH=/usr/local/bin:/usr/bin:/bin KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 XDG_CURRENT_DESKTOP=KDE \
        XDG_SESSION_TYPE=wayland QT_LOGGING_RULES=kwin_scripting.debug=true \
        kwin_wayland_wrapper --xwayland --socket wayland-0 --virtual --width 1280 --height 800 \
        --no-lockscreen --no-global-shortcuts --no-kactivities >"$OUT/compositor.log" 2>&1 &
    PIDS+=($!)
    AUTH_PATTERN="$XRD/xauth_*"
    ;;
esac
COMPOSITOR=${PIDS[-1]}
# alive_and PATH: PATH is a socket; a compositor that died ends the test at once.
alive_and() {
    kill -0 "$COMPOSITOR" 2>/dev/null || { tail -n 30 "$OUT/compositor.log"; fail "$WM ended"; }
    test -S "$1"
}
screen_wait 30 alive_and "$XRD/wayland-0" || { tail -n 30 "$OUT/compositor.log"; fail "$WM opened no Wayland socket"; }
# Xwayland takes the first display number free on this machine (the
# abstract socket names are this machine's), its socket file is in our /tmp.
x_socket() { alive_and "$(compgen -G '/tmp/.X11-unix/X*' | head -n 1)"; }
screen_wait 30 x_socket || { tail -n 30 "$OUT/compositor.log"; fail "$WM opened no X display"; }
XDISPLAY=:$(compgen -G '/tmp/.X11-unix/X*' | head -n 1 | sed 's/.*X//')
shot() { as_user python3 "$SCREEN_PY" shot "$WM" "$1" 2>>"$OUT/screen.log"; }
# The first frame of a compositor that starts on a busy machine can take
# most of a minute (GNOME Shell once let two 25 s questions go unanswered).
screen_wait 60 shot "$OUT/00-empty.png" || fail "no screenshot from $WM"
if [[ $WM == gnome ]]; then
    # A session starts in the overview, which shows no utility window; a
    # user leaves it with the first key press. Unsafe mode (above) lets the
    # test do that over the bus.
    leave_overview() {
        as_user gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
            --method org.gnome.Shell.Eval 'Main.overview.hide(); Main.overview.visible' 2>>"$OUT/screen.log" |
            grep -q "(true, 'false')"
    }
    screen_wait 10 leave_overview || fail "GNOME Shell stays in its overview"
fi
timing start "$(ms_since "$started") ms"
auth_file() {
    local file
    file=$(compgen -G "$AUTH_PATTERN" | head -n 1)
    [[ -n $file ]] && printf '%s\n' "$file"
}
if ! screen_wait 30 auth_file >/dev/null; then
    ls -la "$XRD" /tmp/.X11-unix
    ps -eo args | grep -i [x]wayland
    fail "Xwayland of $WM has no auth file $AUTH_PATTERN"
fi
XAUTH=$(auth_file)
# GNOME starts Xwayland on demand: the first X client brings it up.
x_up() { as_user env DISPLAY=$XDISPLAY XAUTHORITY="$XAUTH" xdpyinfo >/dev/null 2>&1; }
screen_wait 30 x_up || fail "Xwayland of $WM does not answer on $XDISPLAY (auth file: ${XAUTH:-none})"
echo "Xwayland $XDISPLAY, auth file ${XAUTH:-none}"
ps -eo args | grep '^[/a-z]*Xwayland' | tee "$OUT/xwayland.txt"

make_pdf "$OUT/report.pdf" "Tolvo Pagewell on $WM"
JOB=100
# print NAME ENV...: the backend as cupsd runs it (root, the job on standard
# input, cupsd's environment with the display variables ENV); sets RC, ERR,
# JOB, PRINT_STARTED and PRINT_MS (its run, which ends once the window is up).
print() {
    local name=$1
    shift
    JOB=$((JOB + 1))
    ERR=$OUT/$name-backend.err
    PRINT_STARTED=$EPOCHREALTIME
    RC=0
    env -i PATH=/usr/lib/cups/filter:/usr/sbin:/usr/bin:/sbin:/bin LANG=C "$@" \
        "$BACKEND" "$JOB" "$USER_NAME" "Quarterly report $name.pdf" 1 "" <"$OUT/report.pdf" >/dev/null 2>"$ERR" || RC=$?
    PRINT_MS=$(ms_since "$PRINT_STARTED")
}
tavimo_pid() { pgrep -u "$USER_NAME" -x tavimo | head -n 1; }
stop_tavimo() {
    local pid
    pid=$(tavimo_pid) || return 0
    [[ -n $pid ]] || return 0
    kill "$pid"
    screen_wait 10 bash -c "! kill -0 $pid 2>/dev/null" || kill -KILL "$pid"
}
expected_qr() { echo "$QR_PREFIX?id=$(cat "$DEVICE_ID")&type=bind"; }
QR_PREFIX=$3
# The uploader's own account of its start: the platform and exec -> shown.
shown_line() { grep -h "window shown on" "$LOGS"/*.log 2>/dev/null | tail -n 1; }
windows() { as_user python3 "$SCREEN_PY" windows "$WM" 2>>"$OUT/screen.log"; }
expect_shown() {
    local case=$1 platform=$2 line qr
    [[ $RC == 0 ]] || { cat "$ERR"; fail "[$case] the backend ended with $RC, not 0"; }
    [[ ! -s $ERR ]] || { cat "$ERR"; fail "[$case] the backend wrote to its standard error"; }
    screen_wait 10 shown_line >/dev/null || fail "[$case] tavimo logged no shown window"
    line=$(shown_line)
    [[ $line == *"window shown on $platform,"* ]] || fail "[$case] tavimo says '$line', not $platform"
    qr=
    local deadline=$((SECONDS + 30))
    until qr=$(shot "$OUT/$case.png" && screen_qr "$OUT/$case.png"); do
        ((SECONDS < deadline)) || fail "[$case] no QR code on $WM's screenshot"
        sleep 0.2
    done
    [[ $qr == "$(expected_qr)" ]] || fail "[$case] QR code '$qr', not '$(expected_qr)'"
    timing "$case" "lp->shown $PRINT_MS ms, exec->shown $(sed -n 's/.* \([0-9]*\) ms after start.*/\1/p' <<<"$line") ms, lp->QR $(ms_since "$PRINT_STARTED") ms"
}
rotate_logs() { mkdir -p "$OUT/logs-$1"; mv "$LOGS"/*.log "$OUT/logs-$1/" 2>/dev/null || true; }

step "x11: Xwayland there, qt6-wayland installed"
print x11 DISPLAY=$XDISPLAY XAUTHORITY="$XAUTH" WAYLAND_DISPLAY=wayland-0
expect_shown x11 xcb
xenv=(DISPLAY=$XDISPLAY XAUTHORITY="$XAUTH")
win=$(as_user env "${xenv[@]}" xdotool search --onlyvisible --name '^Tolvo$' | head -n 1)
[[ -n $win ]] || fail "[x11] no X window titled Tolvo"
state=$(as_user env "${xenv[@]}" xprop -id "$win" _NET_WM_STATE)
[[ $state == *_NET_WM_STATE_ABOVE* ]] || fail "[x11] not kept above: $state"
eval "$(as_user env "${xenv[@]}" xdotool getwindowgeometry --shell "$win")"
# Qt centres on the work area where the window manager names one.
workarea=$(as_user env "${xenv[@]}" xprop -root _NET_WORKAREA)
if [[ $workarea == *=* ]]; then
    read -r wa_x wa_y wa_w wa_h < <(sed 's/.*= //; s/,//g' <<<"$workarea" | cut -d' ' -f1-4)
else
    wa_x=0 wa_y=0 wa_w=1280 wa_h=800
fi
cx=$((wa_x + (wa_w - WIDTH) / 2))
cy=$((wa_y + (wa_h - HEIGHT) / 2))
echo "window $win at $X,$Y ${WIDTH}x$HEIGHT; work area $wa_x,$wa_y ${wa_w}x$wa_h; centred would be $cx,$cy"
# The content is centred as asked; the window manager may then move the
# frame by its title bar's height (mutter does: 36 px), never by more.
((X - cx <= 48 && cx - X <= 48 && Y - cy <= 48 && cy - Y <= 48)) || fail "[x11] not centred: at $X,$Y, centre $cx,$cy"
[[ $WIDTH == 640 && $HEIGHT == 420 ]] || fail "[x11] ${WIDTH}x$HEIGHT, not 640x420"
# A window opened after it, over the whole screen: the QR code stays readable.
as_user env "${xenv[@]}" xmessage -geometry 1280x800+0+0 "a later window" >/dev/null 2>&1 &
later() { as_user env "${xenv[@]}" xdotool search --onlyvisible --name '^xmessage$' >/dev/null; }
screen_wait 10 later || fail "[x11] the later window did not come up"
sleep 0.5
shot "$OUT/x11-later.png" || fail "[x11] no screenshot"
[[ $(screen_qr "$OUT/x11-later.png") == "$(expected_qr)" ]] || fail "[x11] a later window covers the QR code"
kill "$(pgrep -u "$USER_NAME" -x xmessage)"
stop_tavimo
rotate_logs x11

step "nodisplay: WAYLAND_DISPLAY only"
print nodisplay WAYLAND_DISPLAY=wayland-0
expect_shown nodisplay wayland
windows >"$OUT/nodisplay-windows.jsonl" || true
grep '"title": "Tolvo — Quarterly report nodisplay"' "$OUT/nodisplay-windows.jsonl" | grep -q '"wayland": true' \
    || { cat "$OUT/nodisplay-windows.jsonl"; fail "[nodisplay] no Wayland window titled with the document"; }
if [[ $WM == kwin ]]; then
    # KWin draws the frame itself and says what it offers: a fixed size.
    grep '"title": "Tolvo — Quarterly report nodisplay"' "$OUT/nodisplay-windows.jsonl" |
        grep '"maximizable": false' | grep -q '"resizeable": false' \
        || { cat "$OUT/nodisplay-windows.jsonl"; fail "[nodisplay] KWin offers to maximise or resize the window"; }
fi
stop_tavimo
rotate_logs nodisplay

step "badauth: X refuses the cookie"
bad=$XRD/bad-xauthority
as_user xauth -q -f "$bad" add "$XDISPLAY" MIT-MAGIC-COOKIE-1 00112233445566778899aabbccddeeff
print badauth DISPLAY=$XDISPLAY XAUTHORITY="$bad" WAYLAND_DISPLAY=wayland-0
expect_shown badauth wayland
stop_tavimo
rotate_logs badauth

step "nothing: the display variables name no server"
print nothing DISPLAY=:9731 WAYLAND_DISPLAY=wayland-9731
cat "$ERR"
[[ $RC == 5 ]] || fail "[nothing] the backend ended with $RC, not 5"
[[ $(grep -c '^ERROR: ' "$ERR") == 1 && $(grep -c . "$ERR") == 1 ]] || fail "[nothing] not one ERROR line"
# No systemd here: a display counts only where the user's own server
# listens, so nothing is started at all.
grep -qxF "ERROR: No desktop session found for user \"$USER_NAME\"; the job is kept in $SPOOL/$USER_NAME" "$ERR" \
    || fail "[nothing] the ERROR line does not say that $USER_NAME has no desktop session here"
cmp -s "$OUT/report.pdf" "$SPOOL/$USER_NAME/$JOB.pdf" || fail "[nothing] the PDF is not kept"
[[ -s $SPOOL/$USER_NAME/$JOB.job ]] || fail "[nothing] the ticket is not kept"
[[ -z $(tavimo_pid) ]] || fail "[nothing] a tavimo runs"
timing nothing "lp->ERROR $PRINT_MS ms"
echo "PASS $WM"
