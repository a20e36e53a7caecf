/*
 * Thin calls for the front ends, each handing its work to the table handle, its put buffers or its
 * cached information.
 */
#include "table/table_layer.h"

namespace tesk {

int ApiCommonFlushPuts(FennClient *client, TableHandle *table) {
  // Nothing is flushed on this path; buffered rows wait for a later call.
  if (table->CheckBackgroundError() != 0) return TablePuts::kEarlierFlushFailed;
  return table->puts()->FlushPutBuffers(client);
}

uint32_t ApiCommonGetLastUpdateTime(TableHandle *table) {
  // Keeps the low 32 bits: 4294967297 becomes 1.
  return static_cast<uint32_t>(table->lastUpdateTime());
}

int ApiCommonGetColumnFamilyId(FennClient *client, TableHandle *table, const char *name,
                               int32_t *id) {
  return table->info().GetColumnFamilyId(client, name, id);
}

char *ApiCommonGetColumnFamilyName(FennClient *client, TableHandle *table, int32_t id) {
  return table->info().GetColumnFamilyName(client, id, nullptr);
}

}  // namespace tesk
