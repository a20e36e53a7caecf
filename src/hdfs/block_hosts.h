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
// location cache, or for cid 0); with `primary`, the primary fid's. Or an
// error number.
int GetFidMapHosts(HdfsClient *parts, Inode *inode, uint64_t offset, bool primary,
                   std::vector<std::string> *hosts, std::vector<uint16_t> *ports,
                   PlainFid *fid);

}  // namespace tesk
