#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds the C example out of
# tree from the installed files alone, once through pkg-config (whose link
# line carries the run path) and once through the CMake package, then runs
# it against the installed simulated cluster.
#   install_check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=installed_prefix.sh
. "$source/tests/install/installed_prefix.sh"
install_build "$build"
test -f "$prefix/include/tesk/hdfs.h"
# --help describes every option the usage line names.
help=$("$teskcluster" --help)
for option in --name --nodes --secure --ports --user --fs --stream --help; do
  grep -q -- "^  $option" <<<"$help" || { echo "teskcluster --help lacks $option"; exit 1; }
done
if "$teskcluster" --nodes 0 2>"$work/usage"; then
  echo "teskcluster accepted --nodes 0"; exit 1
fi
grep -q -- "--help" "$work/usage"
cp "$source/examples/hdfs_demo.c" "$work/"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror "$work/hdfs_demo.c" $(pkg-config --cflags --libs teskclient) \
  -o "$work/demo_pc"
mkdir "$work/cmake_project"
cat >"$work/cmake_project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.22)
project(uses_teskclient C)
find_package(TeskClient REQUIRED)
add_executable(demo_cmake ../hdfs_demo.c)
set_target_properties(demo_cmake PROPERTIES C_STANDARD 99)
target_link_libraries(demo_cmake PRIVATE TeskClient::TeskClient)
CMAKE
cmake -S "$work/cmake_project" -B "$work/cmake_build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake_build" >/dev/null
runner="$source/tests/hdfs/run_with_cluster.sh"
bash "$runner" "$teskcluster" "$work/demo_pc"
bash "$runner" "$teskcluster" "$work/cmake_build/demo_cmake"
