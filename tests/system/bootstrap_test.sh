#!/usr/bin/env bash
# scripts/bootstrap.sh on a fresh machine whose systemd is older than the
# newest its release's archive offers, the normal state of a Debian machine
# some weeks after it was installed; then the tree configures and builds there.
#
# usage: bootstrap_test.sh <bookworm|trixie> <build dir>
# The root: a minbase of the release, made with mmdebstrap from this
# machine's apt sources (tests/support/nspawn.sh), whose systemd, libsystemd0,
# libudev1 and libsystemd-shared were put back to the newest version below
# the archive's candidate that the sources still offer (a release's security
# suite keeps its last one after a point release has moved past it). It is
# cached in /var/cache/tolvo-pagewell-tests/bootstrap-<release> (or below
# $TOLVO_TEST_CACHE) and never written to: each case runs in an overlay in
# <build dir>/bootstrap-test/, on this machine's network (bootstrap.sh asks
# the archive), with the packages apt fetches kept beside the root for the
# next run. Two cases:
#   kept   the archive still has every piece at the installed version:
#          bootstrap installs the missing ones at it, nothing installed moves
#   moved  the archive has the installed version no more: every piece goes
#          to the archive's candidate together
# Each checks that all of systemd's installed packages have one version, the
# expected one, and builds the backend, the uploader's base library and the
# library that links libsystemd. Exit 77 (skip) with the reason when the
# archive is out of reach, no overlay can be mounted here, or the sources
# offer no systemd older than the candidate.
set -euo pipefail
export LC_ALL=C.UTF-8

SUITE=${1:?usage: bootstrap_test.sh <bookworm|trixie> <build dir>}
BUILD=$(cd "${2:?usage: bootstrap_test.sh <release> <build dir>}" && pwd)
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../support/nspawn.sh
source "$SOURCE/tests/support/nspawn.sh"

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

case $SUITE in bookworm | trixie) ;; *) fail "no release $SUITE" ;; esac
[[ $(id -u) -eq 0 ]] || skip "builds a Debian root with mmdebstrap and chroots into it: run as root"
for tool in mmdebstrap unshare chroot flock curl; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
CACHE=${TOLVO_TEST_CACHE:-/var/cache/tolvo-pagewell-tests}/bootstrap-$SUITE
OUT=$BUILD/bootstrap-test
JOBS=${TOLVO_JOBS:-4}
mkdir -p "$OUT"
nspawn_overlay_works "$OUT/probe" || skip "no overlay mount on $(df --output=fstype "$OUT" | tail -n 1) below $OUT"
problem=$(nspawn_archive_problem "$SUITE")
[[ -z $problem ]] || skip "$problem"

# Run in the root as mmdebstrap makes it: the newest systemd below the
# candidate that every piece has, or a line saying there is none.
older_systemd='set -eu
pieces="systemd libsystemd0 libudev1 libsystemd-shared"
candidate=$(apt-cache policy systemd | awk "\$1 == \"Candidate:\" { print \$2 }")
for v in $(apt-cache madison systemd | awk "{ print \$3 }"); do
    dpkg --compare-versions "$v" lt "$candidate" || continue
    all=1
    for p in $pieces; do
        apt-cache madison "$p" | awk -v v="$v" "\$3 == v { f = 1 } END { exit !f }" || all=0
    done
    [ "$all" = 1 ] || continue
    apt-get install -y -q --no-install-recommends --allow-downgrades $(for p in $pieces; do printf "%s=%s " "$p" "$v"; done)
    origin=$(apt-cache madison systemd | awk -v v="$v" "\$3 == v { print \$6; exit }")
    echo "older $v $candidate $origin" >/root/older-systemd
    exit 0
done
echo "none: the sources offer systemd only at $(apt-cache madison systemd | awk "{ print \$3 }" | paste -sd " ")" >/root/older-systemd'

step "the $SUITE root with an older systemd"
mkdir -p "$CACHE"
# The script goes in by a name of its content, so the key of the root
# changes with it.
script=$CACHE/older-systemd-$(printf '%s\n' "$older_systemd" | sha256sum | cut -c1-16).sh
[[ -f $script ]] || { printf '%s\n' "$older_systemd" >"$script.new" && mv "$script.new" "$script"; }
nspawn_cached_root "$CACHE" "$SUITE" ca-certificates \
    "--customize-hook=upload $script /root/older-systemd.sh" \
    '--customize-hook=chroot "$1" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive sh /root/older-systemd.sh' \
    '--customize-hook=rm -f "$1/root/older-systemd.sh"' \
    || fail "mmdebstrap could not make the $SUITE root (the archive is in reach)"
