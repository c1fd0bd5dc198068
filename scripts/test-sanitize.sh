#!/usr/bin/env bash
# Builds the programs and the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ (or $BUILD_DIR) and runs every
# test headless in that build. Any report of either sanitizer fails the test
# it came from.
set -euo pipefail
cd "$(dirname "$0")/.."
step() { local name=$1 start=$SECONDS; shift; "$@"; echo "test-sanitize.sh: $name took $((SECONDS - start)) s" >&2; }
step setup bash scripts/setup.sh
export BUILD_DIR=${BUILD_DIR:-build-asan}
CMAKE_ARGS="-DTRAMELLA_SANITIZE=ON -DTRAMELLA_TOOLS=OFF ${CMAKE_ARGS:-}" step build bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export LSAN_OPTIONS=suppressions=$(pwd)/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
step tests ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 300 --parallel "$(($(nproc) + 1))"
