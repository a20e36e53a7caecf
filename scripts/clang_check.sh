#!/usr/bin/env bash
# Builds the whole tree with clang as well (build-clang, or
# $TESK_CLANG_BUILD_DIR), with the warnings of the gcc build, fails on any
# warning in our code, and runs the row-format and compression tests from
# that build. $TESK_CLANG_TARGETS builds only some targets while iterating.
# Without clang nothing is done.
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
CC=clang CXX=clang++ TESK_BUILD_DIR="$build_dir" TESK_TARGETS="$targets" bash scripts/build.sh 2>&1 |
  tee "$log"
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
