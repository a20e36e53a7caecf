/*
 * Asks the client's data layer for the fid and servers behind an offset, and works out the pieces
 * in which a file's blocks are walked.
 */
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

BlockStep NextBlockStep(uint64_t chunkSize, bool dataInPrimary, uint64_t fileSize,
                        bool usePrimary, uint64_t offset, uint64_t remaining) {
  BlockStep step{offset, remaining};
  if (chunkSize == 0 || (dataInPrimary && fileSize <= kPrimaryFidBytes)) return step;
  const uint64_t toChunkEnd = chunkSize - offset % chunkSize;
  if (!dataInPrimary || offset >= kPrimaryFidBytes) {
    step.extent = toChunkEnd;
  } else if (usePrimary) {
    // At offset 1000 this leaves 64536 bytes.
    step.extent = kPrimaryFidBytes - offset;
  } else {
    // The primary fid is not wanted, so the lookup moves to the first byte past it, while the
    // extent still counts from `offset`.
    step.extent = toChunkEnd;
    step.lookup = kPrimaryFidBytes;
  }
  return step;
}

}  // namespace tesk
