#!/usr/bin/env bash
# Installs the build twice, into a fresh prefix (`--prefix`) and as a
# package built for /usr would install it (configured with the prefix
# /usr, staged under DESTDIR: on Debian the library folder is then
# lib/<multiarch>), and from each builds the C example out of tree from
# the installed files alone, once through pkg-config (whose link line
# carries the run path) and once through the CMake package, and runs it
# against the installed simulated cluster. Checks the library's version
# links and that it is installed stripped, with its debug information
# installed apart on request.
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
runner="$source/tests/hdfs/run_with_cluster.sh"
version=$(sed -nE 's/^project\(TeskClient VERSION ([0-9.]+) .*/\1/p' "$source/CMakeLists.txt")
soname=libTeskClient.so.${version%%.*}

# The installed library of the tree whose pkg-config file is $1: the file
# of the full version, the link of its soname and the link the linker
# takes, and no debug information.
check_library() {
  local libdir
  libdir=$(pkg-config --variable=libdir teskclient)
  [ "$(dirname "$1")" -ef "$libdir/pkgconfig" ] ||
    { echo "$1 is not in $libdir/pkgconfig"; exit 1; }
  test -f "$libdir/libTeskClient.so.$version" && test ! -L "$libdir/libTeskClient.so.$version"
  [ "$(readlink "$libdir/$soname")" = "libTeskClient.so.$version" ]
  [ "$(readlink "$libdir/libTeskClient.so")" = "$soname" ]
  readelf -d "$libdir/$soname" | grep -q "Library soname: \[$soname\]"
  if readelf -S "$libdir/$soname" | grep -q '\.debug_info'; then
    echo "$libdir/$soname carries debug information"; exit 1
  fi
}

# Builds the example from the installed tree of the pkg-config file $1,
# checks what it links and runs both builds against the tree's cluster
# program $2.
build_and_run() {
  local out=$work/$3
  mkdir "$out"
  check_library "$1"
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror "$work/hdfs_demo.c" $(pkg-config --cflags --libs teskclient) \
    -o "$out/demo_pc"
  readelf -d "$out/demo_pc" | grep -q "Shared library: \[$soname\]"
  mkdir "$out/cmake_project"
  cat >"$out/cmake_project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.22)
project(uses_teskclient C)
find_package(TeskClient REQUIRED)
add_executable(demo_cmake ../../hdfs_demo.c)
set_target_properties(demo_cmake PROPERTIES C_STANDARD 99)
target_link_libraries(demo_cmake PRIVATE TeskClient::TeskClient)
CMAKE
  cmake -S "$out/cmake_project" -B "$out/cmake_build" \
    -DCMAKE_PREFIX_PATH="$(pkg-config --variable=prefix teskclient)" >/dev/null
  cmake --build "$out/cmake_build" >/dev/null
  bash "$runner" "$2" "$out/demo_pc"
  bash "$runner" "$2" "$out/cmake_build/demo_cmake"
}

build_and_run "$PKG_CONFIG_PATH/teskclient.pc" "$teskcluster" from_prefix

# The debug information, installed on request, is found by the debugger
# through the installed library.
cmake --install "$build" --prefix "$prefix" --component debug >/dev/null
libdir=$(pkg-config --variable=libdir teskclient)
readelf -S "$libdir/.debug/libTeskClient.so.$version.debug" | grep -q '\.debug_info'
readelf --string-dump=.gnu_debuglink "$libdir/$soname" | grep -q "libTeskClient.so.$version.debug"
# The debugger runs without the sanitizer runtime a sanitizer build preloads
# into this script (under it, gdb hangs).
env -u LD_PRELOAD gdb -nx -batch -ex 'info line hdfsConnect' "$libdir/$soname" 2>&1 |
  grep -q 'of ".*hdfs_connect.cpp"' || { echo "gdb finds no debug information"; exit 1; }

# A tree configured for the prefix /usr (as a package's build is), into
# which this build's programs are copied, installed under DESTDIR.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
cmake -S "$source" -B "$work/usr_build" -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
cp -P "$build"/src/libTeskClient.so* "$work/usr_build/src/"
cp "$build/testcluster/teskcluster" "$work/usr_build/testcluster/"
DESTDIR="$work/root" cmake --install "$work/usr_build" >/dev/null
multiarch=$(cc -print-multiarch)
pc="$work/root/usr/lib${multiarch:+/$multiarch}/pkgconfig/teskclient.pc"
test -f "$pc" || { echo "no $pc"; exit 1; }
PKG_CONFIG_PATH=$(dirname "$pc")
build_and_run "$pc" "$work/root/usr/bin/teskcluster" from_usr
echo "installed under a prefix and under /usr: built and ran"