ROOT=$NSPAWN_ROOT
[[ -n $NSPAWN_ROOT_SECONDS ]] && echo "time root ($SUITE) $NSPAWN_ROOT_SECONDS s: $ROOT, $(du -sh "$ROOT" | cut -f1)"
read -r what OLD CANDIDATE ORIGIN <"$ROOT/root/older-systemd" || true
[[ $what == older ]] || skip "no systemd of $SUITE older than the archive's in reach: $(cut -d' ' -f2- "$ROOT/root/older-systemd")"
echo "installed systemd $OLD (from $ORIGIN), the archive's candidate $CANDIDATE"

# The packages apt fetches, for the next case and run (the root's own apt
# configuration keeps them: minbase's says nothing against it).
ARCHIVES=$CACHE/archives
mkdir -p "$ARCHIVES/partial"
STARTED=$EPOCHREALTIME

run_case() {
    local name=$1 expected=$2 prepare=$3 layer=$OUT/$SUITE-$1 started=$EPOCHREALTIME
    step "$name: bootstrap.sh (expecting systemd $expected for every piece), then the build"
    rm -rf --one-file-system -- "$layer"
    mkdir -p "$layer/upper" "$layer/work" "$layer/merged"
    nspawn_chroot --host-net --bind "$ARCHIVES:/var/cache/apt/archives" --bind /etc/resolv.conf:/etc/resolv.conf "$ROOT" "$layer" "$SOURCE" "
        set -e
        $prepare
        echo 'force-unsafe-io' >/etc/dpkg/dpkg.cfg.d/tolvo-throwaway-root
        bash /src/scripts/bootstrap.sh
        " >"$layer.log" 2>&1 || { tail -n 30 "$layer.log"; fail "$name: bootstrap.sh failed on $SUITE with systemd $OLD installed"; }
    grep '^bootstrap:' "$layer.log" | cut -c1-300
    echo "time bootstrap $name ($SUITE) $(nspawn_seconds_since "$started") s"
    local versions
    versions=$(nspawn_chroot "$ROOT" "$layer" "$SOURCE" \
        'dpkg-query -W -f="\${db:Status-Abbrev} \${source:Package} \${Package} \${Version}\n" | awk "\$1 == \"ii\" && \$2 == \"systemd\" { print \$3, \$4 }"')
    echo "$versions" | sed 's/^/  /'
    local wanted
    for wanted in systemd systemd-container libsystemd0 libsystemd-dev libudev1; do
        grep -qx "$wanted $expected" <<<"$versions" || fail "$name: $wanted is not at $expected"
    done
    [[ $(awk '{ print $2 }' <<<"$versions" | sort -u) == "$expected" ]] || fail "$name: systemd's packages differ in version"

    started=$EPOCHREALTIME
    nspawn_chroot "$ROOT" "$layer" "$SOURCE" '
        cmake -S /src -B /build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/build.configure.log 2>&1 \
            || { cat /build.configure.log; exit 1; }
        cmake --build /build -j$JOBS --target tolvopdf tavimo_base tolvo_window_ready' "JOBS=$JOBS" \
        >>"$layer.log" 2>&1 || { tail -n 30 "$layer.log"; fail "$name: the tree does not build on $SUITE after bootstrap.sh"; }
    echo "time build $name ($SUITE) $(nspawn_seconds_since "$started") s: tolvopdf, tavimo_base, tolvo_window_ready"
    rm -rf --one-file-system -- "$layer"
}

run_case kept "$OLD" ''
# The installed version gone from the archive, as when the security suite
# has moved on to a newer update: dpkg's own record of it names a version
# that no source offers (dropping the whole suite from the sources would
# strand every other package it updated, libc6 among them).
run_case moved "$CANDIDATE" "sed -i 's/$OLD/$OLD+gone/g' /var/lib/dpkg/status"
echo "time all ($SUITE) $(nspawn_seconds_since "$STARTED") s"
echo "PASS (bootstrap on $SUITE with systemd $OLD installed)"
