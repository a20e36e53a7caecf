// The client's data-mask calls: forwarders to the built-in mask table.
#pragma once

#include <cstdint>

#include "table/mask/data_masks.h"

namespace tesk {

class FennClient;

// The mask named exactly `name`: 0 with the entry, or -1.
int GetDataMask(FennClient *client, const char *name, const DataMaskInfo **entry);
// A malloc'ed copy of the mask's name, or null for an unknown id.
char *GetDataMaskNameFromId(FennClient *client, int64_t id);
// The built-in masks and their count; always 0.
int GetAllDataMasks(FennClient *client, const DataMaskInfo **masks, int *count);

}  // namespace tesk
