#include "hdfs/block_hosts.h"

#include "hdfs/hdfs_handles.h"

namespace tesk {

int GetFidMapHosts(HdfsClient *parts, Inode *inode, uint64_t offset, bool primary,
                   std::vector<std::string> *hosts, std::vector<uint16_t> *ports,
                   PlainFid *fid) {
  fs::FidMsg found;
  const int err = parts->Data().GetFidMap(inode, primary ? 0 : offset, hosts, ports, nullptr,
                                          nullptr, primary, &found);
  *fid = err == 0 ? ToPlainFid(found) : PlainFid{};
  return err;
}

}  // namespace tesk
