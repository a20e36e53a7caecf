/*
 * Hands out one process-wide set of counters, built on first use.
 */
#include "platform/client_counters.h"

namespace tesk {

ClientCounters &GetClientCounters() {
  static ClientCounters counters;
  return counters;
}

}  // namespace tesk
