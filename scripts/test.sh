#!/usr/bin/env bash
# Installs what is needed, builds, runs every test headless, then builds the
# Debian packages and checks them (scripts/check-packages.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure --timeout 300
bash scripts/check-packages.sh
