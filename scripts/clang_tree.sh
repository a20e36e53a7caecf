# The clang tree (sourced by clang_check.sh and fuzz.sh): one build in
# build-clang (or $TESK_CLANG_BUILD_DIR) serves the clang check and the
# fuzz programs. The library's code and the fuzz programs are instrumented
# for libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# (TESK_FUZZ); the rest of the tree is built as it is and linked with the
# sanitizers' runtimes. Optimised, with line tables for the reports and the
# assertions kept; each target parses the generated headers once (a
# precompiled header). `clang_build TARGETS...` configures the tree and
# builds the targets (none: all of them).
clang_tree_dir=${TESK_CLANG_BUILD_DIR:-build-clang}
# What ccache needs to keep objects built with a precompiled header.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
clang_build() {
  CC=clang CXX=clang++ TESK_BUILD_DIR="$clang_tree_dir" TESK_TARGETS="$*" bash scripts/build.sh \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
    -DTESK_FUZZ=ON -DTESK_PRECOMPILE_SCHEMAS=ON
}
