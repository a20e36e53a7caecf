#!/usr/bin/env bash
# The library's exports against its public headers: every function a
# public header declares is exported, every hdfs* function the library
# exports is declared in the file-system header, every hb_* and streams_*
# function in a public header, and nothing of the C APIs' internals (C++ names) is
# exported.
#   exported_symbols_check.sh LIBRARY HDFS_HEADER [OTHER_PUBLIC_HEADER...]
set -euo pipefail
lib=$1
header=$2
headers=("${@:2}")
exported_all=$(nm -D --defined-only "$lib" | awk '$2 == "T" {print $3}' | sort -u)
exported=$(echo "$exported_all" | grep -E '^hdfs' || true)

# Function names a header declares: comments and preprocessor lines go,
# statements are split at ";", type definitions and function pointers are
# skipped, and the name is the identifier before the statement's first "(".
declared_in() {
  gcc -fpreprocessed -E -P -x c "$1" 2>/dev/null | grep -v '^[[:space:]]*#' | tr '\n' ' ' | tr ';{}' '\n\n\n' |
    grep -v -e typedef -e '(\*' |
    sed -nE 's/^[^(]*[^A-Za-z0-9_(]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*\(.*/\1/p' | sort -u
}

declared=$(declared_in "$header")
[ -n "$exported" ] || { echo "no hdfs* function is exported"; exit 1; }
undeclared=$(comm -23 <(echo "$exported") <(echo "$declared" | grep -E '^hdfs'))
if [ -n "$undeclared" ]; then
  echo "exported but not declared in $header:"; echo "$undeclared"; exit 1
fi
exported_hb=$(echo "$exported_all" | grep -E '^hb_' || true)
declared_public=$(for public in "${headers[@]}"; do declared_in "$public"; done | sort -u)
undeclared=$(comm -23 <(echo "$exported_hb") <(echo "$declared_public"))
if [ -n "$exported_hb" ] && [ -n "$undeclared" ]; then
  echo "hb_* exported but not declared in a public header:"; echo "$undeclared"; exit 1
fi
exported_streams=$(echo "$exported_all" | grep -E '^streams_' || true)
undeclared=$(comm -23 <(echo "$exported_streams") <(echo "$declared_public"))
if [ -n "$exported_streams" ] && [ -n "$undeclared" ]; then
  echo "streams_* exported but not declared in a public header:"; echo "$undeclared"; exit 1
fi
for public in "${headers[@]}"; do
  missing=$(comm -13 <(echo "$exported_all") <(declared_in "$public"))
  if [ -n "$missing" ]; then
    echo "declared in $public but not exported:"; echo "$missing"; exit 1
  fi
done
internals=$(nm -DC --defined-only "$lib" | awk '{ $1 = ""; $2 = ""; print }' |
            grep -E 'Hdfs|hdfs|hb_|TeskDB|streams_' |
            grep -vE '^ +(hdfs|hb_|streams_)[A-Za-z0-9_]*$' || true)
if [ -n "$internals" ]; then
  echo "internals of the C API exported:"; echo "$internals"; exit 1
fi
echo "$(echo "$exported" | wc -l) hdfs*, $(echo "$exported_hb" | grep -c . || true) hb_* and" \
     "$(echo "$exported_streams" | grep -c . || true) streams_*" \
     "functions exported, all declared;" \
     "every function of ${#headers[@]} public header(s) exported"
