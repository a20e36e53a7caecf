#!/usr/bin/env bash
# Builds the whole tree with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the whole suite (ctest) with leak checks on. The compiler is
# clang ($TESK_ASAN_COMPILER=gcc takes gcc), the tree build-asan (gcc:
# build-asan-gcc; or $TESK_ASAN_BUILD_DIR). Any report fails its test: a
# bad access, undefined behaviour or memory still allocated and unreachable
# when a program ends. Objects that live for the process by design are
# named in scripts/lsan.supp. Extra arguments go to ctest (-R, -E, -j ...).
set -euo pipefail
cd "$(dirname "$0")/.."
compiler=${TESK_ASAN_COMPILER:-clang}
case "$compiler" in
  clang) compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  gcc) compilers=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++) ;;
  *) echo "asan: TESK_ASAN_COMPILER is clang or gcc, not $compiler" >&2; exit 2 ;;
esac
default_dir=build-asan
[ "$compiler" = clang ] || default_dir=build-asan-$compiler
build_dir=${TESK_ASAN_BUILD_DIR:-$default_dir}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/tesk-ccache}
export CCACHE_BASEDIR=$PWD
export CCACHE_NOHASHDIR=1
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${compilers[@]}" \
  -DTESK_SANITIZE=address,undefined \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build "$build_dir" -j "${TESK_JOBS:-$(nproc)}"

export ASAN_OPTIONS="detect_leaks=1 halt_on_error=1 strict_string_checks=1 ${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp print_suppressions=0 ${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
# Left out: the Win32 layer's programs (cross-compiled, run under an
# emulator, not instrumented) and the two tests that bound the process's
# resident memory (the sanitizer's shadow and quarantine add hundreds of
# MiB): the memory watch and the thousand new-instance cycles.
ctest --test-dir "$build_dir" --output-on-failure -j "${TESK_TEST_JOBS:-$(nproc)}" \
  --timeout 600 -E '^win32|^MemoryWatch[.]|^HdfsDisconnectTest[.]AThousandNewInstanceCycles' "$@"
echo "asan: no report"
