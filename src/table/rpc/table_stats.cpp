/*
 * Holds the one counter object, constructed thread-safely on first use.
 */
#include "table/rpc/table_stats.h"

namespace tesk {

TableCallStats &TableStats() {
  static TableCallStats stats;
  return stats;
}

}  // namespace tesk
