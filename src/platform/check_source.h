// Checks whose diagnostics name the source and line the system's own
// diagnostics give for them, rather than this file's.
#pragma once

#include <cstdio>
#include <cstdlib>

#define TESK_CHECK_AT(condition, text, source, line)                         \
  do {                                                                       \
    if (!(condition)) {                                                      \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", source, line, text); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)
