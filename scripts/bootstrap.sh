#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demo need.
# Idempotent: packages already installed are skipped, and the package index is
# refreshed at most once, only when something is missing. Every name is a real
# package of the release this runs on: a name that only another package
# provides never shows as installed, so it would be installed again on every
# run.
set -euo pipefail

# The release, from /etc/os-release (or the file named by TOLVO_OS_RELEASE).
os_release=${TOLVO_OS_RELEASE:-/etc/os-release}
# shellcheck disable=SC1090
release=$( . "$os_release" 2>/dev/null && printf '%s:%s' "${ID:-}" "${VERSION_CODENAME:-}") || release=
case $release in
  debian:bookworm)
    # Qt 6.4's OpenGL module is a package of its own; in Qt 6.8 it is part
    # of qt6-base-dev, which only provides the old name.
    RELEASE_PACKAGES=(libqt6opengl6-dev) ;;
  debian:trixie)
    RELEASE_PACKAGES=() ;;
  *)
    echo "bootstrap: this tree builds on Debian 12 (bookworm) and 13 (trixie); $os_release says ${release:-nothing}" >&2
    exit 1 ;;
esac

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-httpserver-dev
  "${RELEASE_PACKAGES[@]}" libgl-dev
  qcoro-qt6-dev libspdlog-dev libfmt-dev libqrcodegencpp-dev
  qt6-wayland
  # the upload's HTTP client and the TLS library its store is
  libcurl4-openssl-dev libssl-dev
  libgtest-dev libgmock-dev
  # the sanitizers' and libFuzzer's runtime of the release's own clang
  clang libclang-rt-dev
  # printing
  cups cups-client cups-bsd cups-filters
  # the backend's exit codes, from CUPS's own header
  libcups2-dev
  # screens, pictures and fonts
  xvfb xauth x11-utils xdotool zbar-tools imagemagick fonts-noto-cjk
  poppler-utils
  # harness tools
  openssl curl time procps psmisc util-linux iproute2 dpkg-dev fakeroot xdg-utils
  python3 jq
  # the package checker
  lintian
  # a real systemd with a user session in a container, and the root it boots
  mmdebstrap
  # a real application printing through the queue: the full Writer, whose
  # core prints through libcups (the -nogui build prints nothing)
  libreoffice-writer libreoffice-core
  # a real HTTP proxy for the proxy tests
  tinyproxy-bin
  # the close button of a window manager, for tests under a bare X server
  libx11-dev
)

# The pieces of systemd that the tree needs (the nspawn tests' container
# manager, the uploader's sd-daemon), and those that every machine has: apt
# holds all binary packages of systemd at one version, so they are installed
# as one set, never one pinned beside one unpinned. The set's version: the
# installed one while the archive still has every piece at it (nothing
# installed moves), else the archive's candidate for all of them (what
# apt-get install on a desktop does anyway), e.g. on a machine that has the
# security suite's systemd while the point release has a newer one.
SYSTEMD_PIECES=(systemd systemd-container libsystemd0 libsystemd-dev libudev1)
PACKAGES+=("${SYSTEMD_PIECES[@]}")

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  echo "bootstrap: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq

# Every installed binary package of systemd, and the missing pieces; each is
# asked for at one version, which apt then keeps for what they depend on.
systemd_set() {
  dpkg-query -W -f='${db:Status-Abbrev} ${source:Package} ${Package}\n' 2>/dev/null \
    | awk '$1 == "ii" && $2 == "systemd" { print $3 }'
  local p
  for p in "${SYSTEMD_PIECES[@]}"; do installed "$p" || echo "$p"; done
}
# Whether the archive has package $1 at version $2 (dpkg's own record of an
# installed version does not count).
has_version() { apt-cache madison "$1" | awk -v v="$2" '$3 == v { found = 1 } END { exit !found }'; }

mapfile -t set < <(systemd_set | sort -u)
# The installed set's version: systemd's, or on a root without it (a
# container's minbase) that of libsystemd0, which apt itself needs.
have=
for p in systemd libsystemd0; do
  if installed "$p"; then have=$(dpkg-query -W -f='${Version}' "$p"); break; fi
done
version=$have
for p in "${set[@]}"; do
  if [[ -z $version ]] || ! has_version "$p" "$version"; then version=; break; fi
done
if [[ -z $version ]]; then
  version=$(apt-cache policy systemd | awk '$1 == "Candidate:" { print $2 }')
  for p in "${set[@]}"; do
    has_version "$p" "$version" \
      || { echo "bootstrap: the archive has no $p $version to match systemd $version; apt-cache policy $p" >&2; exit 1; }
  done
  echo "bootstrap: the archive no longer has every piece of the installed systemd ${have:-(none)}: all of them move to $version"
fi
install=()
for p in "${missing[@]}"; do
  [[ " ${SYSTEMD_PIECES[*]} " == *" $p "* ]] || install+=("$p")
done
for p in "${set[@]}"; do
  # At the installed version, what is installed stays as it is.
  if [[ $version != "$have" ]] || ! installed "$p"; then install+=("$p=$version"); fi
done

echo "bootstrap: installing ${install[*]}"
$SUDO apt-get install -y -qq --no-install-recommends "${install[@]}"

# A name that apt took for another package's would be "missing" again next time.
for p in "${PACKAGES[@]}"; do
  if ! installed "$p"; then
    echo "bootstrap: $p is not a package of its own on ${release#*:}; fix its name in $0" >&2
    exit 1
  fi
done
