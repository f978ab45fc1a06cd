#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demo need.
# Idempotent: packages already installed are skipped, and the package index is
# refreshed at most once, only when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-httpserver-dev
  libqt6opengl6-dev libgl-dev
  qcoro-qt6-dev libspdlog-dev libfmt-dev libqrcodegencpp-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  # printing
  cups cups-client cups-bsd cups-filters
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
