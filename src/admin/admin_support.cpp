/*
 * Finds the location cache behind a client by a checked cast; a null client or another kind of
 * locations object gives null.
 */
#include "admin/admin_support.h"

#include "cidcache/cid_cache.h"
#include "fs/client/cid_cache_locations.h"
#include "fs/client/fenn_client.h"

namespace tesk {

CidCache *AdminCidCacheOf(FennClient *client) {
  auto *locations = client != nullptr ? dynamic_cast<CidCacheLocations *>(client->locations())
                                      : nullptr;
  return locations != nullptr ? &locations->cache() : nullptr;
}

}  // namespace tesk
