#!/usr/bin/env bash
# Installs what is needed, builds the library, the simulated cluster, the
# demo and the examples (nothing else) and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
TESK_TARGETS="TeskClient teskcluster tesk_demo hdfs_demo hbase_demo streams_demo" bash scripts/build.sh
"${TESK_BUILD_DIR:-build}/demo/tesk_demo"
# The file-system C API: a C program against a simulated cluster.
bash tests/hdfs/run_with_cluster.sh "${TESK_BUILD_DIR:-build}/testcluster/teskcluster" \
  "${TESK_BUILD_DIR:-build}/examples/hdfs_demo"
# The table C API: create a table, put, get, delete and scan with callbacks.
bash tests/hdfs/run_with_cluster.sh "${TESK_BUILD_DIR:-build}/testcluster/teskcluster" \
  "${TESK_BUILD_DIR:-build}/examples/hbase_demo"
# The stream C API: send records to a topic of a stream and read them back.
TESKCLUSTER_ARGS="--stream /demo-stream" bash tests/hdfs/run_with_cluster.sh \
  "${TESK_BUILD_DIR:-build}/testcluster/teskcluster" "${TESK_BUILD_DIR:-build}/examples/streams_demo" \
  /demo-stream
