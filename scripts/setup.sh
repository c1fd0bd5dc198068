#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tramella needs.
# Does nothing when they are all present already.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-qpa-plugins
  qt6-multimedia-dev dbus-daemon trayer
  qt6-httpserver-dev qt6-websockets-dev
  nodejs chromium
  libqt6sql6-sqlite sqlite3
  openssl libgumbo-dev
  redis-server libhiredis-dev
  libsodium-dev qtkeychain-qt6-dev gnome-keyring libsecret-tools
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

# npm comes with Node on some machines; Debian ships it apart.
if ! command -v npm >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: run as root to install: npm" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
fi

# The web client's packages, exactly as the lock file pins them; again only
# when the lock file changed since the last install. Nothing downloads a
# browser: the tests drive Debian's chromium.
web=$(dirname "$0")/../web
if [ ! -f "$web/node_modules/.package-lock.json" ] || [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix "$web" --no-fund --no-audit --loglevel=error
fi
