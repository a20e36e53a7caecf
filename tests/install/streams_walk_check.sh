#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds the stream walk from the
# installed header and library alone (pkg-config) and runs it against the
# installed teskcluster, in its own process, serving a stream /walk whose
# topics get two partitions.
#   streams_walk_check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=installed_prefix.sh
. "$source/tests/install/installed_prefix.sh"
install_build "$build"
build_walk streams
TESKCLUSTER_ARGS="--stream /walk:2" bash "$source/tests/hdfs/run_with_cluster.sh" \
  "$teskcluster" "$walk" /walk
