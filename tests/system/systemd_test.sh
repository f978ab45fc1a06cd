#!/usr/bin/env bash
# The road every real Debian desktop takes: the backend's launcher hands the
# uploader to the printing user's own systemd user manager (systemd-run
# --user --machine=<user>@.host). This machine has no systemd as PID 1, so a
# Debian root boots in a container: the package built from this tree is
# installed there with apt, cupsd inside registers TolvoPrinter, and
#   desk  an ordinary user with a user manager (lingering, the display put into
#         the manager as a desktop session does) prints: tavimo runs as desk
#         inside desk's manager, connects to the simulator and shows the QR
#         code on an X server of this machine, where zbarimg reads it;
#   dark  a user with a user manager that holds no display (a session that
#         never put one there) prints: tavimo starts as a notify-type unit,
#         ends before its window is shown, and the job is cancelled with one
#         ERROR line carrying tavimo's own first line from the journal, kept;
#   bare  an ordinary user without one (nobody logged in) prints: the job is
#         refused with one ERROR line and kept, and no uploader starts.
# The users' journals and cupsd's log go to the artifacts.
#
# usage: systemd_test.sh <build dir> [<release>]
# The release (bookworm, trixie) is this machine's unless given; the package
# of another release is the .deb that SYSTEMD_DEB names (or the one in the
# folder it names), built on that release (tests/system/other_release.sh);
# without it cpack makes the package from the build.
# From the build (tests/system/CMakeLists.txt), in the environment: CPACK,
#   PRINTSIM_BIN, SYSTEMD_ARTIFACTS, and the package's fixed paths
#   TOLVO_SPOOL_DIR, TOLVO_DATA_DIR, TOLVO_SETTINGS_FILE.
# The container root is cached in /var/cache/tolvo-pagewell-tests/nspawn-<release>
# (or below $TOLVO_TEST_CACHE) and never written to: each run boots an overlay.
# Exit 77 (skip) when the root cannot be built or booted here.
set -euo pipefail
export LC_ALL=C.UTF-8

BUILD=${1:?usage: systemd_test.sh <build dir> [<release>]}
HERE=$(cd "$(dirname "$0")" && pwd)
SUPPORT=$(cd "$HERE/../support" && pwd)
# shellcheck source=../support/nspawn.sh
source "$SUPPORT/nspawn.sh"
# shellcheck source=../support/printsim.sh
source "$SUPPORT/printsim.sh"
# shellcheck source=../support/screen.sh
source "$SUPPORT/screen.sh"
# shellcheck source=../support/checks.sh
source "$SUPPORT/checks.sh"

step() { echo "== $*"; }
skip() { echo "SKIP: $*"; exit 77; }

TEST_STARTED=$EPOCHREALTIME
CPACK=${CPACK:-cpack}
ARTIFACTS=${SYSTEMD_ARTIFACTS:-$BUILD/artifacts/systemd}
SUITE=${2:-$( . /etc/os-release && echo "$VERSION_CODENAME")}
CACHE=${TOLVO_TEST_CACHE:-/var/cache/tolvo-pagewell-tests}/nspawn-$SUITE
# What a desktop's systemd brings, and ipptool to ask cupsd for a job's state.
ROOT_PACKAGES=systemd,systemd-sysv,dbus,dbus-user-session,libpam-systemd,procps,cups-ipp-utils
PACKAGE=tolvo-pagewell
QUEUE=TolvoPrinter
SPOOL=${TOLVO_SPOOL_DIR:-/var/spool/tolvopdf}
WORK_ROOT=${TOLVO_DATA_DIR:-/var/lib}/QORVPrint
SETTINGS=${TOLVO_SETTINGS_FILE:-/etc/tolvo/pagewell.conf}
DESK=desk
BARE=bare
DARK=dark
MACHINE_PREFIX=tolvo-systemd-
MACHINE=$MACHINE_PREFIX$$

[[ $(id -u) -eq 0 ]] || skip "boots a container with systemd-nspawn: run as root"
for tool in mmdebstrap systemd-nspawn nsenter unshare setsid setpriv flock "$CPACK" dpkg-deb Xvfb import zbarimg \
    cupsfilter jq curl; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -n ${PRINTSIM_BIN:-} && -x $PRINTSIM_BIN ]] || fail "PRINTSIM_BIN is not the tolvo-printsim program"

