#!/usr/bin/env bash
# The other Debian release, tested from this one: Debian 12 (bookworm) and
# 13 (trixie) build the same tree with different compilers, Qt, CMake and
# libraries, and each gets a package of its own. On whichever of the two
# this machine runs, the other one's build root is made with mmdebstrap from
# this machine's apt sources, scripts/bootstrap.sh installs there what a
# fresh machine of that release gets, and in it:
#   build        the sanitized and the plain build, and that release's .deb
#   unit         the unit tests of the sanitized build
#   integration  the integration tests of the plain build
#   lintian      that release's lintian on its .deb
#   package      the package's life on that release (tests/system/package_test.sh:
#                install over the previous version, upgrade, remove, purge)
# and tests/system/systemd_test.sh boots that .deb in a container of that
# release (ctest's systemd_session_<release>).
#
# usage: other_release.sh <step> <build dir>
# The build root is cached in /var/cache/tolvo-pagewell-tests/build-<release>
# (or below $TOLVO_TEST_CACHE) under a key of bootstrap.sh, and never written
# to: every step runs in a chroot of an overlay whose upper layer is
# <build dir>/other-release/<release> (the builds are in /build there), with
# this source tree bound read-only at /src. The .deb is copied out to
# <build dir>/other-release/deb/. Exit 77 (skip) with the reason when the
# archive is out of reach or no overlay can be mounted here; the steps after
# the build skip with the build's reason. With the archive in reach, a root
# that mmdebstrap and bootstrap.sh cannot make is a failure.
set -euo pipefail
export LC_ALL=C.UTF-8

STEP=${1:?usage: other_release.sh <build|unit|integration|lintian|package> <build dir>}
BUILD=$(cd "${2:?usage: other_release.sh <step> <build dir>}" && pwd)
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../support/nspawn.sh
source "$SOURCE/tests/support/nspawn.sh"

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

OWN=$( . /etc/os-release && echo "${VERSION_CODENAME:-}")
case $OWN in
    bookworm) SUITE=trixie ;;
    trixie) SUITE=bookworm ;;
    *) skip "this machine is neither Debian 12 nor 13 (${OWN:-no codename})" ;;
esac
SUITE=${TOLVO_OTHER_RELEASE:-$SUITE}
CACHE=${TOLVO_TEST_CACHE:-/var/cache/tolvo-pagewell-tests}/build-$SUITE
JOBS=${TOLVO_JOBS:-$(nproc)}
OUT=$BUILD/other-release
RUN=$OUT/$SUITE
STARTED=$EPOCHREALTIME

done_in() { echo "time $STEP ($SUITE) $(nspawn_seconds_since "$STARTED") s"; }

# in_root COMMAND: COMMAND (bash) in a chroot of the overlay of LOWER with
# LAYER/upper, on a network of its own (nspawn_chroot).
in_root() {
    nspawn_chroot "$LOWER" "$LAYER" "$SOURCE" "$1" "JOBS=$JOBS"
}

# run_step COMMAND WHY: in_root COMMAND; a skip inside is this step's skip.
run_step() {
    local rc=0
    in_root "$1" || rc=$?
    ((rc != 77)) || exit 77
    ((rc == 0)) || fail "$2"
}

[[ $(id -u) -eq 0 ]] || skip "builds a Debian root with mmdebstrap and chroots into it: run as root"

if [[ $STEP != build ]]; then
    [[ ! -f $OUT/skipped-$SUITE ]] || skip "$(cat "$OUT/skipped-$SUITE")"
    [[ -f $RUN/built ]] || fail "the build for $SUITE did not finish (other_release_build)"
    NSPAWN_ROOT=$(cat "$RUN/root")
    [[ -d $NSPAWN_ROOT ]] || fail "the build root $NSPAWN_ROOT is gone"
    # No run replaces the root while this one uses it.
    exec {ROOT_LOCK}>"$CACHE/.lock"
    flock -s "$ROOT_LOCK"
    # The steps may run side by side: each one over the build, in a layer
    # of its own that goes with it (an upper layer serves one mount only).
    LOWER=$RUN/upper:$NSPAWN_ROOT
    LAYER=$RUN/step-$STEP
    rm -rf --one-file-system -- "$LAYER"
    mkdir -p "$LAYER/upper" "$LAYER/work" "$LAYER/merged"
    trap 'rm -rf --one-file-system -- "$LAYER"' EXIT
fi

