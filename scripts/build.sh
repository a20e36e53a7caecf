#!/usr/bin/env bash
# Configures and builds the whole tree into build/ (or $TESK_BUILD_DIR),
# in parallel and through ccache, whose cache lives outside the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TESK_BUILD_DIR:-build}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/tesk-ccache}
export CCACHE_BASEDIR=$PWD
# Objects are shared between checkouts in other folders (debug info then
# names the folder that first built them).
export CCACHE_NOHASHDIR=1
ccache --max-size=5G >/dev/null 2>&1 || true
jobs=${TESK_JOBS:-$(nproc)}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
# $TESK_TARGETS (optional): build only these targets.
cmake --build "$build_dir" -j "$jobs" ${TESK_TARGETS:+--target $TESK_TARGETS}
