#!/usr/bin/env bash
# A program that cannot start the library finds the reason on standard
# error, naming the file or cluster it could not use: no core-site.xml, no
# clusters file, a cluster the clusters file does not list. The client
# folder's path is longer than one trace string argument, so the lines must
# show long paths whole. The library finds core-site.xml in the folder its
# version file names.
#   startup_errors_check.sh CONNECT_CHECK
set -euo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home="$work/a-client-folder-whose-path-is-long-enough-to-need-several-pieces"
mkdir -p "$home"
core_site="$home/hadoop/hadoop-3.3.4/etc/hadoop/core-site.xml"
clusters="$home/conf/tesk-clusters.conf"

# Runs the program, which must fail, and looks for `expected` in its errors.
expect_failure() {
  local name=$1 expected=$2
  if TESK_HOME="$home" "$program" "$name" 2>"$work/err"; then
    echo "connecting to $name did not fail"; exit 1
  fi
  if ! grep -qF -- "$expected" "$work/err"; then
    echo "expected a line with: $expected"; cat "$work/err"; exit 1
  fi
}

expect_failure default "could not open $core_site errno 2"
# The version file names the folder of core-site.xml, white space dropped
# wherever it stands.
versioned="$home/hadoop/hadoop-3.2.1/etc/hadoop/core-site.xml"
mkdir -p "$(dirname "$versioned")"
echo '<configuration/>' >"$versioned"
printf ' 3.2 .1\t\n4.0.0\n' >"$home/hadoop/hadoopversion"
expect_failure default "Cluster default not found in the clusters file $clusters"
rm -r "$home/hadoop/hadoop-3.2.1" "$home/hadoop/hadoopversion"
mkdir -p "$(dirname "$core_site")"
echo '<configuration/>' >"$core_site"
expect_failure default "Cluster default not found in the clusters file $clusters"
