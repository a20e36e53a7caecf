#include "hdfs/block_hosts.h"

#include "fs/client/cid_cache_locations.h"
#include "hdfs/hdfs_handles.h"

namespace tesk {

int GetFidMapHosts(HdfsClient *parts, Inode *inode, uint64_t offset, bool primary,
                   std::vector<std::string> *hosts, std::vector<uint16_t> *ports,
                   PlainFid *fid) {
  hosts->clear();
  ports->clear();
  if (primary) {
    *fid = inode->primaryFid();
  } else {
    fs::FidMsg chunk;
    bool hole = false, eof = false;
    if (const int err = parts->Data().fidMap().GetFidForOffset(inode, offset, false, &chunk,
                                                                nullptr, &hole, &eof)) {
      return err;
    }
    *fid = hole || eof ? PlainFid{} : ToPlainFid(chunk);
  }
  if (fid->cid == 0) return 0;
  auto *locations = dynamic_cast<CidCacheLocations *>(parts->client->locations());
  if (locations == nullptr) return 0;
  const int err = locations->cache().GetServerHostsForCid(fid->cid, hosts, ports, nullptr, nullptr);
  return err < 0 ? -err : err;
}

}  // namespace tesk
