#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds the table walk from the
# installed header and library alone (pkg-config) and runs it against the
# installed teskcluster, in its own process.
#   hbase_walk_check.sh BUILD_DIR SOURCE_DIR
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
cc -std=c99 -Wall -Wextra -Werror -pthread "$source/tests/install/hbase_cluster_walk.c" \
  $(pkg-config --cflags --libs teskclient) -o "$work/hbase_walk"
bash "$source/tests/hdfs/run_with_cluster.sh" "$teskcluster" "$work/hbase_walk"
