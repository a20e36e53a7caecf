#!/usr/bin/env bash
# Starts a simulated cluster with a file system (teskcluster --fs), points
# TESK_HOME at its install folder, gives it a core-site.xml, runs the
# given program and stops the cluster. $TESKCLUSTER_ARGS (optional) are
# more arguments of teskcluster.
#   run_with_cluster.sh TESKCLUSTER PROGRAM [ARGS...]
set -euo pipefail
cluster_bin=$1
shift
out=$(mktemp)
# shellcheck disable=SC2086
"$cluster_bin" --fs --name hdfs.sim ${TESKCLUSTER_ARGS:-} >"$out" 2>&1 &
cluster_pid=$!
trap 'kill "$cluster_pid" 2>/dev/null; wait "$cluster_pid" 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 1 200); do
  grep -q '^ready$' "$out" && break
  kill -0 "$cluster_pid" 2>/dev/null || { cat "$out"; exit 1; }
  sleep 0.05
done
grep -q '^ready$' "$out" || { cat "$out"; exit 1; }
TESK_HOME=$(sed -n 's/^TESK_HOME=//p' "$out")
export TESK_HOME
conf_dir="$TESK_HOME/hadoop/hadoop-3.3.4/etc/hadoop"
mkdir -p "$conf_dir"
cat >"$conf_dir/core-site.xml" <<'XML'
<?xml version="1.0"?>
<configuration>
  <property><name>dfs.umaskmode</name><value>18</value></property>
</configuration>
XML
"$@"
