#!/usr/bin/env bash
# Builds the concurrency tests with ThreadSanitizer in their own tree
# (build-tsan, or $TESK_TSAN_BUILD_DIR) and runs them: the namespace
# operations from many threads, readers and writers on overlapping ranges
# of one file, a tiered file's token cache with many readers and one
# fetcher per group, the file-system C API's threads with their own and
# shared connections against a simulated cluster, and the table C API's
# threads on shared and own clients with destroys in flight, the stream
# client's consumers and producers with their RPC bindings, the members of
# one consumer group in processes of their own, and the clients that live
# through restarts of an instrumented teskcluster. Any race report fails
# the run; so does a program that does not end within its time limit
# ($TESK_TSAN_LIMIT seconds, default 1800), which is stopped. The first
# build instruments the whole library and takes long; later ones reuse the
# compiler cache.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TESK_TSAN_BUILD_DIR:-build-tsan}
limit=${TESK_TSAN_LIMIT:-1800}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/tesk-ccache}
export CCACHE_BASEDIR=$PWD
export CCACHE_NOHASHDIR=1
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESK_SANITIZE=thread \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build "$build_dir" -j "${TESK_JOBS:-$(nproc)}" \
  --target test_fsclient test_fsdata test_tier test_hbase test_table hdfs_api_c_test teskcluster
# The stream client's threads (consumers, producers, their RPC bindings),
# a consumer group's member processes and the restart suite.
cmake --build "$build_dir" -j "${TESK_JOBS:-$(nproc)}" \
  --target test_streams test_rpc group_members_check test_restarts
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"

# Runs one program under the time limit (its process group is stopped
# when the limit passes); a program that fails or hangs fails the run.
run() {
  local status=0
  timeout --kill-after=30 "$limit" "$@" || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "tsan: $* did not end within $limit s"
  elif [ "$status" -ne 0 ]; then
    echo "tsan: $* failed ($status)"
  fi
  return "$status"
}

run "$build_dir/tests/test_fsclient" --gtest_filter='NamespaceTest.Threads*'
run "$build_dir/tests/test_fsdata" --gtest_filter='OverlapThreads.*'
run "$build_dir/tests/test_tier" --gtest_filter='StripeletTokenCache.*'
# The table C API and the common table layer run whole.
run "$build_dir/tests/hbase/test_hbase"
run "$build_dir/tests/test_table"
run bash tests/hdfs/run_with_cluster.sh "$build_dir/testcluster/teskcluster" \
  "$build_dir/tests/hdfs/hdfs_api_c_test"
run "$build_dir/tests/test_rpc" --gtest_filter='BindingPeersTest.*'
run "$build_dir/tests/test_streams"
TESKCLUSTER_ARGS="--stream /groups:6" run bash tests/hdfs/run_with_cluster.sh \
  "$build_dir/testcluster/teskcluster" "$build_dir/tests/streamgroups/group_members_check" /groups
run "$build_dir/tests/test_restarts"
echo "tsan: no race reported"
