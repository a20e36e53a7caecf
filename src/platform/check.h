// Preconditions that callers guarantee. A violation is a programming error:
// the process stops with the condition's text, in every build type.
#pragma once

#include <cstdio>
#include <cstdlib>

#define TESK_CHECK(condition) TESK_CHECK_TEXT(condition, #condition)

// As TESK_CHECK, printing `text` instead of the condition's source.
#define TESK_CHECK_TEXT(condition, text)                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, text); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)
