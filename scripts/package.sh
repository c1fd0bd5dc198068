#!/usr/bin/env bash
# Builds the Debian packages tramella (the client) and tramella-server into
# build/packages/ (or $BUILD_DIR/packages), from the build tree that
# scripts/build.sh makes: only the two programs and the packaging files are
# built, when they are not already. Needs dpkg-dev (scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(pwd)/${BUILD_DIR:-build}
output=$build_dir/packages

bash scripts/build.sh --target Tramella Server tramella_packaging_files
rm -rf "$output"
cpack --config "$build_dir/CPackConfig.cmake" -B "$output" >"$build_dir/cpack.log" 2>&1 ||
  { cat "$build_dir/cpack.log" >&2; exit 1; }
rm -rf "$output/_CPack_Packages"
ls "$output"/*.deb
