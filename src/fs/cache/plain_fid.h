// A file id as the caches keep it: three numbers, no message object.
#pragma once

#include <cstdint>

#include "common.pb.h"

namespace tesk {

struct PlainFid {
  uint32_t cid = 0;
  uint32_t cinum = 0;
  uint32_t uniq = 0;

  bool operator==(const PlainFid &o) const {
    return cinum == o.cinum && uniq == o.uniq && cid == o.cid;
  }
  bool operator!=(const PlainFid &o) const { return !(*this == o); }
};

inline PlainFid ToPlainFid(const fs::FidMsg &msg) {
  return PlainFid{msg.cid(), msg.cinum(), msg.uniq()};
}

inline void ToFidMsg(const PlainFid &fid, fs::FidMsg *msg) {
  msg->set_cid(fid.cid);
  msg->set_cinum(fid.cinum);
  msg->set_uniq(fid.uniq);
}

}  // namespace tesk
