/*
 * Fetches one page of a volume's containers, either from a location object that lists volumes
 * itself or through the container cache, which then stores each container of the page.
 */
#include "table/replication/volume_containers.h"

#include "fs/client/cid_cache_locations.h"
#include "fs/client/fenn_client.h"

namespace tesk {

int ListVolumeContainerPage(FennClient *client, uint32_t cid, uint32_t startCid,
                            fs::grix::VolumeContainersMapResponse *page, const char *callerName) {
  ClientLocations *locations = client->locations();
  // Tried first, so an object of both kinds answers with its own listing.
  if (auto *lister = dynamic_cast<VolumeContainerLister *>(locations)) {
    return lister->ListVolumeContainers(cid, startCid, page, callerName);
  }
  auto *cached = dynamic_cast<CidCacheLocations *>(locations);
  if (cached == nullptr) return ClientLocations::kNoLocationServer;
  CidCache &cache = cached->cache();
  // A failed listing returns before any entry is stored.
  if (const int error = cache.ListVolumeContainers(cid, startCid, page)) return error;
  for (const fs::grix::ContainerInfo &info : page->containers()) {
    cache.InsertEntry(static_cast<uint32_t>(info.cid()), info, false, false, nullptr, false, false,
                      false, callerName);
  }
  return 0;
}

}  // namespace tesk
