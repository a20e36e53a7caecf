// The argument check of every hb_* create, add and set function: a
// refused argument is logged with its fixed line and answers 22.
#pragma once

#include "platform/error_numbers.h"
#include "platform/trace.h"

#define REFUSE_IF(cond, text)              \
  do {                                     \
    if (cond) {                            \
      TESK_TRACE(LibHdfsApi, Error, text); \
      return tesk::kInvalid;               \
    }                                      \
  } while (0)
