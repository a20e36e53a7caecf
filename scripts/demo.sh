#!/usr/bin/env bash
# Installs what is needed, builds the library and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
"${TESK_BUILD_DIR:-build}/demo/tesk_demo"
