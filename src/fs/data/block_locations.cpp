// Where the data at an offset of a file lives: the chunk fid holding it
// and the servers of that chunk's container, for block-location queries.
#include "fs/client/cid_cache_locations.h"
#include "fs/data/data_path.h"
#include "platform/trace.h"

namespace tesk {

int DataPath::GetFidMap(Inode *inode, uint64_t offset, std::vector<std::string> *hosts,
                        std::vector<uint16_t> *ports, std::string *masterHost,
                        uint16_t *masterPort, bool usePrimaryAtZero, fs::FidMsg *fid) {
  const PlainFid &primary = inode->primaryFid();
  const FileAttr attr = inode->CachedAttr();
  if (hosts) hosts->clear();
  if (ports) ports->clear();
  TESK_TRACE(Client, Debug, "GetFidMap: %s, %llu.%llu.%llu  getting fid for offset %llu", attr.name,
             primary.cid, primary.cinum, primary.uniq, static_cast<unsigned long long>(offset));
  bool eof = false;
  if (offset == 0 && usePrimaryAtZero) {
    ToFidMsg(primary, fid);
  } else {
    bool hole = false;
    fid->Clear();
    const int error = fidMap_.GetFidForOffset(inode, offset, false, fid, nullptr, &hole, &eof);
    TESK_TRACE(Client, Debug, "GetFidMap: %s, %llu.%llu.%llu  looking up offset %llu", attr.name,
               primary.cid, primary.cinum, primary.uniq, static_cast<unsigned long long>(offset));
    if (error != 0) {
      TESK_TRACE(Client, Error,
                 "GetFidMap failed for file %s, Could not get fid for offset %llu, err %lldfor "
                 "fid %llu.%llu.%llu",
                 attr.name, static_cast<unsigned long long>(offset), static_cast<long long>(error),
                 primary.cid, primary.cinum, primary.uniq);
      return error;
    }
    if (hole) fid->Clear();
  }
  if (eof) {
    TESK_TRACE(Client, Warn, "Received EOF when trying to get fidmap from offset %lu for %lld",
               static_cast<unsigned long>(offset), static_cast<long long>(primary.cid));
    fid->Clear();
    return 0;
  }
  if (fid->cid() == 0) return 0;
  auto *locations = dynamic_cast<CidCacheLocations *>(client_->locations());
  if (locations == nullptr) return 0;  // a client without a location cache knows no hosts
  std::vector<std::string> names;
  std::vector<uint16_t> numbers;
  // A container that cannot be located gives the cache's negated error.
  return locations->cache().GetServerHostsForCid(fid->cid(), hosts ? hosts : &names,
                                                 ports ? ports : &numbers, masterHost,
                                                 masterPort);
}

}  // namespace tesk
