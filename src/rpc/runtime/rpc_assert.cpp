/*
 * Prints the failed condition with its source position, flushes it, then aborts the process.
 */
#include "rpc/runtime/rpc_assert.h"

#include <cstdio>
#include <cstdlib>

namespace tesk {

void RpcAssertFailed(const char *text, const char *file, int line) {
  fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", text, file, line);
  fflush(stderr);
  abort();
}

}  // namespace tesk
