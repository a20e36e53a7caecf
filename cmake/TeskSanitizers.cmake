# A sanitizer build (TESK_SANITIZE: a list such as "address,undefined" or
# "thread"): every target is instrumented and linked with the sanitizers'
# runtimes. gcc links its shared runtimes; clang links static ones into
# programs only, which leaves the shared library (linked with
# --no-undefined) without them, so here it links its shared runtimes too,
# found through the programs' run path. A program that is not instrumented
# (the JVM) loads an instrumented library only with the runtime preloaded:
# TESK_SANITIZER_RUNTIME names it.

# The tests named run programs that are not instrumented but load the
# instrumented library (the JVM, a program built from the installed
# files): with the runtime preloaded, without leak checks (such a program
# keeps its memory to the end) and leaving faults to the program's own
# handlers (the JVM takes SIGSEGV).
function(tesk_preload_sanitizer_runtime)
  if(TESK_SANITIZE)
    set_tests_properties(${ARGN} PROPERTIES ENVIRONMENT
      "LD_PRELOAD=${TESK_SANITIZER_RUNTIME};ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:halt_on_error=1")
  endif()
endfunction()

if(NOT TESK_SANITIZE)
  return()
endif()
add_compile_options(-fsanitize=${TESK_SANITIZE} -fno-omit-frame-pointer)
add_link_options(-fsanitize=${TESK_SANITIZE})

# The runtime of the first sanitizer named.
string(REPLACE "," ";" sanitizers "${TESK_SANITIZE}")
list(GET sanitizers 0 first)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                  OUTPUT_VARIABLE runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  add_link_options(-shared-libsan LINKER:-rpath,${runtime_dir})
  set(runtime_address clang_rt.asan-${CMAKE_SYSTEM_PROCESSOR})
  set(runtime_thread clang_rt.tsan-${CMAKE_SYSTEM_PROCESSOR})
  set(runtime_undefined clang_rt.ubsan_standalone-${CMAKE_SYSTEM_PROCESSOR})
else()
  set(runtime_address asan)
  set(runtime_thread tsan)
  set(runtime_undefined ubsan)
endif()
if(NOT DEFINED runtime_${first})
  message(FATAL_ERROR "TESK_SANITIZE=${TESK_SANITIZE}: address, thread or undefined comes first")
endif()
set(runtime lib${runtime_${first}}.so)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                OUTPUT_VARIABLE TESK_SANITIZER_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS "${TESK_SANITIZER_RUNTIME}")
  message(FATAL_ERROR "TESK_SANITIZE=${TESK_SANITIZE}: no runtime ${runtime}")
endif()