# What a run that was killed outright (no trap ran) left behind.
nspawn_sweep "$MACHINE_PREFIX"
nspawn_sweep_runs /var/tmp/tolvo-systemd-test.

# Everything of this run: the overlay's upper layer (about 1 GB once the
# package is installed) and what the container sees of the test (SHARE,
# bound read-only at the same path inside). Not /tmp: that may be a tmpfs.
RUN=$(mktemp -d -p /var/tmp tolvo-systemd-test.XXXXXX)
chmod 0755 "$RUN"
echo $$ >"$RUN/owner"
SHARE=$RUN/share
mkdir -m 0755 "$SHARE"
PRINTSIM_REAL=$PRINTSIM_BIN
declare -A TIMES=()
TIME_ORDER=(root install boot manager lp_to_qr lp_to_error stop whole)
rm -rf "$ARTIFACTS"
mkdir -p "$ARTIFACTS"
# This machine as a container could leave it, less the cgroups of other runs
# of this test going on now (this run's own are looked for by name).
host_state() { nspawn_host_state | grep -vE "/$MACHINE_PREFIX[0-9]+(/|$)"; }
host_state >"$RUN/host-state.before"

# croot PATH: the container's PATH as this machine reaches it.
croot() { printf '/proc/%s/root%s' "$NSPAWN_PID1" "$1"; }

