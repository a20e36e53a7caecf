#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds one C program of this
# folder from an installed header and the library alone (pkg-config) and
# runs it against the installed teskcluster, in its own process.
#   walk_check.sh BUILD_DIR SOURCE_DIR PROGRAM.c HEADER [TESKCLUSTER_ARGS [PROGRAM_ARG]]
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=installed_prefix.sh
. "$source/tests/install/installed_prefix.sh"
install_build "$build"
build_walk "$3" "$4"
TESKCLUSTER_ARGS=${5:-} bash "$source/tests/hdfs/run_with_cluster.sh" "$teskcluster" "$walk" \
  ${6:+"$6"}
