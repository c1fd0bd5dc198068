#!/usr/bin/env bash
# Installs what is needed, builds, runs every test headless, then builds the
# Debian packages and checks them (scripts/check-packages.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# Each step says how long it took, so that the time of a CI run can be read
# off its log.
step() { local name=$1 start=$SECONDS; shift; "$@"; echo "test.sh: $name took $((SECONDS - start)) s" >&2; }
step setup bash scripts/setup.sh
step build bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
# The tests mostly wait on sockets and child processes: one more at a time
# than there are cores keeps the machine busy.
step tests ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure --timeout 300 --parallel "$(($(nproc) + 1))"
step packages bash scripts/check-packages.sh