collect() {
    local uid
    nspawn_exec journalctl --no-pager -o short-precise >"$ARTIFACTS/journal.txt" 2>&1
    for user in "$DESK" "$DARK" "$BARE"; do
        uid=$(nspawn_exec id -u "$user" 2>/dev/null) || continue
        nspawn_exec journalctl --no-pager -o short-precise "_UID=$uid" >"$ARTIFACTS/journal-$user.txt" 2>&1
    done
    cp "$(croot /var/log/cups/error_log)" "$ARTIFACTS/cups-error_log" 2>/dev/null
    mkdir -p "$ARTIFACTS/tavimo-logs"
    cp "$(croot "$WORK_ROOT")"/logs/*/*.log "$ARTIFACTS/tavimo-logs/" 2>/dev/null
}

show_times() {
    local name
    {
        for name in "${TIME_ORDER[@]}"; do
            [[ -n ${TIMES[$name]:-} ]] && printf 'time %-9s %s s\n' "$name" "${TIMES[$name]}"
        done
        [[ -n ${NSPAWN_INSTALLED:-} ]] && printf 'packages installed: %s\n' "$NSPAWN_INSTALLED"
        printf 'cache: %s\n' "$(du -sh "$CACHE" 2>/dev/null | cut -f1)"
    } | tee "$ARTIFACTS/timings.txt"
}

cleanup() {
    local rc=$?
    set +e
    [[ -n ${NSPAWN_PID1:-} ]] && collect
    printsim_stop
    nspawn_stop
    [[ -n ${NSPAWN_STOP_SECONDS:-} ]] && TIMES[stop]=$NSPAWN_STOP_SECONDS
    screen_stop_xvfb
    cp "$RUN"/*.log "$ARTIFACTS/" 2>/dev/null
    # The overlay was mounted in namespaces that ended with the container;
    # one still mounted here would mean the upper layer is in use.
    if grep -qF " $RUN/" /proc/self/mountinfo; then
        echo "FAIL: still mounted below $RUN:" >&2
        grep -F " $RUN/" /proc/self/mountinfo >&2
        rc=1
    else
        host_state >"$RUN/host-state.after"
        # What the run could leave is what is there now and was not before;
        # a cgroup that went away meanwhile is another process's that ended.
        left=$(grep -vxF -f "$RUN/host-state.before" "$RUN/host-state.after")
        if [[ -n $left ]]; then
            diff -u "$RUN/host-state.before" "$RUN/host-state.after" >&2
            echo "FAIL: the run left in /run/systemd or the cgroups: $left" >&2
            rc=1
        fi
        if find /sys/fs/cgroup -maxdepth 2 -name "$MACHINE" | grep .; then
            echo "FAIL: the container's cgroups are left" >&2
            rc=1
        fi
        rm -rf --one-file-system -- "$RUN"
    fi
    TIMES[whole]=$(nspawn_seconds_since "$TEST_STARTED")
    show_times
    [[ $rc == 0 || $rc == 77 ]] || echo "artifacts: $ARTIFACTS"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

step "what the container needs of this machine"
_nspawn_cgroup_dirs probe >/dev/null || skip "no cgroup layout that systemd-nspawn can use here"
mapfile -t probe_cgroups < <(_nspawn_cgroup_dirs "tolvo-probe-$$")
mkdir "${probe_cgroups[@]}" 2>/dev/null || { rmdir "${probe_cgroups[@]}" 2>/dev/null; skip "the cgroup folders are not writable"; }
rmdir "${probe_cgroups[@]}"
# systemd-nspawn keeps its state below /run/systemd, which a tmpfs hides
# from this machine; without the folder there is nothing to mount it on.
[[ -d /run/systemd ]] || skip "no /run/systemd here to hide the container's state files under"
nspawn_overlay_works "$RUN/probe" || skip "no overlay mount on $(df --output=fstype /var/tmp | tail -n 1) below /var/tmp"
problem=$(nspawn_archive_problem "$SUITE")
[[ -z $problem ]] || skip "$problem"

step "the container root ($SUITE, minbase)"
nspawn_cached_root "$CACHE" "$SUITE" "$ROOT_PACKAGES" || skip "mmdebstrap could not build the root"
if [[ -n $NSPAWN_ROOT_SECONDS ]]; then
    TIMES[root]=$NSPAWN_ROOT_SECONDS
    echo "built $NSPAWN_ROOT in $NSPAWN_ROOT_SECONDS s"
else
    echo "cached: $NSPAWN_ROOT"
fi

step "the .deb, installed in the root with apt-get"
mkdir -m 0755 "$RUN/deb"
if [[ -n ${SYSTEMD_DEB:-} ]]; then
    # A .deb, or the folder that holds it.
    given=$SYSTEMD_DEB
    [[ ! -d $given ]] || given=$(find "$given" -maxdepth 1 -name "${PACKAGE}_*.deb" | head -n 1)
    [[ -f $given ]] || fail "SYSTEMD_DEB names no ${PACKAGE}_*.deb: $SYSTEMD_DEB"
    install -m 0644 "$given" "$RUN/deb/"
else
    (umask 077; "$CPACK" --config "$BUILD/CPackConfig.cmake" -B "$RUN/cpack" >"$RUN/cpack.log" 2>&1) \
        || { cat "$RUN/cpack.log"; fail "cpack failed"; }
    DEB=$(find "$RUN/cpack" -maxdepth 1 -name "${PACKAGE}_*.deb" | head -n 1)
    [[ -n $DEB ]] || fail "cpack made no ${PACKAGE}_*.deb"
    install -m 0644 "$DEB" "$RUN/deb/"
    rm -rf "$RUN/cpack"
fi
DEB=$(find "$RUN/deb" -maxdepth 1 -name "${PACKAGE}_*.deb" | head -n 1)
[[ -n $DEB ]] || fail "no ${PACKAGE}_*.deb to install"
nspawn_install "$RUN" "$RUN/deb" "$RUN/install.log" || { tail -n 30 "$RUN/install.log"; fail "apt-get could not install ${DEB##*/}"; }
TIMES[install]=$NSPAWN_INSTALL_SECONDS
grep "^$PACKAGE: " "$RUN/install.log" || true
echo "installed ${DEB##*/} and ${NSPAWN_INSTALLED:-?} packages in all, $NSPAWN_INSTALL_SECONDS s"

