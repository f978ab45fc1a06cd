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
  libsystemd-dev qt6-wayland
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
  # a real HTTP proxy for the proxy tests
  tinyproxy-bin
  # the close button of a window manager, for tests under a bare X server
  libx11-dev
)

# systemd-nspawn comes with systemd-container, which must match the installed
# systemd exactly: an unpinned one would pull a newer systemd onto the machine.
if systemd_version=$(dpkg-query -W -f='${Version}' systemd 2>/dev/null) && [[ -n $systemd_version ]]; then
  PINNED=("systemd-container=$systemd_version")
else
  PINNED=(systemd-container)
fi

missing=()
for pin in "${PINNED[@]}"; do
  p=${pin%%=*}
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pin")
  fi
done
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "bootstrap: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "bootstrap: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

# A name that apt took for another package's would be "missing" again next time.
for p in "${PACKAGES[@]}" "${PINNED[@]%%=*}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    echo "bootstrap: $p is not a package of its own on ${release#*:}; fix its name in $0" >&2
    exit 1
  fi
done
