// Checks of the transport's invariants: a failed check names the condition
// on the standard error stream and ends the process.
#pragma once

namespace tesk {

[[noreturn]] void RpcAssertFailed(const char *text, const char *file, int line);

}  // namespace tesk

#define TESK_RPC_ASSERT(condition, text)                     \
  do {                                                       \
    if (!(condition)) {                                      \
      ::tesk::RpcAssertFailed(text, __FILE__, __LINE__);     \
    }                                                        \
  } while (0)
