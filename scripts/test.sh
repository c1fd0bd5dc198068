#!/usr/bin/env bash
# Installs what is needed, builds, runs every test headless, then builds the
# Debian packages and checks them (scripts/check-packages.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
# The tests mostly wait on sockets and child processes: one more at a time
# than there are cores keeps the machine busy.
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure --timeout 300 --parallel "$(($(nproc) + 1))"
bash scripts/check-packages.sh