case $STEP in
build)
    mkdir -p "$OUT"
    rm -f "$OUT/skipped-$SUITE"
    skip_build() { echo "$*" >"$OUT/skipped-$SUITE"; skip "$*"; }
    for tool in mmdebstrap unshare chroot flock curl; do
        command -v "$tool" >/dev/null || skip_build "$tool is not installed"
    done
    nspawn_overlay_works "$OUT/probe" || skip_build "no overlay mount on $(df --output=fstype "$OUT" | tail -n 1) below $OUT"
    problem=$(nspawn_archive_problem "$SUITE")
    [[ -z $problem ]] || skip_build "$problem"

    step "the $SUITE build root: minbase and what scripts/bootstrap.sh installs there"
    # The script goes in by a name of its content, so the key of the root
    # changes with it.
    mkdir -p "$CACHE"
    hash=$(sha256sum "$SOURCE/scripts/bootstrap.sh" | cut -c1-16)
    staged=$CACHE/bootstrap-$hash.sh
    [[ -f $staged ]] || { install -m 0644 "$SOURCE/scripts/bootstrap.sh" "$staged.new" && mv "$staged.new" "$staged"; }
    nspawn_cached_root "$CACHE" "$SUITE" ca-certificates \
        "--customize-hook=upload $staged /root/bootstrap.sh" \
        '--customize-hook=chroot "$1" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 bash /root/bootstrap.sh' \
        '--customize-hook=rm -f "$1/root/bootstrap.sh"' \
        || fail "mmdebstrap could not make the $SUITE build root (the archive is in reach: a package name of bootstrap.sh?)"
    if [[ -n $NSPAWN_ROOT_SECONDS ]]; then
        echo "time root ($SUITE) $NSPAWN_ROOT_SECONDS s: $NSPAWN_ROOT, $(du -sh "$NSPAWN_ROOT" | cut -f1)"
    else
        echo "cached: $NSPAWN_ROOT"
    fi
    # A build over another root would mix two systems' files: only the
    # builds of this very root are kept (they build on incrementally).
    if [[ $(cat "$RUN/root" 2>/dev/null) != "$NSPAWN_ROOT" ]]; then
        rm -rf --one-file-system -- "$RUN"
    fi
    rm -f "$RUN/built"
    mkdir -p "$RUN/upper" "$RUN/work" "$RUN/merged"
    echo "$NSPAWN_ROOT" >"$RUN/root"
    LOWER=$NSPAWN_ROOT
    LAYER=$RUN
    in_root 'grep -E "^(PRETTY_NAME)=" /etc/os-release; cmake --version | head -n 1; gcc --version | head -n 1;
        dpkg-query -W -f="\${Package} \${Version}\n" qt6-base-dev qt6-httpserver-dev lintian cups-daemon'

    for kind in asan release; do
        step "the $kind build"
        started=$EPOCHREALTIME
        if [[ $kind == asan ]]; then options="-DTOLVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"; else options="-DCMAKE_BUILD_TYPE=RelWithDebInfo"; fi
        in_root "cmake -S /src -B /build/$kind -G Ninja $options >/build-$kind.configure.log 2>&1 \
            || { cat /build-$kind.configure.log; exit 1; }
            grep -A3 'CMake Warning' /build-$kind.configure.log || true
            cmake --build /build/$kind -j\$JOBS" >"$RUN/build-$kind.log" 2>&1 \
            || { tail -n 40 "$RUN/build-$kind.log"; fail "the $kind build on $SUITE failed"; }
        if grep -E 'warning:|CMake Warning' "$RUN/build-$kind.log"; then
            fail "the $kind build on $SUITE warns"
        fi
        echo "time build-$kind ($SUITE) $(nspawn_seconds_since "$started") s"
    done

    step "the $SUITE .deb"
    in_root 'rm -rf /build/deb && cpack --config /build/release/CPackConfig.cmake -B /build/deb >/build/cpack.log 2>&1 \
        || { cat /build/cpack.log; exit 1; }' || fail "cpack failed on $SUITE"
    deb=$(find "$RUN/upper/build/deb" -maxdepth 1 -name 'tolvo-pagewell_*.deb' | head -n 1)
    [[ -n $deb ]] || fail "cpack made no tolvo-pagewell_*.deb on $SUITE"
    rm -rf "$OUT/deb"
    install -d -m 0755 "$OUT/deb"
    install -m 0644 "$deb" "$OUT/deb/"
    dpkg-deb -f "$deb" Package Version Depends
    touch "$RUN/built"
    ;;
unit)
    run_step 'export ASAN_OPTIONS=fast_unwind_on_malloc=0 \
            LSAN_OPTIONS=suppressions=/src/tests/lsan.supp:print_suppressions=0 \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 CTEST_OUTPUT_ON_FAILURE=1
        ctest --test-dir /build/asan -L unit -j$JOBS --timeout 300' "unit tests failed on $SUITE"
    ;;
integration)
    run_step 'CTEST_OUTPUT_ON_FAILURE=1 ctest --test-dir /build/release -L integration -j$(( JOBS > 4 ? 4 : JOBS )) --timeout 600' \
        "integration tests failed on $SUITE"
    ;;
lintian)
    run_step 'CPACK=cpack bash /src/tests/packaging/lintian_test.sh /build/release' "lintian failed on $SUITE"
    ;;
package)
    run_step 'CPACK=cpack bash /src/tests/system/package_test.sh /build/release' "the package test failed on $SUITE"
    ;;
*)
    fail "no step $STEP"
    ;;
esac
done_in
