// File ids of the table programs' requests and replies, as the simulated
// model keeps them.
#pragma once

#include "common.pb.h"
#include "testcluster/fs_namespace.h"

namespace tesk {
namespace testcluster {

inline SimFid FromMsg(const fs::FidMsg &msg) { return SimFid{msg.cid(), msg.cinum(), msg.uniq()}; }

inline void ToMsg(const SimFid &fid, fs::FidMsg *msg) {
  msg->set_cid(fid.cid);
  msg->set_cinum(fid.cinum);
  msg->set_uniq(fid.uniq);
}

}  // namespace testcluster
}  // namespace tesk
