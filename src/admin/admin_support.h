// What the administrative operations share: the client's container
// location cache and the status reader of the file-server call loop.
#pragma once

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <string>

#include "common.pb.h"

namespace tesk {

class CidCache;
class FennClient;

// The location cache of a cluster-mode client; null in direct mode.
CidCache *AdminCidCacheOf(FennClient *client);

// Field 1 of a file-server reply.
template <typename Reply>
int AdminReplyStatus(const google::protobuf::MessageLite &reply) {
  return static_cast<int>(static_cast<const Reply &>(reply).status());
}

}  // namespace tesk
