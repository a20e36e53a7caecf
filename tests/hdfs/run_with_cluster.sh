#!/usr/bin/env bash
# Starts a simulated cluster with a file system (teskcluster --fs), points
# TESK_HOME at the client folder it wrote, runs the given program and stops
# the cluster. $TESKCLUSTER_ARGS (optional) are more arguments of teskcluster.
#   run_with_cluster.sh TESKCLUSTER PROGRAM [ARGS...]
set -euo pipefail
cluster_bin=$1
shift
work=$(mktemp -d)
cluster_pid=
stop() {
  [ -n "$cluster_pid" ] && kill "$cluster_pid" 2>/dev/null && wait "$cluster_pid" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
# The cluster's lines are read as they come, up to "ready" (or its end).
mkfifo "$work/out"
# shellcheck disable=SC2086
"$cluster_bin" --fs --name hdfs.sim ${TESKCLUSTER_ARGS:-} >"$work/out" 2>&1 &
cluster_pid=$!
exec 3<"$work/out"
ready=
while IFS= read -r line <&3; do
  case $line in
    TESK_HOME=*) export "${line?}" ;;
    ready) ready=1; break ;;
    *) printf '%s\n' "$line" >>"$work/lines" ;;
  esac
done
if [ -z "$ready" ]; then
  cat "$work/lines" 2>/dev/null
  echo "teskcluster did not start" >&2
  exit 1
fi
"$@"
