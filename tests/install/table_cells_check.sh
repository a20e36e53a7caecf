#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds the table cells walk from
# the installed header and library alone (pkg-config) and runs it against
# the installed teskcluster, in its own process, with a file system.
#   table_cells_check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=installed_prefix.sh
. "$source/tests/install/installed_prefix.sh"
install_build "$build"
test -f "$prefix/include/tesk/hbase.h"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -pthread "$source/tests/install/table_cells_walk.c" \
  $(pkg-config --cflags --libs teskclient) -o "$work/table_cells_walk"
bash "$source/tests/hdfs/run_with_cluster.sh" "$teskcluster" "$work/table_cells_walk" /cells
