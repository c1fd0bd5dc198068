#!/usr/bin/env bash
# Installs what is needed, builds, and takes a picture of each client window
# under a virtual X display: the connection manager, the main chat window with
# a conversation and yesterday's history above it, the history search, the
# reconnect countdown, a private chat, the main and private chat windows with
# an encrypted server link, the drawings dialog's pages, the options dialog's
# pages in each of the seven styles, the servers a search found and a
# connection check with a fault (Server programs on loopback addresses), the
# user list with the users' presence and the menu of the user's own, and
# the tray icon with its count; then the web client in Debian's chromium, at
# desktop and phone width, light and dark (web/tools/screenshots.ts). One PNG
# each goes into the folder given as the first argument (default:
# build/screenshots).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh
# Only the picture program and the libraries it needs, and the Server for the search.
bash scripts/build.sh --target tramella_screenshots Server
build_dir=$root/${BUILD_DIR:-build}
output=${1:-$build_dir/screenshots}
mkdir -p "$output"

# A display of its own, whatever the caller's is, so every run looks the same,
# with a tray (trayer, top right) for the tray icon's picture.
unset WAYLAND_DISPLAY
export TRAMELLA_SERVER=$build_dir/server/Server
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  trayer --edge top --align right --widthtype request --height 32 --transparent false --tint 0xdddddd &
  tray=$!
  "$0" "$1"
  status=$?
  kill "$tray" 2>/dev/null
  exit "$status"' "$build_dir/tools/screenshots/tramella_screenshots" "$output"

# The web client, served by the Server it is compiled into.
web_output=$(realpath "$output")
(cd web && node --import ./test/node/register.mjs tools/screenshots.ts "$web_output")
