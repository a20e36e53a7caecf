#!/usr/bin/env bash
# Runs a command beside one spinning process per core (at nice 19), so that
# tests meet the scheduling delays of a loaded machine:
#   bash scripts/under_load.sh ctest --test-dir build --repeat until-fail:20 -j16
set -euo pipefail
spinners=()
stop() {
  for pid in "${spinners[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop EXIT
for _ in $(seq "$(nproc)"); do
  nice -n 19 bash -c 'while :; do :; done' &
  spinners+=("$!")
done
"$@"
