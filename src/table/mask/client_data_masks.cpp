/*
 * Passes the client-level data-mask calls straight on to the built-in mask table; the client
 * argument is never read.
 */
#include "table/mask/client_data_masks.h"

namespace tesk {

int GetDataMask(FennClient *, const char *name, const DataMaskInfo **entry) {
  return DataMaskLookupByName(name, entry);
}

char *GetDataMaskNameFromId(FennClient *, int64_t id) { return DataMaskNameFromId(id); }

int GetAllDataMasks(FennClient *, const DataMaskInfo **masks, int *count) {
  return DataMaskListBuiltins(masks, count);
}

}  // namespace tesk
