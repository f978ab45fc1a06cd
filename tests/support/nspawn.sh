# nspawn.sh: a Debian root booted with systemd-nspawn, for tests that need a
# real systemd as PID 1 and real user managers on machines that have none.
# Source it (it sets no options of its own); root only. Then:
#   nspawn_apt_sources SUITE      the machine's own apt sources for SUITE and
#                                 its -updates/-security, one "deb" line each;
#                                 for another release than the machine's, its
#                                 own release's lines with the name replaced
#   nspawn_cached_root CACHE SUITE PACKAGES [OPTION...]
#                                 makes sure CACHE holds a minbase root of SUITE
#                                 with PACKAGES (comma list) and what mmdebstrap's
#                                 OPTIONs (hooks) add, built once and
#                                 kept under a key of what went into it; sets
#                                 NSPAWN_ROOT and NSPAWN_ROOT_SECONDS (empty when
#                                 it was there already). Holds a shared lock on
#                                 CACHE until the script ends, so that no other
#                                 run replaces the root under it.
#   nspawn_archive_problem SUITE  why a root of SUITE cannot be built now (no
#                                 source, archive out of reach); empty if it can
#   nspawn_overlay_works DIR      whether an overlay can be mounted in DIR
#   nspawn_chroot [--host-net] [--bind DIR:PATH]... LOWER LAYER SOURCE COMMAND [NAME=VALUE...]
#                                 COMMAND (bash) in a chroot of an overlay of
#                                 LOWER (colon list) with LAYER/upper, with a
#                                 private /tmp, /dev and /run and its own PID
#                                 namespace (whatever it starts ends with it),
#                                 SOURCE read-only at /src, each DIR at PATH,
#                                 and the NAME=VALUEs in a clean environment.
#                                 It has a network of its own with only a
#                                 loopback (its servers, X displays and cupsd
#                                 take no port or socket name of this
#                                 machine's); with --host-net this machine's,
#                                 for apt
#   nspawn_install RUN DEBDIR LOG installs DEBDIR/*.deb with apt-get in a
#                                 chroot of the root's overlay in RUN (before
#                                 booting: the booted container has no way to
#                                 the archive); services do not start there.
#                                 Sets NSPAWN_INSTALL_SECONDS, NSPAWN_INSTALLED
#                                 (packages apt installed)
#   nspawn_boot RUN NAME LOG [systemd-nspawn options...]
#                                 boots the overlay in RUN; returns once PID 1 is
#                                 there and sets NSPAWN_PID (systemd-nspawn) and
#                                 NSPAWN_PID1 (the container's systemd as this
#                                 machine sees it)
#   nspawn_exec CMD...            runs CMD in all of the container's namespaces
#                                 with a clean root environment
#   nspawn_stop                   powers the container off (SIGTERM to
#                                 systemd-nspawn), waits, removes its cgroups;
#                                 sets NSPAWN_STOP_SECONDS
#   nspawn_sweep PREFIX           removes cgroup folders of containers named
#                                 PREFIX<pid> whose runs were killed outright
#   nspawn_host_state             what of this machine a container could leave
#                                 changed: /run/systemd and the cgroup folders
#   nspawn_sweep_runs PREFIX      removes the folders PREFIX* of runs that were
#                                 killed outright (their RUN/owner has ended and
#                                 nothing is mounted below them)
#
# The overlay keeps the cached root as it was: every run writes only to its
# own RUN/upper, and the mounts live in private mount namespaces that end with
# their processes, so nothing is left mounted on this machine. systemd-nspawn
# runs with --register=no --keep-unit (there is no system bus to register
# with) in cgroup folders of its own, under a tmpfs over /run/systemd, which
# keeps its state files off this machine's /run.

NSPAWN_CACHE_RECIPE=1

