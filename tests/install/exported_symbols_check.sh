#!/usr/bin/env bash
# The file-system C API's exports: every hdfs* function the library
# exports is declared in the public header, and nothing of the C API's
# internals (C++ names) is exported.
#   exported_symbols_check.sh LIBRARY HEADER
set -euo pipefail
lib=$1
header=$2
exported=$(nm -D --defined-only "$lib" | awk '$2 == "T" && $3 ~ /^hdfs/ {print $3}' | sort -u)
declared=$(grep -o '\bhdfs[A-Za-z0-9_]*(' "$header" | tr -d '(' | sort -u)
[ -n "$exported" ] || { echo "no hdfs* function is exported"; exit 1; }
undeclared=$(comm -23 <(echo "$exported") <(echo "$declared"))
if [ -n "$undeclared" ]; then
  echo "exported but not declared in $header:"; echo "$undeclared"; exit 1
fi
internals=$(nm -DC --defined-only "$lib" | awk '{ $1 = ""; $2 = ""; print }' |
            grep -E 'Hdfs|hdfs' | grep -vE '^ +hdfs[A-Za-z0-9_]*$' || true)
if [ -n "$internals" ]; then
  echo "internals of the C API exported:"; echo "$internals"; exit 1
fi
echo "$(echo "$exported" | wc -l) hdfs* functions exported, all declared"
