#!/usr/bin/env bash
# Builds the fuzz programs with clang in the instrumented clang tree
# (scripts/clang_tree.sh, which the clang check builds whole; here only
# the fuzz programs and what they link) and runs each one for a few seconds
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
source scripts/clang_tree.sh
seconds=${TESK_FUZZ_SECONDS:-4}
# Only the fuzz programs and the library they link (nothing when the clang
# check built the tree).
clang_build fuzz_all
build_dir=$(cd "$clang_tree_dir" && pwd)
source_dir=$PWD

# One fuzz program: its verdict on standard output, its name in $failed_list
# when it fails.
run_one() {
  local program=$1 name work
  name=$(basename "$program")
  name=${name#fuzz_}
  work="$build_dir/fuzz-runs/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus"
  local seeds=()
  [ -d "$source_dir/fuzz/corpus/$name" ] && seeds=("$source_dir/fuzz/corpus/$name")
  if (cd "$work" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 corpus "${seeds[@]}" >log 2>&1); then
    echo "fuzz: $name clean ($(grep -o 'cov: [0-9]*' "$work/log" | tail -1))"
  else
    { echo "fuzz: $name FAILED, see $work/log"; tail -40 "$work/log"; } >"$work/verdict"
    cat "$work/verdict"
    echo "$name" >>"$failed_list"
  fi
}

# The programs run side by side, one per CPU ($TESK_FUZZ_JOBS); each is
# single-threaded and stops after its own time.
failed_list=$(mktemp)
trap 'rm -f "$failed_list"' EXIT
export -f run_one
export build_dir source_dir seconds failed_list
for program in "$build_dir"/fuzz/fuzz_*; do
  [ -x "$program" ] && echo "$program"
done | xargs -P "${TESK_FUZZ_JOBS:-$(nproc)}" -I{} bash -c 'run_one "$1"' _ {}
if [ -s "$failed_list" ]; then
  echo "fuzz: failures in $(sort "$failed_list" | tr '\n' ' ')"
  exit 1
fi