nspawn_apt_sources() {
    local suite=$1 own lines
    lines=$(_nspawn_apt_sources_of "$suite")
    # Another release from the same archive: the lines of this machine's own,
    # its name replaced (bookworm-security -> trixie-security).
    if [[ -z $lines ]] && own=$( . /etc/os-release && echo "${VERSION_CODENAME:-}") && [[ -n $own && $own != "$suite" ]]; then
        lines=$(_nspawn_apt_sources_of "$own" | sed -E "s/^(deb( \[[^]]*\])? [^ ]+ )$own(-[a-z]+)? /\1$suite\3 /")
    fi
    [[ -z $lines ]] || printf '%s\n' "$lines"
}

_nspawn_apt_sources_of() {
    local suite=$1 file
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -f $file ]] || continue
        # deb822 stanzas; a Signed-By that is a path is kept, an inline key
        # block is left to the keyrings the root gets from its own packages.
        awk -v suite="$suite" '
            BEGIN { RS = ""; FS = "\n" }
            {
                types = uris = suites = comps = signed = ""; enabled = "yes"
                for (i = 1; i <= NF; i++) {
                    line = $i
                    if (line ~ /^#/ || line ~ /^[ \t]/) continue
                    colon = index(line, ":")
                    if (!colon) continue
                    key = tolower(substr(line, 1, colon - 1))
                    val = substr(line, colon + 1)
                    gsub(/^[ \t]+|[ \t]+$/, "", val)
                    if (key == "types") types = val
                    else if (key == "uris") uris = val
                    else if (key == "suites") suites = val
                    else if (key == "components") comps = val
                    else if (key == "signed-by") signed = val
                    else if (key == "enabled") enabled = tolower(val)
                }
                if (enabled == "no" || (" " types " ") !~ / deb /) next
                opt = (signed ~ /^\//) ? "[signed-by=" signed "] " : ""
                nu = split(uris, u, /[ \t]+/)
                ns = split(suites, s, /[ \t]+/)
                for (a = 1; a <= nu; a++)
                    for (b = 1; b <= ns; b++)
                        if (s[b] == suite || index(s[b], suite "-") == 1)
                            print "deb " opt u[a] " " s[b] " " comps
            }' "$file"
    done
    if [[ -f /etc/apt/sources.list ]]; then
        grep -E "^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?[^[:space:]]+[[:space:]]+$suite(-[a-z]+)?[[:space:]]" \
            /etc/apt/sources.list || true
    fi
}

nspawn_cached_root() {
    local cache=$1 suite=$2 packages=$3
    shift 3
    local arch key root building log started
    arch=$(dpkg --print-architecture)
    key=$(printf '%s\n' "$NSPAWN_CACHE_RECIPE" minbase "$suite" "$arch" "$packages" "$@" | sha256sum | cut -c1-16)
    root=$cache/root-$key
    NSPAWN_ROOT=$root
    NSPAWN_ROOT_SECONDS=
    mkdir -p "$cache"
    exec {NSPAWN_LOCK_FD}>"$cache/.lock"
    flock -x "$NSPAWN_LOCK_FD"
    if [[ ! -f $root/.complete ]]; then
        local -a sources
        mapfile -t sources < <(nspawn_apt_sources "$suite")
        if ((${#sources[@]} == 0)); then
            echo "nspawn: no apt source of $suite on this machine" >&2
            flock -u "$NSPAWN_LOCK_FD"
            return 1
        fi
        # Only one root is kept: the one this package list makes. Nobody uses
        # the others now, or this lock would have waited.
        find "$cache" -mindepth 1 -maxdepth 1 -name 'root-*' -exec rm -rf -- {} +
        building=$cache/.building-$key
        log=$cache/.building-$key.log
        rm -rf -- "$building"
        started=$EPOCHREALTIME
        if ! mmdebstrap --variant=minbase --include="$packages" "$@" "$suite" "$building" "${sources[@]}" \
            >"$log" 2>&1; then
            tail -n 20 "$log" >&2
            rm -rf -- "$building"
            flock -u "$NSPAWN_LOCK_FD"
            return 1
        fi
        NSPAWN_ROOT_SECONDS=$(nspawn_seconds_since "$started")
        printf '%s\n' "${sources[@]}" >"$building/.sources"
        touch "$building/.complete"
        mv -- "$building" "$root"
        rm -f -- "$log"
    fi
    flock -s "$NSPAWN_LOCK_FD"
}

# Seconds since an $EPOCHREALTIME, to a tenth.
nspawn_seconds_since() {
    awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'
}

# Run inside a private mount namespace: the root's overlay at RUN/merged.
_nspawn_mount_overlay() {
    local lower=$1 run=$2
    mount -t overlay overlay \
        -o "lowerdir=$lower,upperdir=$run/upper,workdir=$run/work" "$run/merged"
}

# Run inside a private mount namespace: what a chroot into ROOT needs of the
# kernel, and a /dev and /run of its own. The machine's /dev is no place to
# share: a test there listens on /dev/log and removes it when done, so a test
# in the root and one beside it on the machine would take each other's
# system log (and its check that no token reaches it would read the other's).
_nspawn_chroot_mounts() {
    local m=$1 node
    mount -t proc proc "$m/proc"
    mount -t sysfs sysfs "$m/sys"
    mount -t tmpfs -o mode=0755,nosuid tmpfs "$m/dev"
    for node in null zero full random urandom tty; do
        touch "$m/dev/$node"
        mount --bind "/dev/$node" "$m/dev/$node"
    done
    mkdir "$m/dev/pts" "$m/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$m/dev/pts"
    ln -s pts/ptmx "$m/dev/ptmx"
    mount -t tmpfs -o mode=1777 tmpfs "$m/dev/shm"
    ln -s /proc/self/fd "$m/dev/fd"
    ln -s /proc/self/fd/0 "$m/dev/stdin"
    ln -s /proc/self/fd/1 "$m/dev/stdout"
    ln -s /proc/self/fd/2 "$m/dev/stderr"
    mount -t tmpfs -o mode=0755 tmpfs "$m/run"
}

# Why a root of SUITE cannot be made now (nothing when it can): no source of
# it, or the archive out of reach.
nspawn_archive_problem() {
    local suite=$1 first archive code
    first=$(nspawn_apt_sources "$suite" | head -n 1)
    if [[ -z $first ]]; then
        echo "no apt source of $suite in /etc/apt: the root is built from the machine's own sources"
        return
    fi
    archive=$(awk '{ for (i = 2; i <= NF; i++) if ($i !~ /^\[/) { print $i "/dists/" $(i + 1) "/InRelease"; exit } }' <<<"$first")
    code=$(curl -sS -m 20 -o /dev/null -w '%{http_code}' "$archive" 2>/dev/null) || code=none
    [[ $code == 200 ]] || echo "the package archive is out of reach ($archive: $code)"
}

nspawn_chroot() {
    local -a net=(--net)
    local binds=""
    while [[ $1 == --* ]]; do
        case $1 in
            --host-net) net=() ;;
            --bind)
                # A file is bound onto a file, a folder onto a folder.
                if [[ -d ${2%%:*} ]]; then binds+="mkdir -p \"\$m${2#*:}\"; "; else binds+="touch \"\$m${2#*:}\"; "; fi
                binds+="mount --bind '${2%%:*}' \"\$m${2#*:}\"; "
                shift ;;
        esac
        shift
    done
    local lower=$1 layer=$2 source=$3 command=$4
    shift 4
    local environment
    environment=$(printf '%q ' PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 TERM=dumb "$@")
    unshare --mount --pid --fork "${net[@]}" --propagation private -- bash -c "
        set -e
        ${net[*]:+ip link set lo up}
        $(declare -f _nspawn_mount_overlay)
        $(declare -f _nspawn_chroot_mounts)
        _nspawn_mount_overlay '$lower' '$layer'
        m='$layer/merged'
        _nspawn_chroot_mounts \"\$m\"
        mount -t tmpfs -o mode=1777 tmpfs \"\$m/tmp\"
        mkdir -p \"\$m/src\"
        mount --bind '$source' \"\$m/src\"
        mount -o remount,bind,ro \"\$m/src\"
        $binds
        exec chroot \"\$m\" env -i $environment bash -c \"\$1\"
    " nspawn_chroot "$command" </dev/null
}

nspawn_overlay_works() {
    local dir=$1
    mkdir -p "$dir/lower" "$dir/upper" "$dir/work" "$dir/merged"
    unshare --mount --propagation private -- bash -c \
        "$(declare -f _nspawn_mount_overlay); _nspawn_mount_overlay '$dir/lower' '$dir'" 2>/dev/null
    local rc=$?
    rm -rf -- "$dir"
    return "$rc"
}

nspawn_install() {
    local run=$1 debdir=$2 log=$3 started rc
    mkdir -p "$run/upper" "$run/work" "$run/merged"
    started=$EPOCHREALTIME
    # A private PID namespace too: whatever a maintainer script starts in
    # spite of policy-rc.d ends with it.
    unshare --mount --pid --fork --propagation private -- bash -c "
        set -e
        $(declare -f _nspawn_mount_overlay)
        $(declare -f _nspawn_chroot_mounts)
        _nspawn_mount_overlay '$NSPAWN_ROOT' '$run'
        m='$run/merged'
        _nspawn_chroot_mounts \"\$m\"
        mkdir -p \"\$m/run/packages\"
        mount --bind '$debdir' \"\$m/run/packages\"
        printf '#!/bin/sh\nexit 101\n' >\"\$m/usr/sbin/policy-rc.d\"
        chmod 0755 \"\$m/usr/sbin/policy-rc.d\"
        in_root() { chroot \"\$m\" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
            DEBIAN_FRONTEND=noninteractive \"\$@\"; }
        rc=0
        # This root lives for one run: dpkg need not sync every file it unpacks.
        in_root apt-get update -q && in_root sh -c 'cd /run/packages &&
            apt-get install -y -q -o Dpkg::Options::=--force-unsafe-io ./*.deb' \
            || rc=\$?
        rm -f \"\$m/usr/sbin/policy-rc.d\"
        exit \$rc
    " </dev/null >"$log" 2>&1
    rc=$?
    NSPAWN_INSTALL_SECONDS=$(nspawn_seconds_since "$started")
    NSPAWN_INSTALLED=$(sed -n 's/^.* upgraded, \([0-9]*\) newly installed.*$/\1/p' "$log" | tail -n 1)
    return "$rc"
}

# The cgroup folders a container gets: one in each hierarchy systemd uses.
_nspawn_cgroup_dirs() {
    local name=$1
    if [[ $(stat -f -c %T /sys/fs/cgroup) == cgroup2fs ]]; then
        echo "/sys/fs/cgroup/$name"
    elif [[ -d /sys/fs/cgroup/systemd && -d /sys/fs/cgroup/unified ]]; then
        echo "/sys/fs/cgroup/systemd/$name"
        echo "/sys/fs/cgroup/unified/$name"
    else
        return 1
    fi
}

nspawn_boot() {
    local run=$1 name=$2 log=$3
    shift 3
    NSPAWN_PID='' NSPAWN_PID1=''
    mapfile -t NSPAWN_CGROUPS < <(_nspawn_cgroup_dirs "$name") || true
    ((${#NSPAWN_CGROUPS[@]} > 0)) || { echo "nspawn: no cgroup layout known here" >&2; return 1; }
    mkdir -p "${NSPAWN_CGROUPS[@]}" || return 1
    local joins="" cg
    for cg in "${NSPAWN_CGROUPS[@]}"; do joins+="echo \$\$ >'$cg/cgroup.procs'; "; done
    local options
    options=$(printf '%q ' "$@")
    # Not a process group leader here (no job control), so setsid starts a
    # new session in this very process: $! stays systemd-nspawn's PID. Should
    # this shell be killed before it can power the container off, the parent
    # death signal does (SIGTERM is systemd-nspawn's clean poweroff).
    setsid setpriv --pdeathsig TERM -- unshare --mount --propagation private -- bash -c "
        set -e
        $joins
        $(declare -f _nspawn_mount_overlay)
        _nspawn_mount_overlay '$NSPAWN_ROOT' '$run'
        mount -t tmpfs -o mode=0755 nspawn-run /run/systemd
        exec systemd-nspawn -b -D '$run/merged' -M '$name' --register=no --keep-unit \
            --console=read-only $options
    " </dev/null >"$log" 2>&1 {NSPAWN_LOCK_FD}>&- &
    NSPAWN_PID=$!
    local deadline=$((SECONDS + 30)) child
    while ((SECONDS < deadline)); do
        kill -0 "$NSPAWN_PID" 2>/dev/null || { tail -n 20 "$log" >&2; return 1; }
        for child in $(pgrep -P "$NSPAWN_PID"); do
            if [[ $(cat "/proc/$child/comm" 2>/dev/null) == systemd ]]; then
                NSPAWN_PID1=$child
                return 0
            fi
        done
        sleep 0.05
    done
    echo "nspawn: no systemd came up in the container" >&2
    return 1
}

nspawn_exec() {
    nsenter -t "$NSPAWN_PID1" -a -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
        TERM=dumb "$@"
}

nspawn_stop() {
    NSPAWN_STOP_SECONDS=
    if [[ -n ${NSPAWN_PID:-} ]] && kill -0 "$NSPAWN_PID" 2>/dev/null; then
        local started=$EPOCHREALTIME deadline=$((SECONDS + 30))
        kill -TERM "$NSPAWN_PID" 2>/dev/null
        while kill -0 "$NSPAWN_PID" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.05; done
        if kill -0 "$NSPAWN_PID" 2>/dev/null; then
            echo "nspawn: the container did not power off within 30 s; killed" >&2
            kill -KILL "$NSPAWN_PID" 2>/dev/null
        fi
        wait "$NSPAWN_PID" 2>/dev/null
        NSPAWN_STOP_SECONDS=$(nspawn_seconds_since "$started")
    fi
    NSPAWN_PID='' NSPAWN_PID1=''
    local cg pid
    for cg in "${NSPAWN_CGROUPS[@]}"; do
        [[ -d $cg ]] || continue
        # Whatever a killed container left behind goes first; a cgroup
        # folder with processes in it cannot be removed.
        for pid in $(find "$cg" -name cgroup.procs -exec cat {} + 2>/dev/null); do
            kill -KILL "$pid" 2>/dev/null
        done
        find "$cg" -depth -type d -exec rmdir {} + 2>/dev/null
        local tries=0
        while [[ -d $cg ]] && ((tries++ < 50)); do
            sleep 0.1
            find "$cg" -depth -type d -exec rmdir {} + 2>/dev/null
        done
        [[ ! -d $cg ]] || echo "nspawn: could not remove $cg" >&2
    done
    NSPAWN_CGROUPS=()
}

# Removes what runs that were killed outright left: cgroup folders named
# PREFIX<pid> whose pid has ended and in which nothing runs any more.
nspawn_sweep() {
    local prefix=$1 hierarchy cg pid
    for hierarchy in $(_nspawn_cgroup_dirs "$prefix"); do
        for cg in "$hierarchy"*; do
            [[ -d $cg ]] || continue
            pid=${cg##*/"$prefix"}
            [[ $pid =~ ^[0-9]+$ ]] && ! kill -0 "$pid" 2>/dev/null || continue
            [[ -z $(find "$cg" -name cgroup.procs -exec cat {} + 2>/dev/null) ]] || continue
            find "$cg" -depth -type d -exec rmdir {} + 2>/dev/null && echo "removed $cg, left by an ended run"
        done
    done
}

nspawn_host_state() {
    echo "/run/systemd:"
    ls -A /run/systemd 2>/dev/null
    echo "cgroups:"
    # process_api/ holds one memory cgroup per command that this machine's
    # own process service starts: any other command running meanwhile adds
    # or removes one there, and no container ever makes one.
    find /sys/fs/cgroup -maxdepth 3 -type d 2>/dev/null | grep -v '/process_api/' | sort
}

nspawn_sweep_runs() {
    local stale
    for stale in "$1"*; do
        [[ -f $stale/owner ]] && ! kill -0 "$(cat "$stale/owner")" 2>/dev/null || continue
        grep -qF " $stale/" /proc/self/mountinfo && continue
        rm -rf --one-file-system -- "$stale" && echo "removed $stale, left by an ended run"
    done
}
