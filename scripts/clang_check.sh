#!/usr/bin/env bash
# Builds the whole tree with clang as well (build-clang, or
# $TESK_CLANG_BUILD_DIR), with the warnings of the gcc build, fails on any
# warning in our code, and runs the row-format and compression tests (bit
# operations and compiler built-ins) from that build. The build is
# optimised without debug information and parses the generated headers
# once per target (a precompiled header): clang's warnings are those of its
# front end, and the gcc build is the one to debug. $TESK_CLANG_TARGETS
# builds only some targets while iterating. Without clang nothing is done.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang check: clang++ not found, skipped"
  exit 0
fi
build_dir=${TESK_CLANG_BUILD_DIR:-build-clang}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
targets=${TESK_CLANG_TARGETS:-}
# What ccache needs to keep objects built with a precompiled header.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
CC=clang CXX=clang++ TESK_BUILD_DIR="$build_dir" TESK_TARGETS="$targets" bash scripts/build.sh \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DTESK_PRECOMPILE_SCHEMAS=ON 2>&1 | tee "$log"
# ccache replays the compiler's messages, so cached objects are checked too.
# System headers are included as such and never warn: any warning is ours.
if grep -E 'warning:' "$log"; then
  echo "clang check: warnings in our code"
  exit 1
fi
for program in tests/test_rowfmt tests/compression/test_compression; do
  "$build_dir/$program" --gtest_brief=1 >/dev/null || {
    echo "clang check: $program failed"
    exit 1
  }
done
echo "clang check: built without warnings, row-format and compression tests passed"
