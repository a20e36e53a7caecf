#!/usr/bin/env bash
# Builds the fuzz programs with clang in their own instrumented tree
# (build-fuzz, or $TESK_FUZZ_BUILD_DIR) and runs each one for a few seconds
# ($TESK_FUZZ_SECONDS, default 4) over its seed corpus in fuzz/corpus/<name>/.
# New inputs found go to the build tree, never into the checkout. Any crash,
# leak, sanitizer report or time-out fails the run; the input that caused it
# is left in the build tree (crash-*, leak-*, timeout-*) to become a test.
# Without clang nothing is done.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, fuzz programs not run"
  exit 0
fi
build_dir=${TESK_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${TESK_FUZZ_SECONDS:-4}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/tesk-ccache}
export CCACHE_BASEDIR=$PWD
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# Optimised, with line tables for the reports and the assertions kept; the
# library parses the generated headers once (a precompiled header).
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DTESK_FUZZ=ON \
  -DTESK_PRECOMPILE_SCHEMAS=ON >/dev/null
# Only the fuzz programs and the library they link.
cmake --build "$build_dir" -j "${TESK_JOBS:-$(nproc)}" --target fuzz_all
build_dir=$(cd "$build_dir" && pwd)
source_dir=$PWD

failed=()
for program in "$build_dir"/fuzz/fuzz_*; do
  [ -x "$program" ] || continue
  name=$(basename "$program")
  name=${name#fuzz_}
  work="$build_dir/fuzz-runs/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus"
  seeds=()
  [ -d "$source_dir/fuzz/corpus/$name" ] && seeds=("$source_dir/fuzz/corpus/$name")
  if (cd "$work" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 corpus "${seeds[@]}" >log 2>&1); then
    echo "fuzz: $name clean ($(grep -o 'cov: [0-9]*' "$work/log" | tail -1))"
  else
    echo "fuzz: $name FAILED, see $work/log"
    tail -40 "$work/log"
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failures in ${failed[*]}"
  exit 1
fi