step "an X server here, its socket bound into the container"
screen_start_xvfb "$RUN/x" || fail "Xvfb did not start"
XSOCKET=/tmp/.X11-unix/X${SCREEN_DISPLAY#:}
[[ -S $XSOCKET ]] || fail "Xvfb made no socket $XSOCKET"

step "booting"
# A network of its own: cupsd, avahi and the rest bind their ports on the
# container's loopback, not on this machine's, where other tests' servers
# and a real cupsd live. The simulator joins that network below.
started=$EPOCHREALTIME
nspawn_boot "$RUN" "$MACHINE" "$RUN/nspawn.log" --private-network \
    --bind-ro="$SHARE" --bind-ro="$XSOCKET:/run/tolvo-x11/${XSOCKET##*/}" || skip "the container did not boot"
# The manager's own socket comes a moment after PID 1; systemctl needs it.
screen_wait 30 test -S "$(croot /run/systemd/private)" || fail "the container's systemd opened no socket"
state=$(nspawn_exec timeout 60 systemctl is-system-running --wait) || true
TIMES[boot]=$(nspawn_seconds_since "$started")
if [[ $state != running ]]; then
    nspawn_exec systemctl --failed --no-pager >&2 || true
    fail "the container's systemd says '$state', not running"
fi
echo "running after ${TIMES[boot]} s"
# The container's tmpfiles empty its /tmp/.X11-unix at boot; the display
# is linked in once that is done.
nspawn_exec ln -s "/run/tolvo-x11/${XSOCKET##*/}" "$XSOCKET"

step "the simulator in the container's network; the settings"
# It goes with this script even when no trap runs, as the container does.
cat >"$RUN/printsim-in-container" <<EOF
#!/bin/sh
exec setpriv --pdeathsig TERM -- nsenter -t $NSPAWN_PID1 -n -- '$PRINTSIM_REAL' "\$@"
EOF
chmod 0755 "$RUN/printsim-in-container"
PRINTSIM_BIN=$RUN/printsim-in-container
printsim_start "$SHARE/sim" >/dev/null || fail "the simulator did not start"
simulator_settings "$RUN/pagewell.conf"
nspawn_exec sh -c "cat >'$SETTINGS'" <"$RUN/pagewell.conf"
echo "simulator $PRINTSIM_API, its CA $PRINTSIM_CA"

step "cupsd and the $QUEUE queue"
screen_wait 30 test -S "$(croot /run/cups/cups.sock)" || fail "cupsd is not listening in the container"
if ! nspawn_exec lpstat -v "$QUEUE" >/dev/null 2>&1; then
    # cupsd did not run while the package was installed.
    nspawn_exec env DEBIAN_FRONTEND=noninteractive dpkg-reconfigure "$PACKAGE" 2>&1 | grep -v '^debconf: ' || true
fi
nspawn_exec lpstat -v "$QUEUE" || fail "the package registered no $QUEUE"

# The job's state as cupsd keeps it after the backend is done.
cat >"$SHARE/job-state.test" <<'EOF'
{
    NAME "job state"
    OPERATION Get-Job-Attributes
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri $uri
    ATTR integer job-id $job
    ATTR name requesting-user-name root
    ATTR keyword requested-attributes job-state
    STATUS successful-ok
    DISPLAY job-state
}
EOF
job_state() {
    nspawn_exec ipptool -t -d "job=$1" "ipp://localhost/printers/$QUEUE" "$SHARE/job-state.test" 2>/dev/null |
        sed -n 's/^[[:space:]]*job-state (enum) = \([a-z-]*\)$/\1/p'
}
job_done() { [[ $(job_state "$1") =~ ^(completed|canceled|aborted)$ ]]; }

make_pdf "$SHARE/report.pdf" "Tolvo Pagewell systemd road: one job through the user's manager"
chmod 0644 "$SHARE/report.pdf"
# print USER TITLE: prints the report as USER inside, sets JOB.
print() {
    local request
    request=$(nspawn_exec runuser -u "$1" -- lp -d "$QUEUE" -t "$2" "$SHARE/report.pdf") || fail "lp refused the job of $1"
    JOB=${request#request id is "$QUEUE"-}
    JOB=${JOB%% *}
    [[ $JOB =~ ^[0-9]+$ ]] || fail "no job number in: $request"
    echo "$request"
}
expect_kept() {
    local user=$1 uid=$2 dir
    dir=$(croot "$SPOOL/$1")
    screen_wait 30 test -s "$dir/$JOB.job" || fail "no ticket $SPOOL/$user/$JOB.job in the container"
    cmp -s "$SHARE/report.pdf" "$dir/$JOB.pdf" || fail "$SPOOL/$user/$JOB.pdf is not the PDF printed"
    # By number: this machine's names for the container's users are not theirs.
    [[ $(stat -c '%u %a' "$dir/$JOB.pdf" "$dir/$JOB.job" | sort -u) == "$uid 600" ]] \
        || fail "the job's files are not $user's alone: $(stat -c '%n %u %a' "$dir/$JOB.pdf" "$dir/$JOB.job")"
}

step "$DESK: a user manager and a display"
nspawn_exec useradd -m -s /bin/bash "$DESK"
DESK_UID=$(nspawn_exec id -u "$DESK")
started=$EPOCHREALTIME
# From a unit of the container's own: through nsenter, systemd 257's logind
# refuses it ("Could not enable linger: Protocol driver not attached").
nspawn_exec systemd-run --wait --pipe --quiet -- loginctl enable-linger "$DESK"
# manager_up UID: the user manager of UID runs and listens.
manager_up() {
    nspawn_exec systemctl is-active --quiet "user@$1.service" &&
        test -S "$(croot "/run/user/$1/systemd/private")"
}
screen_wait 30 manager_up "$DESK_UID" || fail "no user manager for $DESK after enable-linger"
TIMES[manager]=$(nspawn_seconds_since "$started")
nspawn_exec systemctl --user -M "$DESK@.host" set-environment "DISPLAY=$SCREEN_DISPLAY"
echo "user@$DESK_UID.service up after ${TIMES[manager]} s, DISPLAY=$SCREEN_DISPLAY in its environment"

step "$DESK prints: tavimo in $DESK's manager, the QR code on the screen"
started=$EPOCHREALTIME
print "$DESK" "Systemd road"
DESK_JOB=$JOB
expect_kept "$DESK" "$DESK_UID"
desk_tavimo() { nspawn_exec pgrep -u "$DESK" -x tavimo; }
screen_wait 30 desk_tavimo >/dev/null || fail "no tavimo runs as $DESK"
PID=$(desk_tavimo | head -n 1)
read -r ruid euid _ < <(nspawn_exec awk '/^Uid:/ { print $2, $3 }' "/proc/$PID/status")
[[ $ruid == "$DESK_UID" && $euid == "$DESK_UID" ]] || fail "tavimo runs as uid $ruid/$euid, not $DESK_UID"
cgroups=$(nspawn_exec cat "/proc/$PID/cgroup")
echo "tavimo $PID, uid $DESK_UID; cgroups:"
sed 's/^/  /' <<<"$cgroups"
unit_path="^/user\.slice/user-$DESK_UID\.slice/user@$DESK_UID\.service/app\.slice/tavimo-[0-9]+-[0-9]+\.service$"
checked=0
while IFS=: read -r _ hierarchy path; do
    [[ $hierarchy == "" || $hierarchy == name=systemd ]] || continue
    [[ $path =~ $unit_path ]] || fail "tavimo's cgroup ($hierarchy) is $path, not a tavimo-*.service in $DESK's app.slice"
    checked=$((checked + 1))
done <<<"$cgroups"
((checked > 0)) || fail "no systemd cgroup line for tavimo"
parent=$(nspawn_exec ps -o ppid= -p "$PID" | tr -d ' ')
[[ $(nspawn_exec ps -o user=,args= -p "$parent") == "$DESK "*"systemd --user" ]] \
    || fail "tavimo's parent is $(nspawn_exec ps -o user=,args= -p "$parent"), not $DESK's systemd --user"
record_line 30 0 '.kind == "ws" and .event == "connect"' >/dev/null || fail "tavimo never connected to the simulator"
screen_wait_window 60 Tolvo >/dev/null || fail "no window titled Tolvo"
QR=$(screen_wait_qr 60 "$ARTIFACTS/01-qr.png") || fail "no QR code on the screen"
TIMES[lp_to_qr]=$(nspawn_seconds_since "$started")
# The QR code carries the id of the account that printed.
device=$(cat "$(croot "$WORK_ROOT/configs/$DESK_UID/.deviceId")")
expected="$PRINTSIM_API/weixin/miniprogram/?id=$device&type=bind"
[[ $QR == "$expected" ]] || fail "QR code reads '$QR', the binding address is '$expected'"
echo "QR code: $QR (${TIMES[lp_to_qr]} s after lp)"
screen_wait 30 job_done "$DESK_JOB" || fail "job $DESK_JOB never ended"
[[ $(job_state "$DESK_JOB") == completed ]] || fail "job $DESK_JOB is $(job_state "$DESK_JOB"), not completed"
desk_errors=$(grep -F "[Job $DESK_JOB] " "$(croot /var/log/cups/error_log)" 2>/dev/null | grep -E '^[EW] ' || true)
[[ -z $desk_errors ]] || fail "cupsd logged for job $DESK_JOB: $desk_errors"

# print_cancelled USER UID TITLE: USER prints, cupsd ends the job cancelled,
# its PDF and ticket kept; sets JOB.
print_cancelled() {
    local state
    print "$1" "$3"
    screen_wait 30 job_done "$JOB" || fail "job $JOB never ended"
    state=$(job_state "$JOB")
    [[ $state == canceled ]] || fail "job $JOB of $1 is $state, not canceled"
    expect_kept "$1" "$2"
}

# one_error JOB PATTERN: cupsd logged one ERROR line for JOB, matching
# PATTERN (an extended regex; cupsd writes a backend's quotes escaped), and
# the backend's status 5.
one_error() {
    local errors error_lines
    errors=$(grep -F "[Job $1] " "$(croot /var/log/cups/error_log)" | grep -E '^[EW] ' || true)
    echo "cupsd's errors and warnings for job $1:"
    sed 's/^/  /' <<<"$errors"
    error_lines=$(grep '^E ' <<<"$errors" || true)
    [[ $(grep -c . <<<"$error_lines") == 1 ]] || fail "not one ERROR line for job $1"
    grep -qE "$2" <<<"$error_lines" || fail "the ERROR line of job $1 does not match: $2"
    # cupsd 2.4.10 (Debian 13) names the backend in that line, 2.4.2 does not.
    [[ $(grep -cE "Backend (tolvopdf )?returned status 5 \(cancel job\)" <<<"$errors") == 1 ]] \
        || fail "the backend did not end job $1 with status 5 (cancel)"
}

step "$DARK, with a user manager but no display in it, prints: failed, said so, kept"
nspawn_exec useradd -m -s /bin/bash "$DARK"
DARK_UID=$(nspawn_exec id -u "$DARK")
nspawn_exec systemd-run --wait --pipe --quiet -- loginctl enable-linger "$DARK"
screen_wait 30 manager_up "$DARK_UID" || fail "no user manager for $DARK after enable-linger"
started=$EPOCHREALTIME
print_cancelled "$DARK" "$DARK_UID" "No display"
DARK_JOB=$JOB
TIMES[lp_to_error]=$(nspawn_seconds_since "$started")
# tavimo's own complaint, from the journal: Qt found no display to open.
one_error "$DARK_JOB" "The uploader of \\\\?\"$DARK\\\\?\" did not show its window \\(it ended before its window was shown: .*display"
nspawn_exec pgrep -u "$DARK" -x tavimo >/dev/null && fail "a tavimo runs as $DARK"
echo "job $DARK_JOB canceled after ${TIMES[lp_to_error]} s, $SPOOL/$DARK/$DARK_JOB.pdf and .job kept"

step "$BARE, without a user manager, prints: refused and kept"
nspawn_exec useradd -m -s /bin/bash "$BARE"
BARE_UID=$(nspawn_exec id -u "$BARE")
nspawn_exec systemctl is-active --quiet "user@$BARE_UID.service" && fail "$BARE has a user manager already"
[[ ! -e $(croot "/run/user/$BARE_UID") ]] || fail "$BARE has a runtime folder already"
print_cancelled "$BARE" "$BARE_UID" "No session"
BARE_JOB=$JOB
one_error "$BARE_JOB" "No desktop session found for user \\\\?\"$BARE\\\\?\""
nspawn_exec pgrep -u "$BARE" -x tavimo >/dev/null && fail "a tavimo runs as $BARE"
echo "job $BARE_JOB canceled, $SPOOL/$BARE/$BARE_JOB.pdf and .job kept, no tavimo"

step "what tavimo printed into $DESK's journal"
nspawn_exec journalctl --no-pager -o cat "_UID=$DESK_UID" _COMM=tavimo >"$RUN/tavimo-journal.txt" 2>&1 || true
sed 's/^/  /' "$RUN/tavimo-journal.txt"
[[ -s $RUN/tavimo-journal.txt ]] || fail "tavimo printed nothing into the journal"
if grep -q 'QObject::connect' "$RUN/tavimo-journal.txt"; then
    fail "tavimo's start warned: $(grep 'QObject::connect' "$RUN/tavimo-journal.txt" | head -n 1)"
fi
echo "PASS"
