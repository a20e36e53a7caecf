#!/usr/bin/env bash
# Runs the README's first program exactly as the README shows it: the file
# under "<!-- readme-example: hello.c -->" and the commands under
# "<!-- readme-example: run.sh -->", in a fresh folder that stands for the
# checkout (its build/ is this build) with a fresh HOME, so that the library
# and teskcluster are installed and used from there.
#   readme_example_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The fenced block that follows the marker line `name`.
block() {
  awk -v marker="<!-- readme-example: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }
  ' "$source_dir/README.md"
}

block hello.c >"$work/hello.c"
block run.sh >"$work/run.sh"
for file in hello.c run.sh; do
  [ -s "$work/$file" ] || { echo "README.md has no example block $file" >&2; exit 1; }
done
mkdir "$work/home"
ln -s "$build_dir" "$work/build"
cd "$work"
output=$(env -u TESK_HOME -u TESK_TICKETFILE_LOCATION HOME="$work/home" bash -euo pipefail run.sh)
printf '%s\n' "$output"
# What the README says the program prints (after what the install prints).
expected="/hello.txt: 15 bytes, owner $(id -un), mode 755, replication 3"
[ "$(tail -n 1 <<<"$output")" = "$expected" ] || { echo "expected: $expected" >&2; exit 1; }
