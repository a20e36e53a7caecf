// Preconditions that callers guarantee. A violation is a programming error:
// the process stops with the condition's text, in every build type.
#pragma once

#include <cstdio>
#include <cstdlib>

#define TESK_CHECK(condition)                                                   \
  do {                                                                          \
    if (!(condition)) {                                                         \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #condition);                                                 \
      std::abort();                                                             \
    }                                                                           \
  } while (0)
