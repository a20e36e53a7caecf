// File ids: the root fid of a container and the printed form "cid.cinum.uniq".
#pragma once

#include <cstdint>
#include <string>

#include "common.pb.h"

namespace tesk {

// Inode number and uniquifier of the root directory of every container.
constexpr uint32_t kRootCinum = 16;
constexpr uint32_t kRootUniq = 2;

// Writes the root fid of container `cid` into `fid` (all three fields set).
void MakeRootFid(fs::FidMsg *fid, uint32_t cid);

// A fid names a file only when its container id is not 0.
inline bool IsValidFid(const fs::FidMsg &fid) { return fid.cid() != 0; }

// "cid.cinum.uniq" in decimal; absent fields print as 0.
std::string FidToString(const fs::FidMsg &fid);

}  // namespace tesk
