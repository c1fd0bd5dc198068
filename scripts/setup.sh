#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tramella needs.
# Does nothing when they are all present already.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-qpa-plugins
  qt6-multimedia-dev dbus-daemon trayer
  libqt6sql6-sqlite sqlite3
  openssl libgumbo-dev
  redis-server libhiredis-dev
  nftables
  xvfb xauth x11-apps imagemagick
  fonts-dejavu-core
  dpkg-dev lintian librsvg2-bin systemd procps python3
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: run as root to install: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
