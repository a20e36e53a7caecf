// Where a block of an open file lives: the chunk fid holding an offset and
// the host names and ports of its container's servers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/cache/plain_fid.h"

namespace tesk {

class Inode;
struct HdfsClient;

// 0 with the fid (cid 0 for a hole or an offset past the file's chunks)
// and the hosts of its container (none when the client has no container
// location cache, or for cid 0); with `primary`, the primary fid's. Or the
// error of GetFidMap (negated when the container cannot be located).
int GetFidMapHosts(HdfsClient *parts, Inode *inode, uint64_t offset, bool primary,
                   std::vector<std::string> *hosts, std::vector<uint16_t> *ports,
                   PlainFid *fid);

// Files may keep their first 64 KiB in the primary fid.
constexpr uint64_t kPrimaryFidBytes = 65536;

// One step of a block walk at `offset` of a file of `chunkSize`,
// `dataInPrimary` and `fileSize`, with `remaining` bytes of the range
// left: the offset whose chunk to look up, and the bytes up to that
// piece's end (the first 64 KiB is a piece of its own when `usePrimary`).
struct BlockStep {
  uint64_t lookup = 0;
  uint64_t extent = 0;
};
BlockStep NextBlockStep(uint64_t chunkSize, bool dataInPrimary, uint64_t fileSize,
                        bool usePrimary, uint64_t offset, uint64_t remaining);

}  // namespace tesk
