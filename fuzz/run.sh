#!/usr/bin/env bash
# Fuzzes each target for the given number of seconds, one target after the
# other, starting from its corpus in fuzz/corpus/<target>/.
#
#   fuzz/run.sh [seconds per target, default 60] [target ...]
#
# Builds the libFuzzer executables with clang into build-fuzz/ (or
# $FUZZ_BUILD_DIR), installing clang first when it is missing and we are
# root. After each run the corpus is minimised (-merge=1) back into
# fuzz/corpus/<target>/, keeping the regression-* inputs of past findings as
# they are. An input that crashes or breaks a checked invariant is left in
# build-fuzz/findings/; the other targets still run, and the script ends
# with an error naming the targets that found something.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
shift || true
build_dir=$root/${FUZZ_BUILD_DIR:-build-fuzz}
all_targets=(decodepacket commatext servercore clientinfo disegni proverbi serverlink fileport peerlink conversationexport)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

links_fuzzer() {
  echo 'extern "C" int LLVMFuzzerTestOneInput(const char *, unsigned long) { return 0; }' |
    clang++-14 -fsanitize=fuzzer -x c++ - -o /dev/null 2>/dev/null
}
if ! command -v clang++-14 >/dev/null || ! links_fuzzer; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "run: install clang-14 and libclang-rt-14-dev (as root) first" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang-14 libclang-rt-14-dev
fi

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAMELLA_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build_dir" --target "${targets[@]/#/fuzz_}" --parallel 2

export QT_QPA_PLATFORM=offscreen
# The file harnesses save through QSaveFile, which syncs to disk: keep their
# files in memory when we can.
[ -w /dev/shm ] && export TMPDIR=/dev/shm
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build_dir/findings"
failed=()

for target in "${targets[@]}"; do
  corpus=$root/fuzz/corpus/$target
  found=$build_dir/new/$target
  merged=$build_dir/merged/$target
  rm -rf "$found" "$merged"
  mkdir -p "$corpus" "$found" "$merged"
  echo "run: fuzzing $target for $seconds s"
  status=0
  "$build_dir/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build_dir/findings/$target-" \
    "$found" "$corpus" 2>"$build_dir/fuzz-$target.log" || status=$?
  tail -n 12 "$build_dir/fuzz-$target.log"
  if [ $status -ne 0 ]; then
    echo "run: $target found a fault, see $build_dir/fuzz-$target.log and $build_dir/findings/" >&2
    failed+=("$target")
  fi
  "$build_dir/fuzz/fuzz_$target" -merge=1 "$merged" "$corpus" "$found" 2>>"$build_dir/fuzz-$target.log"
  find "$corpus" -type f ! -name 'regression-*' -delete
  cp "$merged"/* "$corpus"/ 2>/dev/null || true
  echo "run: $target corpus now $(ls "$corpus" | wc -l) inputs"
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "run: faults found by: ${failed[*]}" >&2
  exit 1
fi
