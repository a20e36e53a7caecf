#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build_dir=${TESK_BUILD_DIR:-build}
cd "$build_dir"
ctest --output-on-failure -j "${TESK_JOBS:-$(nproc)}" --timeout 600
cd - >/dev/null
bash scripts/clang_check.sh
bash scripts/fuzz.sh
