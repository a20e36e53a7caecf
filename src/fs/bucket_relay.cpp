/*
 * Decodes a relayed rename request and hands out its fids.
 */
#include "fs/bucket_relay.h"

#include <climits>

namespace tesk {

int FidsOfRelayedRename(std::string_view requestBytes, std::vector<fs::FidMsg> *fids) {
  fids->clear();
  if (requestBytes.empty()) return 0;
  fs::S3BucketRenameRequest request;
  // ParseFromArray takes an int length, so a larger size must be refused before the cast.
  if (requestBytes.size() > size_t(INT_MAX) ||
      !request.ParseFromArray(requestBytes.data(), int(requestBytes.size()))) {
    return kUndecodableRenameRequest;
  }
  fids->assign(request.fids().begin(), request.fids().end());
  return 0;
}

}  // namespace tesk
