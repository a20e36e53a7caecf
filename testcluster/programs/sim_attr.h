// The attributes of an inode as the simulated file server sends them. Every
// reply that carries attributes carries all of them, as a real server's
// do: type, mode, links, owner, group, size, data layout, access,
// modification and change times, replication, and the fields of tables,
// directories and volume links.
#pragma once

#include <string>

#include "testcluster/fs_namespace.h"

namespace tesk {
namespace testcluster {

std::string SimAttrBytes(const FsNamespace &names, const SimFid &fid, const SimInode &inode);
// The attributes of `fid`; empty for an unknown fid.
std::string SimAttrBytes(const FsNamespace &names, const SimFid &fid);
// A time {seconds 1, units of 100 us 2}.
std::string SimTimeBytes(uint64_t sec, uint32_t frac);

}  // namespace testcluster
}  // namespace tesk
