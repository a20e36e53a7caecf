#!/usr/bin/env bash
# Builds the whole tree with clang as well, in the clang tree that the fuzz
# programs share (scripts/clang_tree.sh), with the warnings of the gcc
# build, fails on any warning in our code, and runs the row-format and
# compression tests (bit operations and compiler built-ins) from that
# build, on the instrumented library: clang's warnings are those of its
# front end, and the gcc build is the one to debug. $TESK_CLANG_TARGETS
# builds only some targets while iterating. Without clang nothing is done.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang check: clang++ not found, skipped"
  exit 0
fi
source scripts/clang_tree.sh
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# shellcheck disable=SC2086
clang_build ${TESK_CLANG_TARGETS:-} 2>&1 | tee "$log"
# ccache replays the compiler's messages, so cached objects are checked too.
# System headers are included as such and never warn: any warning is ours.
if grep -E 'warning:' "$log"; then
  echo "clang check: warnings in our code"
  exit 1
fi
# Process-wide objects of the transport live until the process ends: no
# leak reports.
for program in tests/test_rowfmt tests/compression/test_compression; do
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "$clang_tree_dir/$program" --gtest_brief=1 >/dev/null || {
    echo "clang check: $program failed"
    exit 1
  }
done
echo "clang check: built without warnings, row-format and compression tests passed"
