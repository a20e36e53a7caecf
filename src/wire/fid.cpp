/*
 * Fills and prints file ids; the root fid of container 2049 prints as "2049.16.2".
 */
#include "wire/fid.h"

namespace tesk {

void MakeRootFid(fs::FidMsg *fid, uint32_t cid) {
  fid->set_cid(cid);
  fid->set_cinum(kRootCinum);
  fid->set_uniq(kRootUniq);
}

std::string FidToString(const fs::FidMsg &fid) {
  return std::to_string(fid.cid()) + "." + std::to_string(fid.cinum()) + "." +
         std::to_string(fid.uniq());
}

}  // namespace tesk
