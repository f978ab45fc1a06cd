#!/usr/bin/env bash
# The uploader's window on Debian's own Wayland desktops: GNOME Shell and
# KWin, headless, each with its Xwayland, in a Debian root built once with
# mmdebstrap from this machine's apt sources (cached in
# /var/cache/tolvo-pagewell-tests/desktops, or $TOLVO_TEST_CACHE/desktops).
# The package built from this tree is installed there with apt (its
# Recommends, qt6-wayland, with it); desktop_inside.sh then prints through
# the backend in four display settings on each compositor, against the
# simulator on this machine's loopback.
#
# usage: desktop_test.sh <build dir> [gnome|kwin...]   (default: both)
# From the build (tests/system/CMakeLists.txt), in the environment: CPACK,
#   PRINTSIM_BIN, DESKTOP_ARTIFACTS.
# Exit 77 (skip) when the root cannot be built here.
set -euo pipefail
export LC_ALL=C.UTF-8

BUILD=${1:?usage: desktop_test.sh <build dir> [gnome|kwin...]}
shift
COMPOSITORS=("${@:-gnome}")
(($# > 0)) || COMPOSITORS=(gnome kwin)
HERE=$(cd "$(dirname "$0")" && pwd)
SUPPORT=$(cd "$HERE/../support" && pwd)
# shellcheck source=../support/nspawn.sh
source "$SUPPORT/nspawn.sh"
# shellcheck source=../support/desktop.sh
source "$SUPPORT/desktop.sh"
# shellcheck source=../support/printsim.sh
source "$SUPPORT/printsim.sh"
# shellcheck source=../support/checks.sh
source "$SUPPORT/checks.sh"

step() { echo "== $*"; }
skip() { echo "SKIP: $*"; exit 77; }

TEST_STARTED=$EPOCHREALTIME
CPACK=${CPACK:-cpack}
ARTIFACTS=${DESKTOP_ARTIFACTS:-$BUILD/artifacts/desktop}
CACHE=${TOLVO_TEST_CACHE:-/var/cache/tolvo-pagewell-tests}/desktops
PACKAGE=tolvo-pagewell

[[ $(id -u) -eq 0 ]] || skip "builds a root and drops to a user in it: run as root"
for tool in mmdebstrap unshare setpriv chroot flock "$CPACK" dpkg-deb curl; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -n ${PRINTSIM_BIN:-} && -x $PRINTSIM_BIN ]] || fail "PRINTSIM_BIN is not the tolvo-printsim program"

nspawn_sweep_runs /var/tmp/tolvo-desktop-test.
RUN=$(mktemp -d -p /var/tmp tolvo-desktop-test.XXXXXX)
chmod 0755 "$RUN"
echo $$ >"$RUN/owner"
SHARE=$RUN/share
mkdir -m 0755 "$SHARE"
rm -rf "$ARTIFACTS"
mkdir -p "$ARTIFACTS"
declare -A TIMES=()

cleanup() {
    local rc=$?
    set +e
    printsim_stop
    cp -r "$SHARE"/gnome "$SHARE"/kwin "$ARTIFACTS/" 2>/dev/null
    cp "$RUN"/*.log "$ARTIFACTS/" 2>/dev/null
    if grep -qF " $RUN/" /proc/self/mountinfo; then
        echo "FAIL: still mounted below $RUN" >&2
        rc=1
    else
        rm -rf --one-file-system -- "$RUN"
    fi
    TIMES[whole]=$(nspawn_seconds_since "$TEST_STARTED")
    {
        for name in root install gnome kwin whole; do
            [[ -n ${TIMES[$name]:-} ]] && printf 'time %-8s %s s\n' "$name" "${TIMES[$name]}"
        done
        cat "$ARTIFACTS"/*/timings.txt 2>/dev/null
    } | tee "$ARTIFACTS/timings.txt"
    [[ $rc == 0 || $rc == 77 ]] || echo "artifacts: $ARTIFACTS"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

step "what the root needs of this machine"
nspawn_overlay_works "$RUN/probe" || skip "no overlay mount on $(df --output=fstype /var/tmp | tail -n 1) below /var/tmp"
problem=$(nspawn_archive_problem bookworm)
[[ -z $problem ]] || skip "$problem"

step "the .deb"
(umask 077; "$CPACK" --config "$BUILD/CPackConfig.cmake" -B "$RUN/cpack" >"$RUN/cpack.log" 2>&1) \
    || { cat "$RUN/cpack.log"; fail "cpack failed"; }
DEB=$(find "$RUN/cpack" -maxdepth 1 -name "${PACKAGE}_*.deb" | head -n 1)
[[ -n $DEB ]] || fail "cpack made no ${PACKAGE}_*.deb"
mkdir -m 0755 "$RUN/deb"
install -m 0644 "$DEB" "$RUN/deb/"
rm -rf "$RUN/cpack"

step "the desktop root (bookworm: GNOME Shell, KWin, Xwayland)"
desktop_cached_root "$CACHE" "$RUN/deb/${DEB##*/}" || skip "mmdebstrap could not build the desktop root"
if [[ -n $NSPAWN_ROOT_SECONDS ]]; then
    TIMES[root]=$NSPAWN_ROOT_SECONDS
    echo "built $NSPAWN_ROOT in $NSPAWN_ROOT_SECONDS s"
else
    echo "cached: $NSPAWN_ROOT"
fi

step "the simulator; the package in each compositor's overlay"
printsim_start "$SHARE/sim" >/dev/null || fail "the simulator did not start"
chmod -R a+rX "$SHARE/sim/ca"
simulator_settings "$SHARE/pagewell.conf"
mkdir -p "$SHARE/support"
install -m 0644 "$SUPPORT/screen.sh" "$SUPPORT/checks.sh" "$SUPPORT/compositor_screen.py" "$SHARE/support/"
install -m 0644 "$HERE/desktop_inside.sh" "$SHARE/"

status=0
for wm in "${COMPOSITORS[@]}"; do
    started=$EPOCHREALTIME
    mkdir -p "$RUN/$wm"
    nspawn_install "$RUN/$wm" "$RUN/deb" "$RUN/install-$wm.log" \
        || { tail -n 30 "$RUN/install-$wm.log"; fail "apt-get could not install ${DEB##*/}"; }
    TIMES[install]=$NSPAWN_INSTALL_SECONDS
    rc=0
    desktop_run "$RUN/$wm" "$SHARE" "$SHARE/desktop_inside.sh" "$SHARE" "$wm" "$PRINTSIM_API/weixin/miniprogram/" \
        >"$RUN/$wm.log" 2>&1 || rc=$?
    cat "$RUN/$wm.log"
    TIMES[$wm]=$(nspawn_seconds_since "$started")
    [[ $rc == 0 ]] && grep -q "^PASS $wm$" "$RUN/$wm.log" || { echo "FAIL: $wm (status $rc)"; status=1; }
done
((status == 0)) || fail "a compositor's run failed (see above)"
echo "PASS"
