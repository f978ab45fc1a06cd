# desktop.sh: Debian's own desktops (GNOME Shell and KWin), headless, in a
# Debian root of their own, for tests of where and how the uploader's window
# comes up on a Wayland desktop with Xwayland. Source it after nspawn.sh
# (whose root building and apt sources it uses); root only. Then:
#   desktop_root_packages DEB     the root's package list: the compositors, the
#                                 tools that look at their screens, and what
#                                 DEB depends on (so that installing it in a
#                                 run's overlay downloads nothing)
#   desktop_cached_root CACHE DEB builds the root once into CACHE (its own lock,
#                                 see nspawn_cached_root) and sets NSPAWN_ROOT
#   desktop_run RUN SHARE SCRIPT ARGS...
#                                 runs SCRIPT as root in a chroot of the
#                                 overlay in RUN (after nspawn_install), in
#                                 private mount and PID namespaces: every
#                                 process it starts ends with it, nothing of
#                                 it stays mounted here. The network is this
#                                 machine's, so a server on 127.0.0.1 is
#                                 reached. SHARE is bound at the same path inside.

DESKTOP_PACKAGES=(
    gnome-shell mutter kwin-wayland breeze
    xwayland python3-dbus dbus-daemon dbus-bin libgl1-mesa-dri
    zbar-tools imagemagick xdotool x11-utils xauth
    # the uploader's Wayland platform, which its package recommends
    qt6-wayland
    procps
)

desktop_root_packages() {
    local deb=$1 depends
    depends=$(dpkg-deb -f "$deb" Depends Recommends | sed -e 's/^[A-Za-z]*: //' | tr ',' '\n' |
        sed -e 's/|.*//' -e 's/(.*)//' -e 's/[[:space:]]//g' | grep -v '^$' | grep -v -- '-abi$' | sort -u)
    printf '%s\n' "${DESKTOP_PACKAGES[@]}" $depends | sort -u | paste -sd, -
}

desktop_cached_root() {
    local cache=$1 deb=$2
    nspawn_cached_root "$cache" bookworm "$(desktop_root_packages "$deb")"
}

desktop_run() {
    local run=$1 share=$2 script=$3
    shift 3
    local args
    args=$(printf '%q ' "$@")
    mkdir -p "$run/upper" "$run/work" "$run/merged"
    setpriv --pdeathsig KILL -- unshare --mount --pid --fork --propagation private -- bash -c "
        set -e
        $(declare -f _nspawn_mount_overlay _nspawn_chroot_mounts)
        _nspawn_mount_overlay '$NSPAWN_ROOT' '$run'
        m='$run/merged'
        _nspawn_chroot_mounts \"\$m\"
        mount -t tmpfs -o mode=1777 tmpfs \"\$m/tmp\"
        mkdir -p \"\$m$share\"
        mount --bind '$share' \"\$m$share\"
        exec chroot \"\$m\" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
            bash '$script' $args
    " </dev/null {NSPAWN_LOCK_FD}>&-
}
